#pragma once
// The background poller: a thread named "tuq-poll" that runs a
// synchronisation round whenever polling is on, the online permission is
// granted, the session holds a token, the vault is bound and the poll gate
// says a round is due, and sends every report to the page through the event
// sink as tuq://sync.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tuq/base/result.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/client/sync_report.hpp"

namespace tuq::client {

// The event the reports go out as.
inline constexpr std::string_view kSyncEvent = "tuq://sync";

// Emits one report as tuq://sync to every window; an error carries the
// framework's text.
using EventSink = std::function<Result<void, std::string>(const SyncReport& report)>;

namespace poller {

struct Timing {
  // A plain sleep before the first look.
  std::chrono::milliseconds initial_sleep{1500};
  // The longest wait on the poll gate between two looks.
  std::chrono::milliseconds max_wait{std::chrono::seconds(30)};
  // The wait after a round that was due could not run (no permission, no
  // token, not bound, no client): woken early by the setters, never a spin.
  std::chrono::milliseconds blocked_wait{std::chrono::seconds(30)};
  // Ends the loop when set (tests; the product never stops the poller).
  const std::atomic<bool>* stop = nullptr;
};

// The poller's loop. Returns only when `timing.stop` is set. Catches every
// exception of a loop so that none ends the process.
void run(AppState& state, const EventSink& sink, const Timing& timing = {});

// Starts the loop on a thread named "tuq-poll" and hands it back joinable;
// fails with "起不了轮询线程" when the thread cannot be started.
CommandResult<std::thread> start(std::shared_ptr<AppState> state, EventSink sink,
                                 Timing timing = {});

// start(), with the thread left to run for the life of the process.
CommandResult<void> spawn(std::shared_ptr<AppState> state, EventSink sink);

}  // namespace poller
}  // namespace tuq::client
