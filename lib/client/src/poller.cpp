#include "tuq/client/poller.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "tuq/base/diag.hpp"
#include "tuq/store/model.hpp"

namespace tuq::client::poller {
namespace {

enum class Next {
  WaitUntilDue,    // sleep on the gate until the next round is due
  WaitBlocked,     // a due round could not run: wait for a setter
  WaitForListing,  // a due round waits for the page's first listing
};

// While a round waits for the first listing it looks again this often, so
// that a wake it missed (one sent before it began to wait) costs no more.
constexpr std::chrono::milliseconds kListingLook{100};

bool stopped(const Timing& timing) {
  return timing.stop != nullptr && timing.stop->load();
}

void emit(const EventSink& sink, const SyncReport& report) {
  std::string failure;
  try {
    auto sent = sink ? sink(report) : Result<void, std::string>();
    if (sent.ok()) return;
    failure = sent.error();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown";
  }
  diag::line("[tuq] 发同步事件失败：" + failure);
}

// Bound to an account: read under the store lock alone.
bool is_bound(AppState& state) {
  auto guard = state.store();
  if (!guard.ok()) return false;
  auto meta = (*guard)->meta();
  return meta.ok() && meta->is_bound();
}

// One look: maybe a round, then which wait follows.
Next look(AppState& state, const EventSink& sink, PollPolicy& policy) {
  policy = state.poll_policy().value_or(PollPolicy(5));
  if (policy.is_off()) return Next::WaitUntilDue;

  // One lock at a time, each released before the next.
  if (!state.online_allowed() || !state.is_server_authenticated() || !is_bound(state)) {
    return Next::WaitBlocked;
  }
  auto current = state.poll_policy();
  if (!current.ok()) return Next::WaitBlocked;
  if (!state.poll_gate().due(*current)) return Next::WaitUntilDue;
  if (state.first_listing_pending().count() > 0) return Next::WaitForListing;

  // The same round as sync_now: client, engine, rebuild of owed texts, and
  // the outcome recorded in the gate, all under the round lock.
  auto report = state.sync_once();
  if (!report.ok()) {
    // The round did not start (or its store failed afterwards): the page
    // still hears of it, and nothing is recorded, so the round stays due.
    emit(sink, SyncReport::not_started(report.error().message()));
    return Next::WaitBlocked;
  }
  emit(sink, *report);
  return Next::WaitUntilDue;
}

}  // namespace

void run(AppState& state, const EventSink& sink, const Timing& timing) {
  std::this_thread::sleep_for(timing.initial_sleep);
  while (!stopped(timing)) {
    PollPolicy policy(5);
    Next next = Next::WaitBlocked;
    try {
      next = look(state, sink, policy);
    } catch (const std::exception& e) {
      diag::line(std::string("[tuq] 轮询出错：") + e.what());
    } catch (...) {
      diag::line("[tuq] 轮询出错");
    }
    if (stopped(timing)) break;
    try {
      if (next == Next::WaitUntilDue) {
        (void)state.poll_gate().sleep_until_due(policy, timing.max_wait);
      } else if (next == Next::WaitForListing) {
        (void)state.poll_gate().wait_for_wake(
            std::min(kListingLook, state.first_listing_pending()));
      } else {
        (void)state.poll_gate().wait_for_wake(timing.blocked_wait);
      }
    } catch (...) {
      // A failed wait must not turn into a spin.
      std::this_thread::sleep_for(timing.blocked_wait);
    }
  }
}

CommandResult<std::thread> start(std::shared_ptr<AppState> state, EventSink sink, Timing timing) {
  try {
    std::thread thread([state = std::move(state), sink = std::move(sink), timing] {
      pthread_setname_np(pthread_self(), "tuq-poll");
      run(*state, sink, timing);
    });
    return thread;
  } catch (const std::system_error&) {
    return fail(CommandError("起不了轮询线程"));
  }
}

CommandResult<void> spawn(std::shared_ptr<AppState> state, EventSink sink) {
  TUQ_TRY(std::thread thread, start(std::move(state), std::move(sink)));
  thread.detach();
  return {};
}

}  // namespace tuq::client::poller
