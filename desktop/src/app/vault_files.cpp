#include "app/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tuq::desktop {
namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string system_text(int error) {
  return std::system_category().message(error);
}

// Drops the group and other bits of an existing file or folder; nothing to
// do for one that is absent.
Result<void, std::string> close_to_others(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Ok{};
    return fail(system_text(errno));
  }
  if ((info.st_mode & kOthersBits) == 0) return Ok{};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return fail(system_text(errno));
  return Ok{};
}

}  // namespace

Result<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  if (error) return fail(error.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
  if (!std::filesystem::is_directory(dir, error)) {
    return fail(error ? error.message() : system_text(ENOTDIR));
  }
  return close_to_others(dir);
}

Result<void, std::string> make_private_db(const std::filesystem::path& db) {
  const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  ::close(fd);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path file = db;
    file += suffix;
    TUQ_TRY_VOID(close_to_others(file));
  }
  return Ok{};
}

std::string sqlite_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  return name;
}

}  // namespace tuq::desktop
