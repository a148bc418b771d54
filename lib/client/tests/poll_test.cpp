/*
 * Checks when the next background round is due and how a waiting thread is held and released.
 * PollPolicy turns a number of seconds into a usable interval, PollClock combines it with the last
 * recorded time and the failure count, and PollGate adds a time source, waiting and waking. The
 * policy and clock tests are tables of plain arithmetic with times passed in. The gate tests use
 * an injected clock, short real waits or a second thread, with loose time limits so that a slow
 * machine does not fail them.
 */
#include "tuq/client/poll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace tuq::client {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Serves both as an extreme input and as the answer for "no round is coming", which delay_ms and
// remaining_ms give when polling is off.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Zero means off and must be kept apart before the lower bound applies, or it would turn into 5.
// Anything from 1 to 4 rises to 5, and anything above 3600 falls to 3600.
TEST(PollPolicy, ClampsTheInterval) {
  const struct {
    std::uint64_t given, expected;
  } cases[] = {{0, 0},       {1, 5},       {4, 5},       {5, 5},         {6, 6},
               {3600, 3600}, {3601, 3600}, {7200, 3600}, {kU64Max, 3600}};
  for (const auto& c : cases) {
    EXPECT_EQ(PollPolicy(c.given).seconds(), c.expected) << c.given;
  }
  EXPECT_TRUE(PollPolicy(0).is_off());
  EXPECT_FALSE(PollPolicy(1).is_off());
}

