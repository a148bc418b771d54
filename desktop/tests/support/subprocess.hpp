#pragma once
// A child process for the desktop tests: started with a chosen environment,
// its standard output and error merged and collected line by line, waited
// for with a bound (a hung child fails the test instead of hanging the run),
// killed when the test ends.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tuq::desktop::test {

class Environment {
 public:
  // This process's environment.
  static Environment current();
  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or not finished in time
  int code = -1;
};

class Subprocess {
 public:
  Subprocess(std::vector<std::string> argv, const Environment& env, const std::string& cwd = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line containing `needle` after the one the previous call found
  // (so expectations read the output in order), waiting at most `limit` for
  // it; none when the child ended or time ran out first.
  std::optional<std::string> wait_for_line(std::string_view needle,
                                           std::chrono::seconds limit = std::chrono::seconds(60));
  // Whether any line so far contains `needle`, wherever it is.
  bool has_line(std::string_view needle);
  // Waits for the end of the process and of its output.
  ExitStatus wait(std::chrono::seconds limit = std::chrono::seconds(60));
  // Every line so far.
  std::vector<std::string> lines();
  // All output so far as one text, for failure messages.
  std::string output();

  void terminate();  // SIGTERM

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
  std::size_t cursor_ = 0;  // lines before it were passed by wait_for_line
  std::optional<ExitStatus> status_;
  std::thread reader_;
};

}  // namespace tuq::desktop::test
