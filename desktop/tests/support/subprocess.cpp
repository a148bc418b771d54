/*
 * Starts a child in its own process group and collects its output through one pipe. A reader
 * thread cuts the bytes into lines and appends them under mutex_, and the waiting methods sleep on
 * changed_ until a line arrives or the output closes. wait reaps the child and records status_,
 * which tells the destructor whether it still has to do so. The reader ends only when no process
 * holds the pipe's write end, so the whole group is killed before the thread is joined.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tuq::desktop::test {

Environment Environment::current() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (eq != std::string::npos) env.vars_[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  vars_[name] = value;
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  vars_.erase(name);
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : vars_)
    out.push_back(name + "=" + value);
  return out;
}

Subprocess::Subprocess(std::vector<std::string> argv, const Environment& env,
                       const std::string& cwd) {
  int pipe_fds[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 stay
  // open there. On failure pid_ stays -1, so started() is false.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Its own process group, so that the WebKit helpers go with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  // The pointers refer into argv and entries, which must stay alive and unchanged until
  // posix_spawn returns. Both arrays end with a null pointer.
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> entries = env.entries();
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write end has to go, or the reader would never see the end of the output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = pipe_fds[0]] { read_output(fd); });
}

Subprocess::~Subprocess() {
  if (pid_ > 0) {
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      finished = status_.has_value();
    }
    // Without a recorded status the child is still to be reaped, even after a wait that timed out.
    // The negative pid addresses the whole group.
    if (!finished) {
      kill(-pid_, SIGKILL);
      int raw = 0;
      waitpid(pid_, &raw, 0);
    } else {
      kill(-pid_, SIGKILL);  // helpers left behind, if any
    }
  }
  if (reader_.joinable()) reader_.join();
}

void Subprocess::read_output(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // An unfinished line stays in pending for the next read: "ab\ncd" followed by "e\n" gives the
    // lines "ab" and "cde".
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  // A last line without a newline is added under the same lock that marks the output closed, so
  // whoever sees output_closed_ also sees every line.
  if (!pending.empty()) lines_.push_back(pending);
  output_closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> Subprocess::wait_for_line(std::string_view needle,
                                                     std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (std::size_t i = cursor_; i < lines_.size(); ++i) {
      if (lines_[i].find(needle) != std::string::npos) {
        // Only a match moves the cursor, past the matching line; after a miss the same lines can
        // be searched again.
        cursor_ = i + 1;
        return lines_[i];
      }
    }
    // Tested after the scan, so that lines which came just before the end are still found.
    if (output_closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A line may have arrived just as the time ran out. If one matches, the loop goes round once
      // more to return it and move the cursor.
      const bool found = std::any_of(
          lines_.begin() + static_cast<std::ptrdiff_t>(cursor_), lines_.end(),
          [&](const std::string& line) { return line.find(needle) != std::string::npos; });
      if (!found) return std::nullopt;
    }
  }
}

bool Subprocess::has_line(std::string_view needle) {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(needle) != std::string::npos;
  });
}

ExitStatus Subprocess::wait(std::chrono::seconds limit) {
  if (pid_ <= 0) return {};
  {
    std::lock_guard lock(mutex_);
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_) return *status_;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  for (;;) {
    // Polls every 20 ms instead of blocking, so the limit holds. When it passes, the child keeps
    // running and the default status is returned.
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ExitStatus status;
  status.exited = WIFEXITED(raw);
  // A signal is stored as a negative number: exit code 1 gives 1, an end by SIGKILL gives -9.
  status.code = status.exited ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  // The helpers may hold the pipe open; they go with the group.
  kill(-pid_, SIGKILL);
  {
    std::unique_lock lock(mutex_);
    status_ = status;
    // Gives the reader up to ten seconds to drain the pipe, so that lines() and output() are
    // normally complete once wait returns.
    changed_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                        [this] { return output_closed_; });
  }
  return status;
}

std::vector<std::string> Subprocess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string Subprocess::output() {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const std::string& line : lines_)
    all += line + "\n";
  return all;
}

void Subprocess::terminate() {
  // Signals only the child, not its group, so it can shut down by itself; wait then kills what is
  // left of the group.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace tuq::desktop::test
