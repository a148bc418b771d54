/*
 * Sorts submitted jobs by name into two lanes, each a thread draining its own queue first in,
 * first out. A job is pushed under its lane's mutex, taken off by the loop and run with the lock
 * released, and its outcome goes out through post_. Destroying the runner stops and joins both
 * threads.
 */
#include "shell/command_runner.hpp"

#include <pthread.h>

#include <utility>

namespace tuq::desktop {

CommandRunner::CommandRunner(Dispatch dispatch, std::function<bool(std::string_view)> is_async,
                             Post post)
    : dispatch_(std::move(dispatch)),
      is_async_(std::move(is_async)),
      post_(std::move(post)),
      sync_lane_("tuq-commands", dispatch_, post_),
      async_lane_("tuq-async", dispatch_, post_) {}

CommandRunner::~CommandRunner() = default;

void CommandRunner::submit(std::string name, std::string args, Done done) {
  submit(std::move(name), std::move(args), std::move(done), {}, {});
}

void CommandRunner::submit(std::string name, std::string args, Done done, Wanted wanted,
                           Unwanted unwanted) {
  Job job{std::move(name), std::move(args), std::move(done), std::move(wanted),
          std::move(unwanted)};
  if (is_async_(job.name)) {
    async_lane_.push(std::move(job));
  } else {
    sync_lane_.push(std::move(job));
  }
}

// The lane keeps references, so the runner's dispatch_ and post_ must be declared before its lanes
// and outlive them. thread_ comes last in the lane because loop() uses the mutex, queue and flag
// at once.
CommandRunner::Lane::Lane(const char* thread_name, const Dispatch& dispatch, const Post& post)
    : dispatch_(dispatch), post_(post), thread_([this, thread_name] { loop(thread_name); }) {}

CommandRunner::Lane::~Lane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // What never ran is dropped here, on the destroying thread.
  queue_.clear();
}

void CommandRunner::Lane::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandRunner::Lane::loop(const char* thread_name) {
  pthread_setname_np(pthread_self(), thread_name);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is touched, so stopping wins over jobs still waiting.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (job.wanted && !job.wanted()) {
      // done is carried along though not called, so that it too is destroyed where the posted
      // closure is, not on this thread.
      post_([unwanted = std::move(job.unwanted), done = std::move(job.done)]() mutable {
        if (unwanted) unwanted();
      });
      continue;
    }
    commands::Reply reply = dispatch_(job.name, job.args);
    // The answer and the closure that owns the page's reply handle travel to
    // the main loop together and are released there.
    post_([done = std::move(job.done), reply = std::move(reply)]() mutable {
      done(std::move(reply));
    });
  }
}

}  // namespace tuq::desktop
