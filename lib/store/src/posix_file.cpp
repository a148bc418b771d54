/*
 * Wraps raw descriptor calls so that callers get a complete result or an error. Opens, reads and
 * writes interrupted by a signal are repeated, and transfers loop over short counts. Opening hands
 * back an owner that closes its descriptor, while the transfer functions borrow a plain one and
 * leave it open.
 */
#include "posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tuq::store::posix {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UniqueFd::close() {
  // An empty owner reports success, so a second call returns 0 even if the first returned an
  // error.
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails, so never retry.
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

UniqueFd open_file(const char* path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

UniqueFd open_at(int dir_fd, const char* name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write only advances: if 4 of 10 bytes are taken, the next pass offers the other 6.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int read_exact(int fd, void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The file ended early; bytes already read stay in the buffer.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int read_to_end(int fd, std::vector<std::uint8_t>& out) {
  unsigned char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Appended chunk by chunk, so a later error leaves the earlier bytes in the vector.
    out.insert(out.end(), chunk, chunk + n);
  }
}

std::string error_text(int err) {
  return std::system_category().message(err);
}

}  // namespace tuq::store::posix
