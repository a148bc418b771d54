#pragma once
// An exclusive lock on the data directory for the life of the program: two
// programs on one vault fail each other's writes at random ("database is
// locked"). The lock goes with the process, however it ends, and is not
// handed to programs it starts.

#include <filesystem>
#include <string>

#include "tuq/base/result.hpp"

namespace tuq::desktop {

class DataDirLock {
 public:
  enum class Failure {
    Held,    // another program holds it
    Failed,  // the directory could not be locked at all
  };
  struct Error {
    Failure failure;
    std::string text;  // the system's text
  };

  // Takes the lock without waiting.
  static Result<DataDirLock, Error> take(const std::filesystem::path& dir);

  // The line a program prints when another one holds `dir`.
  static std::string held_line(const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tuq::desktop
