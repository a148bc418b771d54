#pragma once
// SyncReport: the result of one synchronisation round, as the page sees it
// (the answer of sync_now and the payload of the event tuq://sync).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tuq/client/poll_outcome.hpp"

namespace tuq::client {

struct SyncReport {
  std::uint64_t pulled = 0;     // records received, also before a failure
  std::uint64_t pushed = 0;     // changes accepted, also before a failure
  std::uint64_t conflicts = 0;  // open conflicts in the store after the round
  bool noop = false;            // nothing had changed (false when the round failed)
  std::int64_t cursor = 0;      // the stored cursor after the round (0 when failed)
  std::string error;            // the round's error; empty when it succeeded
  std::int64_t at = 0;          // Unix ms when the round started
  PollOutcome outcome = PollOutcome::Noop;
  // Entries whose server copy was older than the one held here, queued again
  // on top of it so that the server gets the newer copy back.
  std::uint64_t brought_back = 0;
  // Not written out: the round failed on what it received, after every
  // change queued here had gone out.
  bool failed_after_push = false;
  // Not written out: a lock stopped the round (its error says so); the poll
  // schedule counts it as no round.
  bool stopped = false;

  // Whether the poll schedule counts the round as failed and backs off. A
  // round that failed after its push went through does not: its error is
  // reported every round, but the changes made here still reach the server
  // at the normal interval while a bad record stays on the server.
  bool backs_off() const { return is_failure(outcome) && !failed_after_push; }

  // The report of a round that could not start: the message, everything else
  // 0 and outcome noop.
  static SyncReport not_started(std::string message);

  // The error when there is one; else "没有变化" for a no-op; else
  // "拉取 {} 条，推送 {} 条".
  std::string summary() const;

  // {"pulled","pushed","conflicts","noop","cursor","error","at","outcome",
  // "brought_back"} in this order; error is always a string.
  nlohmann::ordered_json to_json() const;

  bool operator==(const SyncReport&) const = default;
};

}  // namespace tuq::client
