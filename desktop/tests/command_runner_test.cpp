/*
 * Checks how CommandRunner orders, skips and answers commands, and how post_to_main_loop delivers
 * a task. The runner is given three callables: one that runs a command, one that tells async names
 * apart, and one that posts work back, here into FakeLoop. Posted tasks run on the test thread
 * inside run_until, which is why the answered vectors have no lock. Gate holds a command in the
 * middle of its run, so a test can fix what is queued behind it.
 */
#include "shell/command_runner.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_loop_post.hpp"

namespace tuq::desktop {
namespace {

// Stands in for the main loop: posted answers wait here until drained.
class FakeLoop {
 public:
  // Called from other threads, hence the lock; the notify wakes run_until when it is waiting on an
  // empty queue.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
  }
  // Runs posted tasks until `done` holds (a bound keeps a fault from hanging).
  template <class Pred>
  bool run_until(Pred done) {
    // Set once for the whole call, and looked at only while the queue is empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must not call post.
    while (!done()) {
      if (tasks_.empty()) {
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        continue;
      }
      // Taken from the front and removed before it runs, which keeps arrival order. The lock is
      // dropped meanwhile, so a task may itself post and other threads are not held up.
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> tasks_;
};

// A command that waits until the test opens it.
class Gate {
 public:
  // Announces that the command has started, then blocks. Neither flag is ever reset, so once the
  // gate is open a later wait passes straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Shared by waiters with different conditions, so it is signalled with notify_all; waking a
  // single one could pick the wrong waiter.
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// rfind from position 0 can match only at the start: "async_check" is async, "slow" and "cmd0" are
// not.
bool is_async(std::string_view name) {
  return name.rfind("async", 0) == 0;
}

TEST(CommandRunner, RunsSyncCommandsOneAtATimeInArrivalOrderOnOneThread) {
  FakeLoop loop;
  std::mutex mutex;
  std::vector<std::string> ran;
  std::set<std::thread::id> threads;
  int running = 0;
  int overlap = 0;
  CommandRunner runner(
      [&](std::string_view name, std::string_view args) {
        {
          std::lock_guard lock(mutex);
          // A second command inside at the same time would raise running to 2 and be counted as an
          // overlap.
          if (++running > 1) ++overlap;
          threads.insert(std::this_thread::get_id());
        }
        // Yielding between the two locked sections gives any other command thread a chance to
        // enter, which overlap would show.
        std::this_thread::yield();
        std::lock_guard lock(mutex);
        --running;
        ran.push_back(std::string(name) + std::string(args));
        return commands::Reply{true, "\"" + std::string(name) + "\""};
      },
      is_async, [&](std::function<void()> task) { loop.post(std::move(task)); });

  std::vector<std::string> answered;
  for (int i = 0; i < 50; ++i) {
    runner.submit("cmd" + std::to_string(i), "{}",
                  [&answered](commands::Reply reply) { answered.push_back(reply.json); });
  }
  // Once all 50 answers are in, every handler has returned, so ran and threads can be read below
  // without the lock.
  ASSERT_TRUE(loop.run_until([&] { return answered.size() == 50; }));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ran[static_cast<std::size_t>(i)], "cmd" + std::to_string(i) + "{}");
    EXPECT_EQ(answered[static_cast<std::size_t>(i)], "\"cmd" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(overlap, 0);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(CommandRunner, AnAsyncCommandIsAnsweredWhileASyncOneIsStillRunning) {
  FakeLoop loop;
  Gate gate;
  CommandRunner runner(
      [&](std::string_view name, std::string_view) {
        if (name == "slow") gate.wait();
        return commands::Reply{true, "null"};
      },
      is_async, [&](std::function<void()> task) { loop.post(std::move(task)); });

  std::vector<std::string> answered;
  runner.submit("slow", "{}", [&](commands::Reply) { answered.push_back("slow"); });
  runner.submit("after", "{}", [&](commands::Reply) { answered.push_back("after"); });
  // Makes sure slow is really running; otherwise the async answer could come first merely because
  // nothing had started.
  gate.wait_entered();
  runner.submit("async_check", "{}", [&](commands::Reply) { answered.push_back("async"); });
  ASSERT_TRUE(loop.run_until([&] { return !answered.empty(); }));
  // slow is still held by its gate and after waits behind it, so only the async answer can be
  // here.
  EXPECT_EQ(answered, std::vector<std::string>{"async"});
  gate.open();
  ASSERT_TRUE(loop.run_until([&] { return answered.size() == 3; }));
  EXPECT_EQ(answered, (std::vector<std::string>{"async", "slow", "after"}));
}

TEST(CommandRunner, ACommandNoLongerWantedWhenItsTurnComesIsNotRun) {
  FakeLoop loop;
  Gate gate;
  std::vector<std::string> ran;
  CommandRunner runner(
      [&](std::string_view name, std::string_view args) {
        if (name == "slow") gate.wait();
        ran.push_back(std::string(name) + std::string(args));
        return commands::Reply{true, std::string(args)};
      },
      is_async, [&](std::function<void()> task) { loop.post(std::move(task)); });

  // As the shell asks: wanted while no later one of its slot has arrived.
  auto newest = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> answered;
  runner.submit("slow", "{}", [&](commands::Reply) { answered.push_back("slow"); });
  gate.wait_entered();
  for (int i = 1; i <= 3; ++i) {
    // slow keeps the queue blocked during this loop, so newest is already 3 when the first check
    // is made: 1 and 2 no longer match, 3 does.
    newest->store(i);
    runner.submit(
        "list", std::to_string(i),
        [&answered](commands::Reply reply) { answered.push_back("answer " + reply.json); },
        [newest, i] { return newest->load() == i; },
        [&answered, i] { answered.push_back("unwanted " + std::to_string(i)); });
    // Unrelated commands between them still run.
    runner.submit("other", std::to_string(i), [&answered](commands::Reply reply) {
      answered.push_back("other " + reply.json);
    });
  }
  // Asked when its turn comes, not when it was submitted: the first was
  // wanted then.
  gate.open();
  // One answer for slow, three for list and three for other. A skipped command still reports,
  // through its unwanted closure and in its place in the order.
  ASSERT_TRUE(loop.run_until([&] { return answered.size() == 7; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"slow{}", "other1", "other2", "list3", "other3"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"slow", "unwanted 1", "other 1", "unwanted 2",
                                                "other 2", "answer 3", "other 3"}));
}

TEST(CommandRunner, ShutdownFinishesTheRunningCommandAndDropsTheQueuedOnes) {
  FakeLoop loop;
  Gate gate;
  std::vector<std::string> ran;
  auto queued_token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = queued_token;
  // Declared outside the block because it must outlive the runner, whose destructor waits at the
  // closing brace.
  std::thread opener;
  {
    CommandRunner runner(
        [&](std::string_view name, std::string_view) {
          if (name == "running") gate.wait();
          ran.emplace_back(name);
          return commands::Reply{true, "null"};
        },
        is_async, [&](std::function<void()> task) { loop.post(std::move(task)); });
    runner.submit("running", "{}", [](commands::Reply) {});
    // Moving the token in makes this closure its only owner, so watch expires exactly when the
    // closure is destroyed.
    runner.submit("queued", "{}", [token = std::move(queued_token)](commands::Reply) {});
    gate.wait_entered();
    // Opened while the destructor already waits for the running command.
    opener = std::thread([&] {
      // Without the pause the gate could open before shutdown begins, and the queued command might
      // get its turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
  EXPECT_TRUE(watch.expired()) << "the queued command's closure is freed";
}

TEST(MainLoopPost, RunsTheTaskOnTheMainContextAndFreesItAfterwards) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  int seen = 0;
  // mutable lets the worker move its token on into the posted task. No other strong reference
  // remains, so watch expires once the task is freed.
  std::thread worker([&, token = std::move(token)]() mutable {
    post_to_main_loop([&seen, token = std::move(token)] { seen = *token; });
  });
  worker.join();
  for (int i = 0; i < 100 && seen == 0; ++i)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tuq::desktop
