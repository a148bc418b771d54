#pragma once
// Saving a verified package and starting it as the installer.

#include <cstdint>
#include <filesystem>
#include <span>

#include "tuq/desktop/update/update_error.hpp"

namespace tuq::desktop::update {

// A directory made with mkdtemp under `root` (mode 0700), removed with its
// contents when the object goes unless keep() was called.
class PrivateDir {
 public:
  static UpdateResult<PrivateDir> make(const std::filesystem::path& root);
  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }
  // The installer outlives us and may still need its file.
  void keep() { path_.clear(); }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes `bytes` as a new file (never following or replacing anything) with
// mode 0700, flushed to disk.
UpdateResult<void> write_program(const std::filesystem::path& file,
                                 std::span<const std::uint8_t> bytes);

// Starts `program` without arguments in its own session, detached from this
// process (it is not our child and outlives us), with only the standard
// streams inherited and its directory as working directory. Fails when it
// could not be executed.
UpdateResult<void> start_detached(const std::filesystem::path& program);

}  // namespace tuq::desktop::update
