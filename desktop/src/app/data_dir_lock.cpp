/*
 * Locks the directory through its own descriptor, so no lock file is needed. One object owns that
 * descriptor at a time, and closing it gives the lock up.
 */
#include "app/data_dir_lock.hpp"

#include "app/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tuq::desktop {

Result<DataDirLock, DataDirLock::Error> DataDirLock::take(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error{Failure::Failed, std::system_category().message(errno)});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno, which the choice between Held and Failed
    // depends on.
    const int error = errno;
    ::close(fd);
    return fail(Error{error == EWOULDBLOCK ? Failure::Held : Failure::Failed,
                      std::system_category().message(error)});
  }
  return DataDirLock(fd);
}

std::string DataDirLock::held_line(const std::filesystem::path& dir) {
  return "[tuq] 数据目录 " + quoted_path(dir) +
         " 已经有一个栖云在用：同一个数据目录只能开一个栖云，这个不再启动";
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tuq::desktop