// The delay is the interval doubled once per failure, held to 300,000 ms: at 5 s, five failures
// give 160,000, and a sixth would give 320,000 and is cut. The limit applies only after a failure,
// so a 3600 s interval waits its full hour when all is well but 300 s after one failure. Off stays
// off whatever the count.
TEST(PollClock, DelayBacksOffAndCaps) {
  const struct {
    std::uint64_t interval;
    std::uint32_t failures;
    std::uint64_t delay;
  } cases[] = {
      {5, 0, 5'000},      {5, 1, 10'000},    {5, 2, 20'000},       {5, 3, 40'000},
      {5, 4, 80'000},     {5, 5, 160'000},   {5, 6, 300'000},      {5, 20, 300'000},
      {5, 25, 300'000},   {60, 0, 60'000},   {60, 1, 120'000},     {60, 2, 240'000},
      {60, 3, 300'000},   {60, 20, 300'000}, {3600, 0, 3'600'000}, {3600, 1, 300'000},
      {3600, 6, 300'000}, {0, 0, kU64Max},   {0, 3, kU64Max},
  };
  for (const auto& c : cases) {
    PollClock clock;
    // Set directly so that rows can go past 20, the most that record() would leave.
    clock.failures = c.failures;
    EXPECT_EQ(clock.delay_ms(PollPolicy(c.interval)), c.delay)
        << c.interval << " s, " << c.failures << " failures";
  }
}

// What remains is the delay minus the time elapsed, never below zero, and a round is due exactly
// when nothing remains. Off wins over never recorded, as the first row shows. A clock set back
// 2,000 ms makes the elapsed time negative, so 5,000 becomes 7,000.
TEST(PollClock, DueAndRemaining) {
  constexpr std::int64_t kAt = 1'000'000;
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  // The two extremes would overflow a plain subtraction of times. The result has to stop at the
  // limit of the signed range instead, which is why the last row expects half of kU64Max.
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* name;
    std::uint64_t interval;
    std::optional<std::int64_t> last;
    std::uint32_t failures;
    std::int64_t now;
    bool due;
    std::uint64_t remaining;
  } cases[] = {
      {"off, never recorded", 0, std::nullopt, 0, kAt, false, kU64Max},
      {"off, recorded long ago", 0, 0, 0, kAt, false, kU64Max},
      {"never recorded", 5, std::nullopt, 0, kAt, true, 0},
      {"just recorded", 5, kAt, 0, kAt, false, 5'000},
      {"one ms short", 5, kAt, 0, kAt + 4'999, false, 1},
      {"exactly due", 5, kAt, 0, kAt + 5'000, true, 0},
      {"overdue", 5, kAt, 0, kAt + 60'000, true, 0},
      {"backed off once", 5, kAt, 1, kAt + 5'000, false, 5'000},
      {"backed off, then due", 5, kAt, 1, kAt + 10'000, true, 0},
      {"long interval after a failure", 3600, kAt, 1, kAt + 300'000, true, 0},
      {"clock went backwards", 5, kAt, 0, kAt - 2'000, false, 7'000},
      {"elapsed saturates high", 5, kI64Min, 0, kI64Max, true, 0},
      {"elapsed saturates low", 5, kI64Max, 0, kI64Min, false, kU64Max / 2},
  };
  for (const auto& c : cases) {
    PollClock clock;
    clock.last_recorded_at = c.last;
    clock.failures = c.failures;
    const PollPolicy policy(c.interval);
    EXPECT_EQ(clock.due(policy, c.now), c.due) << c.name;
    EXPECT_EQ(clock.remaining_ms(policy, c.now), c.remaining) << c.name;
  }
}

TEST(PollClock, RecordCountsFailuresUpToTheCap) {
  PollClock clock;
  EXPECT_FALSE(clock.last_recorded_at);
  EXPECT_EQ(clock.failures, 0u);
  EXPECT_FALSE(clock.last_outcome);

  const PollOutcome failing[] = {PollOutcome::Unauthorized, PollOutcome::Retryable,
                                 PollOutcome::Fatal};
  // The last pass has i = 24, which gives the time 124 and, as 24 % 3 is 0, the outcome
  // Unauthorized. The count stops at 20 although 25 failures were recorded.
  for (int i = 0; i < 25; ++i)
    clock.record(100 + i, failing[i % 3]);
  EXPECT_EQ(clock.failures, 20u);
  EXPECT_EQ(clock.last_recorded_at, 124);
  EXPECT_EQ(clock.last_outcome, PollOutcome::Unauthorized);

  // A conflict counts as a completed round and clears the failures like the other two. The count
  // is set to 7 each time so that the reset is visible.
  for (PollOutcome good : {PollOutcome::Conflict, PollOutcome::Synced, PollOutcome::Noop}) {
    clock.failures = 7;
    clock.record(500, good);
    EXPECT_EQ(clock.failures, 0u) << to_text(good);
    EXPECT_EQ(clock.last_outcome, good);
  }

  // Adding one to this value would wrap to 0 and end the back-off; the count must land on the cap
  // instead.
  clock.failures = std::numeric_limits<std::uint32_t>::max();
  clock.record(600, PollOutcome::Fatal);
  EXPECT_EQ(clock.failures, 20u);
}

TEST(PollOutcome, TextsAndFailureClass) {
  const struct {
    PollOutcome outcome;
    const char* text;
    bool failure;
  } cases[] = {
      {PollOutcome::Synced, "synced", false},
      {PollOutcome::Noop, "noop", false},
      {PollOutcome::Conflict, "conflict", false},
      {PollOutcome::Unauthorized, "unauthorized", true},
      {PollOutcome::Retryable, "retryable", true},
      {PollOutcome::Fatal, "fatal", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.outcome), c.text);
    EXPECT_EQ(is_failure(c.outcome), c.failure) << c.text;
  }
}

// sleep_until_due returns true only when woken. Here the round is already due, so it returns false
// at once, and the hour given as the maximum would show up as a hang if it were waited out.
TEST(PollGate, NeverRecordedIsDueAndDoesNotSleep) {
  PollGate gate;
  EXPECT_TRUE(gate.due(PollPolicy(5)));
  EXPECT_EQ(gate.remaining_ms(PollPolicy(5)), 0u);
  EXPECT_FALSE(gate.sleep_until_due(PollPolicy(5), std::chrono::hours(1)));
}

// With polling off the time remaining is endless, so the caller's maximum is what ends the wait.
TEST(PollGate, PolicyOffWaitsTheFullMaximum) {
  PollGate gate;
  EXPECT_FALSE(gate.due(PollPolicy(0)));
  EXPECT_EQ(gate.remaining_ms(PollPolicy(0)), kU64Max);
  const auto start = Clock::now();
  EXPECT_FALSE(gate.sleep_until_due(PollPolicy(0), milliseconds(40)));
  EXPECT_GE(Clock::now() - start, milliseconds(40));
}

TEST(PollGate, RecordMovesTheScheduleAndCountsFailures) {
  PollGate gate;
  gate.record(PollOutcome::Retryable);
  gate.record(PollOutcome::Fatal);
  EXPECT_EQ(gate.failures(), 2u);
  EXPECT_FALSE(gate.due(PollPolicy(5)));
  // Two failures make the delay 20,000 ms, but the real clock runs between the calls, so only a
  // range can be checked.
  const std::uint64_t left = gate.remaining_ms(PollPolicy(5));
  EXPECT_GT(left, 0u);
  EXPECT_LE(left, 20'000u);
  gate.record(PollOutcome::Noop);
  EXPECT_EQ(gate.failures(), 0u);
}

// The gate reads only its own monotonic clock: where the wall clock stands
// (set back an hour, or forward) does not move the schedule.
TEST(PollGate, MeasuresIntervalsOnItsMonotonicClock) {
  std::int64_t now = 7;  // nowhere near a Unix time in milliseconds
  // The gate reads the time through this function, and the reference lets the test move it by
  // changing now.
  PollGate gate([&] { return now; });
  gate.record(PollOutcome::Synced);
  // Steps add up: the third row's 1 ms follows 4,999 and reaches exactly 5,000.
  const struct {
    std::int64_t step;
    bool due;
    std::uint64_t remaining;
  } steps[] = {{0, false, 5000}, {4999, false, 1}, {1, true, 0}, {3'600'000, true, 0}};
  for (const auto& s : steps) {
    now += s.step;
    EXPECT_EQ(gate.due(PollPolicy(5)), s.due) << now;
    EXPECT_EQ(gate.remaining_ms(PollPolicy(5)), s.remaining) << now;
  }
  EXPECT_FALSE(gate.sleep_until_due(PollPolicy(5), std::chrono::hours(1)));

  // A failure backs off from the time of the failed round on the same clock.
  gate.record(PollOutcome::Retryable);
  // One failure doubles the 5 s interval, counted from the present value of now.
  EXPECT_EQ(gate.remaining_ms(PollPolicy(5)), 10'000u);
  now += 10'000;
  EXPECT_TRUE(gate.due(PollPolicy(5)));
}

TEST(PollGate, TheSystemClockOnlyMovesForward) {
  const std::int64_t first = monotonic_now_ms();
  EXPECT_GE(monotonic_now_ms(), first);
  // A gate without an injected clock must share its time base with monotonic_now_ms, or this
  // comparison would mean nothing.
  PollGate gate;
  EXPECT_GE(gate.now_ms(), first);
}

// Wakes are not remembered, so the waker keeps waking until the waiter is
// back.
bool wake_until_returned(const std::function<bool()>& wait, const std::function<void()>& waker) {
  std::atomic<bool> done{false};
  bool woke = false;
  std::thread waiter([&] {
    woke = wait();
    done = true;
  });
  while (!done) {
    waker();
    std::this_thread::sleep_for(milliseconds(2));
  }
  // The join comes before woke is read; that orders the waiter's write, so only done has to be
  // atomic.
  waiter.join();
  return woke;
}

TEST(PollGate, WakeEndsTheWaitEarlyAcrossThreads) {
  PollGate gate;
  gate.record(PollOutcome::Synced);  // not due for an hour
  const auto start = Clock::now();
  EXPECT_TRUE(wake_until_returned(
      [&] { return gate.sleep_until_due(PollPolicy(3600), std::chrono::hours(1)); },
      [&] { gate.wake(); }));
  // The bound is far below the hour, so it proves an early end without depending on how fast the
  // threads run.
  EXPECT_LT(Clock::now() - start, std::chrono::minutes(10));
}

// wait_for_wake takes no policy, so the true result comes from the wake in record() and not from a
// changed schedule.
TEST(PollGate, RecordWakesWaitersAcrossThreads) {
  PollGate gate;
  EXPECT_TRUE(wake_until_returned([&] { return gate.wait_for_wake(std::chrono::hours(1)); },
                                  [&] { gate.record(PollOutcome::Conflict); }));
}

// A due round does not shorten this wait, unlike sleep_until_due. False means the time ran out
// without a wake.
TEST(PollGate, WaitForWakeWaitsEvenWhenDue) {
  PollGate gate;
  ASSERT_TRUE(gate.due(PollPolicy(5)));
  const auto start = Clock::now();
  EXPECT_FALSE(gate.wait_for_wake(milliseconds(30)));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
}

// A poisoned gate reports no failures, nothing due and an endless time remaining, even though a
// failure was recorded before. A caller therefore waits instead of starting rounds in a tight
// loop.
TEST(PollGate, PoisonedLockReadsDefaultsAndStillWaits) {
  PollGate gate;
  gate.record(PollOutcome::Fatal);
  gate.poison();
  EXPECT_FALSE(gate.due(PollPolicy(5)));
  EXPECT_EQ(gate.failures(), 0u);
  EXPECT_EQ(gate.remaining_ms(PollPolicy(5)), kU64Max);

  // Records nothing, but the wait is still bounded by the maximum, not skipped.
  gate.record(PollOutcome::Fatal);
  const auto start = Clock::now();
  EXPECT_FALSE(gate.sleep_until_due(PollPolicy(5), milliseconds(30)));
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  // And a record still wakes the waiter.
  EXPECT_TRUE(wake_until_returned(
      [&] { return gate.sleep_until_due(PollPolicy(5), std::chrono::hours(1)); },
      [&] { gate.record(PollOutcome::Noop); }));
}

}  // namespace
}  // namespace tuq::client
