#include "app/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tuq::desktop {
namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// The system's text, behind what it means for the person for the causes
// met here.
std::string system_text(int error) {
  const std::string said = std::system_category().message(error);
  const char* cause = nullptr;
  switch (error) {
    case EROFS:
      cause =
          "数据目录所在的磁盘是只读的，写不进去。请换一个可以写的位置（设置 APPDATA 或 "
          "XDG_DATA_HOME）";
      break;
    case EACCES:
    case EPERM:
      cause =
          "没有权限在这里建数据目录或本地库。请检查权限，或换一个位置（设置 APPDATA 或 "
          "XDG_DATA_HOME）";
      break;
    case ENOSPC:
    case EDQUOT:
      cause = "磁盘满了。请腾出一些空间后再启动";
      break;
    case ENOTDIR:
      cause = "数据目录的路径上有一个文件挡住了。请移走它，或换一个位置";
      break;
    default:
      return said;
  }
  return std::string(cause) + "（" + said + "）";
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
  // On a read-only file system no mode can change, and nothing can be
  // written there either: the store's open says what that means.
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0 && errno != EROFS) {
    return fail(system_text(errno));
  }
  return Ok{};
}

}  // namespace

Result<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  if (error) return fail(system_text(error.value()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
  if (!std::filesystem::is_directory(dir, error)) {
    return fail(system_text(error ? error.value() : ENOTDIR));
  }
  return close_to_others(dir);
}

Result<void, std::string> make_private_db(const std::filesystem::path& db) {
  const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EROFS && errno != EACCES) {
    return fail(system_text(errno));
  }
  // A folder or file that cannot be written (a read-only file system, no
  // write permission) is no reason to stop here: the store opens what it can
  // and says in its own words why it cannot write.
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
