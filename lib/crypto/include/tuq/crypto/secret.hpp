#pragma once
// Secret: an owned byte string for a master password while an account flow
// runs. Copies only through duplicate(); prints as "Secret(<N bytes>)"; the
// whole buffer is zeroed before it is released.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuq::crypto {

class Secret {
 public:
  Secret() = default;
  // Copies the bytes (for a password: its UTF-8 bytes).
  explicit Secret(std::string_view text);
  explicit Secret(std::span<const std::uint8_t> bytes);
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // The moved-from secret is left empty.
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // An explicit copy with its own wiping.
  Secret duplicate() const { return Secret(bytes()); }

  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), bytes_.size()}; }
  // The same bytes as text (a password's UTF-8).
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // "Secret(<N bytes>)"; never the bytes.
  std::string redacted() const;

 private:
  std::vector<std::uint8_t> bytes_;
};

inline std::ostream& operator<<(std::ostream& os, const Secret& s) {
  return os << s.redacted();
}

}  // namespace tuq::crypto
