/*
 * Puts installer bytes on disk and starts them as a process that outlives this one. PrivateDir
 * owns a fresh temporary directory and removes it on destruction, write_program creates the
 * executable inside it, and start_detached runs that file through a double fork. Failures come
 * back as an UpdateError carrying the system's message, and removing a half-written file is left
 * to the caller's PrivateDir.
 */
#include "tuq/desktop/update/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tuq::desktop::update {
namespace {

std::string os_error(int err) {
  return std::system_category().message(err);
}

// Closes a descriptor once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

UpdateResult<PrivateDir> PrivateDir::make(const std::filesystem::path& root) {
  // mkdtemp creates the directory with mode 0700 and replaces the six X in place, so `pattern`
  // holds the real path afterwards.
  std::string pattern = (root / "tuq-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(UpdateError("建不了存放更新包的临时目录：" + os_error(errno)));
  }
  return PrivateDir(std::filesystem::path(pattern));
}

// The source is emptied so that only one of the two objects removes the directory.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

UpdateResult<void> write_program(const std::filesystem::path& file,
                                 std::span<const std::uint8_t> bytes) {
  const auto refused = [](int err) { return UpdateError("保存更新包失败：" + os_error(err)); };
  // O_EXCL refuses a name that already exists, a symbolic link included.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (fd.get() < 0) return fail(refused(errno));
  // The umask must not take the owner's execute bit away.
  if (::fchmod(fd.get(), 0700) != 0) return fail(refused(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each round continues at `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(refused(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(refused(errno));
  // release comes first so the destructor does not close the number again. The file must be closed
  // before it is run: Linux refuses to exec a file still open for writing.
  if (::close(fd.release()) != 0) return fail(refused(errno));
  return {};
}

UpdateResult<void> start_detached(const std::filesystem::path& program) {
  const auto refused = [](int err) { return UpdateError("启动安装程序失败：" + os_error(err)); };
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string path = program.string();
  const std::string dir = program.parent_path().string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec), which the parent reads as end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(refused(errno));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  const pid_t child = ::fork();
  if (child < 0) return fail(refused(errno));
  if (child == 0) {
    ::setsid();
    // The middle child exits at once, so the parent's waitpid returns quickly and the installer
    // never becomes this process's zombie.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // Our ignored signals and blocked mask would otherwise pass to the installer.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pipe moves to descriptor 3 so that closefrom(4) can drop everything inherited above it.
    // dup2 clears close-on-exec on the copy, hence the fcntl below.
    int report = write_end.get();
    if (report != 3) {
      ::dup2(report, 3);
      report = 3;
    }
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
    ::closefrom(4);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0 && null_in != 0) {
      ::dup2(null_in, 0);
      ::close(null_in);
    }
    if (::chdir(dir.c_str()) == 0) ::execv(path.c_str(), argv);
    // Reached only when chdir or execv failed; errno is saved before write can change it.
    const int err = errno;
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  // While the parent holds its own write end, read would never see end of file.
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t n = 0;
  do {
    n = ::read(read_end.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  // A full int is the grandchild's errno. End of file gives n = 0, and then the middle child's
  // exit status tells whether the second fork worked.
  if (n == static_cast<ssize_t>(sizeof exec_errno)) return fail(refused(exec_errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(refused(EAGAIN));
  return {};
}

}  // namespace tuq::desktop::update
