#pragma once
// The background poller's schedule. PollPolicy is the interval the user
// chose; PollClock remembers the last recorded round and the run of failures
// and says when the next round is due (backing off after failures); PollGate
// puts one clock behind a mutex with a condition variable so the poller can
// sleep until a round is due and be woken early by the shared state.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "tuq/base/poisonable.hpp"
#include "tuq/client/poll_outcome.hpp"

namespace tuq::client {

// "Never": the delay and remaining time of a policy that is off.
inline constexpr std::uint64_t kNeverMs = std::numeric_limits<std::uint64_t>::max();

// The poll interval in seconds: 0 (off) or 5..3600.
class PollPolicy {
 public:
  // 0 stays 0 (off); 1 to 4 become 5; above 3600 becomes 3600.
  explicit PollPolicy(std::uint64_t seconds);

  std::uint64_t seconds() const { return seconds_; }
  bool is_off() const { return seconds_ == 0; }

  bool operator==(const PollPolicy&) const = default;

 private:
  std::uint64_t seconds_;
};

// When the last round was recorded and how many failed in a row.
// Its times are on whatever clock the caller reads (the gate's is monotonic).
struct PollClock {
  std::optional<std::int64_t> last_recorded_at;  // ms; none until the first
  std::uint32_t failures = 0;                    // consecutive failed rounds, 0..20
  std::optional<PollOutcome> last_outcome;       // kept, never read

  // Milliseconds from the last recorded round to the next: the interval, or
  // after failures interval × 2^min(failures, 20) capped at 300 000;
  // kNeverMs for a policy that is off. Saturates instead of wrapping.
  std::uint64_t delay_ms(PollPolicy policy) const;

  // True when the next round is due at `now_ms` (never for a policy that is
  // off; always before the first recorded round).
  bool due(PollPolicy policy, std::int64_t now_ms) const;

  // Milliseconds until the next round is due (0 when due; kNeverMs when off).
  // A clock that reads earlier than the last record waits longer than the
  // delay.
  std::uint64_t remaining_ms(PollPolicy policy, std::int64_t now_ms) const;

  // Records a round at `now_ms`: failures rise by one (at most 20) for a
  // failed outcome and return to 0 otherwise.
  void record(std::int64_t now_ms, PollOutcome outcome);
  // The same, with the caller deciding whether the round counts as failed
  // (SyncReport::backs_off).
  void record(std::int64_t now_ms, PollOutcome outcome, bool failed);
};

// Milliseconds on a clock that only moves forward, from an arbitrary start.
using MonotonicMs = std::function<std::int64_t()>;

// The system's monotonic clock, counting time asleep too, so that a round
// falls due at once after a long suspend.
std::int64_t monotonic_now_ms();

// One clock behind a mutex, with a condition variable for the poller.
// Wake-ups are not remembered: a wake while nobody waits is lost, and the
// waiter's maximum wait bounds the delay that causes.
//
// The gate measures its intervals on a monotonic clock, never on the wall
// clock: a wall clock set back an hour would otherwise hold every round back
// for that hour. The times the gate keeps are therefore only comparable with
// now_ms(), not with Unix times.
class PollGate {
 public:
  PollGate() : PollGate(monotonic_now_ms) {}
  // With another monotonic clock (tests move it by hand).
  explicit PollGate(MonotonicMs clock) : now_(std::move(clock)) {}
  PollGate(const PollGate&) = delete;
  PollGate& operator=(const PollGate&) = delete;

  // PollClock::due at the current time; false when the lock is poisoned.
  bool due(PollPolicy policy);

  // Waits until the next round is due, at most `max_wait`, or until woken.
  // Returns false at once when a round is already due. True when the wait
  // ended by a wake (a spurious return counts as one), false on time-out.
  bool sleep_until_due(PollPolicy policy, std::chrono::milliseconds max_wait);

  // Waits until woken or `max_wait` has passed, whether or not a round is
  // due; for a poller that must not spin on a round it cannot run. True when
  // woken.
  bool wait_for_wake(std::chrono::milliseconds max_wait);

  // Records a round at the current time and wakes every waiter (a poisoned
  // lock records nothing but still wakes).
  void record(PollOutcome outcome);
  // The same, with the caller deciding whether the round counts as failed.
  void record(PollOutcome outcome, bool failed);

  // Wakes every waiter.
  void wake();

  // PollClock::remaining_ms under the lock, `now_ms` on the gate's clock
  // (now_ms()); kNeverMs when it is poisoned.
  std::uint64_t remaining_ms(PollPolicy policy, std::int64_t now_ms);
  // The same at the gate's current time.
  std::uint64_t remaining_ms(PollPolicy policy) { return remaining_ms(policy, now_ms()); }

  // The gate's clock.
  std::int64_t now_ms() const { return now_(); }

  // The clock's failure count; 0 when the lock is poisoned.
  std::uint32_t failures();

  // Marks the lock poisoned (for tests of the poisoned paths).
  void poison() { clock_.poison(); }

 private:
  MonotonicMs now_;
  Poisonable<PollClock> clock_;
  std::condition_variable wake_;
  // A poisoned lock cannot be waited on; waiters then wait here instead.
  std::mutex fallback_mutex_;
  std::condition_variable fallback_wake_;
};

}  // namespace tuq::client
