/*
 * Decides when the next sync round is due and lets a thread sleep until then. PollClock does the
 * arithmetic on times passed to it: recording a round stores its time and outcome, and consecutive
 * failures lengthen the delay. PollGate shares one such clock between threads under a lock, and
 * recording a round or calling wake() ends a running wait early. If the lock reports an error,
 * nothing is due and waits move to a separate mutex and condition variable.
 */
#include "tuq/client/poll.hpp"

#include <time.h>

#include <algorithm>

namespace tuq::client {
namespace {

// Limits only the delay after failures; without any, the policy's own interval applies in full.
constexpr std::uint64_t kBackoffCapMs = 300'000;
constexpr std::uint32_t kMaxFailures = 20;

// Overflow gives the longest delay instead of wrapping round to a short one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return kNeverMs;
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    // The sign of b tells the direction: subtracting a negative number can only overflow upwards,
    // and a positive one only downwards.
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::string_view to_text(PollOutcome outcome) {
  switch (outcome) {
    case PollOutcome::Synced:
      return "synced";
    case PollOutcome::Noop:
      return "noop";
    case PollOutcome::Conflict:
      return "conflict";
    case PollOutcome::Unauthorized:
      return "unauthorized";
    case PollOutcome::Retryable:
      return "retryable";
    case PollOutcome::Fatal:
      return "fatal";
  }
  return "fatal";
}

// A conflict is not a failure: the round itself worked, so it resets the failure count instead of
// lengthening the delay.
bool is_failure(PollOutcome outcome) {
  return outcome == PollOutcome::Unauthorized || outcome == PollOutcome::Retryable ||
         outcome == PollOutcome::Fatal;
}

// Zero passes unclamped; other values are held between 5 and 3600, so 2 becomes 5 and 9000 becomes
// 3600.
PollPolicy::PollPolicy(std::uint64_t seconds)
    : seconds_(seconds == 0 ? 0 : std::clamp<std::uint64_t>(seconds, 5, 3600)) {}

// Doubles the interval for each consecutive failure. At 5 seconds, one failure gives 10,000 ms and
// three give 40,000; six would give 320,000 and are cut to 300,000.
std::uint64_t PollClock::delay_ms(PollPolicy policy) const {
  if (policy.is_off()) return kNeverMs;
  const std::uint64_t base = saturating_mul(policy.seconds(), 1000);
  if (failures == 0) return base;
  // The failure count can be set from outside this method, and a shift by 64 or more would be
  // undefined.
  const std::uint32_t exponent = std::min(failures, kMaxFailures);
  return std::min(saturating_mul(base, std::uint64_t{1} << exponent), kBackoffCapMs);
}

bool PollClock::due(PollPolicy policy, std::int64_t now_ms) const {
  if (policy.is_off()) return false;
  // With no round recorded yet, the first one is due at once.
  if (!last_recorded_at) return true;
  const std::int64_t elapsed = saturating_sub(now_ms, *last_recorded_at);
  // Without this check, the cast below would turn a negative elapsed time into a huge one and make
  // the round due.
  if (elapsed < 0) return false;
  return static_cast<std::uint64_t>(elapsed) >= delay_ms(policy);
}

// Answers zero exactly when due() says yes. A time before the last record lengthens the wait: with
// a delay of 5000, a record at 10,000 and now at 8000, 7000 ms remain.
std::uint64_t PollClock::remaining_ms(PollPolicy policy, std::int64_t now_ms) const {
  if (policy.is_off()) return kNeverMs;
  if (!last_recorded_at) return 0;
  const std::uint64_t delay = delay_ms(policy);
  // An unsigned delay too large for a signed number is clipped, as a plain conversion could make
  // it negative and the round due.
  const std::int64_t signed_delay =
      delay > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? std::numeric_limits<std::int64_t>::max()
          : static_cast<std::int64_t>(delay);
  const std::int64_t elapsed = saturating_sub(now_ms, *last_recorded_at);
  const std::int64_t left = saturating_sub(signed_delay, elapsed);
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

void PollClock::record(std::int64_t now_ms, PollOutcome outcome) {
  record(now_ms, outcome, is_failure(outcome));
}

// Whether the round counts as failed is passed apart from its outcome, so a caller can override
// is_failure. A success sets the count to zero.
void PollClock::record(std::int64_t now_ms, PollOutcome outcome, bool failed) {
  last_recorded_at = now_ms;
  last_outcome = outcome;
  if (failed) {
    failures =
        std::min(failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1,
                 kMaxFailures);
  } else {
    failures = 0;
  }
}

std::int64_t monotonic_now_ms() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting while the machine sleeps; settimeofday
  // and NTP steps move neither it nor CLOCK_MONOTONIC.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool PollGate::due(PollPolicy policy) {
  auto guard = clock_.lock();
  if (!guard.ok()) return false;
  return (*guard)->due(policy, now_ms());
}

// True means that the wait ended before its time, which a spurious wakeup can also cause, so
// callers must check again whether a round is due. False means that the time ran out or that a
// round was already due.
bool PollGate::sleep_until_due(PollPolicy policy, std::chrono::milliseconds max_wait) {
  const std::int64_t now = now_ms();
  std::uint64_t remaining = kNeverMs;
  {
    auto guard = clock_.lock();
    if (guard.ok()) remaining = (*guard)->remaining_ms(policy, now);
  }
  if (remaining == 0) return false;
  // A negative limit becomes zero; cast directly, it would turn into an enormous wait.
  const auto max_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(max_wait.count(), 0));
  const std::chrono::milliseconds wait(std::min(remaining, max_ms));
  auto guard = clock_.lock();
  if (!guard.ok()) {
    // The lock cannot tell us anything, but the poller must not spin.
    std::unique_lock lock(fallback_mutex_);
    return fallback_wake_.wait_for(lock, wait) == std::cv_status::no_timeout;
  }
  // Waiting releases the clock's mutex, so other threads can record a round meanwhile.
  return wake_.wait_for(guard->native(), wait) == std::cv_status::no_timeout;
}

bool PollGate::wait_for_wake(std::chrono::milliseconds max_wait) {
  auto guard = clock_.lock();
  if (!guard.ok()) {
    std::unique_lock lock(fallback_mutex_);
    return fallback_wake_.wait_for(lock, max_wait) == std::cv_status::no_timeout;
  }
  return wake_.wait_for(guard->native(), max_wait) == std::cv_status::no_timeout;
}

void PollGate::record(PollOutcome outcome) {
  record(outcome, is_failure(outcome));
}

// The inner scope frees the lock before the wake, since a woken waiter must take it again to
// return. Waiters are woken even when the lock failed and nothing was recorded.
void PollGate::record(PollOutcome outcome, bool failed) {
  {
    auto guard = clock_.lock();
    if (guard.ok()) (*guard)->record(now_ms(), outcome, failed);
  }
  wake();
}

void PollGate::wake() {
  // A waiter may be on either condition variable, depending on whether it got the lock, so both
  // are notified.
  wake_.notify_all();
  fallback_wake_.notify_all();
}

std::uint64_t PollGate::remaining_ms(PollPolicy policy, std::int64_t now_ms) {
  auto guard = clock_.lock();
  if (!guard.ok()) return kNeverMs;
  return (*guard)->remaining_ms(policy, now_ms);
}

// A failed lock reads as zero failures, so zero does not prove that the last round went well.
std::uint32_t PollGate::failures() {
  auto guard = clock_.lock();
  if (!guard.ok()) return 0;
  return (*guard)->failures;
}

}  // namespace tuq::client
