#pragma once
// A value behind a mutex that remembers a failure: when a guard is destroyed
// while an exception unwinds through it, the value may be half-changed, so
// the lock is marked poisoned and every later lock() reports PoisonError.
// Callers turn that into their own poisoned-lock text. An exception that
// leaves nothing half-done (CleanUnwind: out of memory, a stopped round)
// releases the lock without poisoning it.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "tuq/base/clean_unwind.hpp"
#include "tuq/base/result.hpp"

namespace tuq {

struct PoisonError {};

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_ &&
          !CleanUnwind::unwinding_cleanly(exceptions_)) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // For waiting on a condition variable with this lock held.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Takes the lock; fails (with the lock released) when it is poisoned.
  Result<Guard, PoisonError> lock() {
    Waiting counted(waiting_);
    Guard g(this);
    counted.done();
    if (poisoned_.load()) return fail(PoisonError{});
    return Result<Guard, PoisonError>(std::move(g));
  }

  // How many threads are waiting in lock() at this moment. A thread that
  // works in stretches under the lock checks it before taking the lock back,
  // since std::mutex hands it to no one in particular.
  int waiting() const { return waiting_.load(); }

  bool is_poisoned() const { return poisoned_.load(); }

  // Marks the lock poisoned (for tests of the poisoned paths).
  void poison() { poisoned_.store(true); }

 private:
  // Counts a thread as waiting until it holds the lock (or gives up).
  class Waiting {
   public:
    explicit Waiting(std::atomic<int>& count) : count_(&count) { count_->fetch_add(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { done(); }
    void done() {
      if (count_ != nullptr) count_->fetch_sub(1);
      count_ = nullptr;
    }

   private:
    std::atomic<int>* count_;
  };

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<int> waiting_{0};
  T value_;
};

}  // namespace tuq
