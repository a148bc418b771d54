#pragma once
// PollOutcome: the outcome class of one synchronisation round. It drives the
// poll schedule's back-off and is written into every sync report.

#include <string_view>

namespace tuq::client {

enum class PollOutcome {
  Synced,        // "synced": the round ran to its end and filed no conflict
  Noop,          // "noop": nothing had changed, or the round did not start
  Conflict,      // "conflict": conflicts were filed, or the engine ended on one
  Unauthorized,  // "unauthorized": the server refused the token
  Retryable,     // "retryable": a passing failure (network, overload)
  Fatal,         // "fatal": any other failure, the store's included
};

// The JSON text: "synced", "noop", "conflict", "unauthorized", "retryable",
// "fatal".
std::string_view to_text(PollOutcome outcome);

// Unauthorized, Retryable and Fatal count as failures in the poll clock.
bool is_failure(PollOutcome outcome);

}  // namespace tuq::client
