/*
 * Carries the result of one sync round and renders it as a short text or as JSON.
 */
#include "tuq/client/sync_report.hpp"

namespace tuq::client {

// Noop is not a failure to is_failure, so the reason is found only in the error text.
SyncReport SyncReport::not_started(std::string message) {
  SyncReport report;
  report.error = std::move(message);
  report.outcome = PollOutcome::Noop;
  return report;
}

std::string SyncReport::summary() const {
  // An error hides the counts, even when some records were moved before it.
  if (!error.empty()) return error;
  if (noop) return "没有变化";
  return "拉取 " + std::to_string(pulled) + " 条，推送 " + std::to_string(pushed) + " 条";
}

nlohmann::ordered_json SyncReport::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["pulled"] = pulled;
  j["pushed"] = pushed;
  j["conflicts"] = conflicts;
  j["noop"] = noop;
  j["cursor"] = cursor;
  j["error"] = error;
  j["at"] = at;
  // Written as a word, so readers do not depend on the enum's numbering.
  j["outcome"] = std::string(to_text(outcome));
  j["brought_back"] = brought_back;
  return j;
}

}  // namespace tuq::client
