#pragma once
// The remembered login: the login name and master password kept on this
// computer in `remembered.cred` in the data directory, sealed for the current
// user, so that the next sign-in needs no typing.
//
// File layout: the format byte 0x01, then the sealed form of the compact JSON
// {"login_name":…,"password":…,"saved_at":…}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/seal.hpp"

namespace tuq::store::remember {

// What a successful load returns. Holds the master password: it is wiped on
// destruction and copies only through duplicate().
struct Remembered {
  std::string login_name;
  std::string password;
  std::int64_t saved_at = 0;  // Unix milliseconds

  Remembered() = default;
  Remembered(const Remembered&) = delete;
  Remembered& operator=(const Remembered&) = delete;
  Remembered(Remembered&&) noexcept = default;
  Remembered& operator=(Remembered&& other) noexcept;
  ~Remembered();

  Remembered duplicate() const;
};

// The fixed 32 bytes that every sealed file is bound to; a file sealed with
// any other value cannot be opened and is deleted on load.
std::span<const std::uint8_t> entropy();

// `data_dir`/remembered.cred.
std::filesystem::path path(const std::filesystem::path& data_dir);

// Trims the login name, checks the limits (1 to 200 bytes of name, at most
// 1024 of password), seals the pair with the time of saving and writes it
// through remembered.cred.tmp and a rename, so that an earlier file survives
// every failure. Errors are StoreError::Invalid with the user's text.
// The first form seals for the current user (seal::KeyFileSealer).
Result<void, StoreError> save(const std::filesystem::path& data_dir, std::string_view login_name,
                              std::string_view password);
Result<void, StoreError> save(const std::filesystem::path& data_dir, std::string_view login_name,
                              std::string_view password, const seal::Sealer& sealer);

// Reads the remembered login; never fails. A file that can never be opened
// here (bad format byte, refused by the sealer) or that holds an empty name or
// password is deleted; an unreadable file or one whose plaintext is not the
// expected JSON stays. `saved_at` reads as 0 unless it is an i64 integer.
std::optional<Remembered> load(const std::filesystem::path& data_dir);
std::optional<Remembered> load(const std::filesystem::path& data_dir, const seal::Sealer& sealer);

// Deletes remembered.cred; every failure, a missing file included, is ignored.
void clear(const std::filesystem::path& data_dir);

// True when remembered.cred exists and is a regular file; false on any
// failure to tell.
bool exists(const std::filesystem::path& data_dir);

}  // namespace tuq::store::remember
