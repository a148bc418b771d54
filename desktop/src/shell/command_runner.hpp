#pragma once
// CommandRunner: where the page's commands run. Synchronous commands run one
// at a time, in the order they arrived, on the thread "tuq-commands", so the
// main loop keeps painting through Argon2id and slow network calls; the
// asynchronous ones (check_update, install_update) run in order on a second
// thread, "tuq-async", so they never hold up the queue. Each answer is handed
// back to the GTK main loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tuq/commands/dispatch.hpp"

namespace tuq::desktop {

class CommandRunner {
 public:
  // Runs one command on a worker thread; must not throw.
  using Dispatch = std::function<commands::Reply(std::string_view name, std::string_view args)>;
  // Receives the answer; called on the main loop, and destroyed there too
  // once the command ran (a command still queued at shutdown drops it on the
  // thread that destroys the runner).
  using Done = std::function<void(commands::Reply reply)>;
  // Hands a finished command's answer to the main loop.
  using Post = std::function<void(std::function<void()>)>;
  // Asked on the worker thread just before the command would run: whether
  // its answer is still wanted. A command whose answer is no longer wanted
  // is not run; its Unwanted is called on the main loop in place of Done.
  using Wanted = std::function<bool()>;
  using Unwanted = std::function<void()>;

  CommandRunner(Dispatch dispatch, std::function<bool(std::string_view)> is_async, Post post);
  // Waits for the commands under way to finish (a write in progress is never
  // cut off); commands still queued are dropped unanswered.
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void submit(std::string name, std::string args, Done done);
  // The same, for a command whose answer may stop being wanted while it
  // waits its turn.
  void submit(std::string name, std::string args, Done done, Wanted wanted, Unwanted unwanted);

 private:
  struct Job {
    std::string name;
    std::string args;
    Done done;
    Wanted wanted;
    Unwanted unwanted;
  };

  // One worker thread with its queue.
  class Lane {
   public:
    Lane(const char* thread_name, const Dispatch& dispatch, const Post& post);
    ~Lane();
    void push(Job job);

   private:
    void loop(const char* thread_name);
    const Dispatch& dispatch_;
    const Post& post_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
  };

  Dispatch dispatch_;
  std::function<bool(std::string_view)> is_async_;
  Post post_;
  Lane sync_lane_;
  Lane async_lane_;
};

}  // namespace tuq::desktop
