#pragma once
// Small POSIX helpers shared by the sealing layer and the remembered-login
// file: an owning file descriptor and whole reads and writes that survive
// EINTR and short transfers. Private to lib/store.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tuq::store::posix {

// Owns one file descriptor and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes without reporting; for paths that already failed.
  void reset();
  // Closes and returns 0 or the errno of close(2), which can carry a late
  // write error.
  int close();

 private:
  int fd_ = -1;
};

// open(2) / openat(2), retried on EINTR; check valid() and errno.
UniqueFd open_file(const char* path, int flags, unsigned mode = 0);
UniqueFd open_at(int dir_fd, const char* name, int flags, unsigned mode = 0);

// Writes every byte; returns 0 or an errno.
int write_all(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes; returns 0, an errno, or EIO on an early end.
int read_exact(int fd, void* data, std::size_t size);

// Reads to the end of the file, appending to `out`; returns 0 or an errno.
int read_to_end(int fd, std::vector<std::uint8_t>& out);

// The system's text for an errno value.
std::string error_text(int err);

}  // namespace tuq::store::posix
