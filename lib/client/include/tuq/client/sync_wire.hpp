#pragma once
// JSON of the three sync endpoints and the mapping of a server error onto
// SyncError. Read strictly like every answer: listed keys required unless
// said otherwise, unknown keys ignored, integers within signed 64 bits.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuq/base/json.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/store/sync_dto.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::client {

// The body of a 409 push answer. Both keys optional: any object whose
// `conflicts` and `serverSeq`, where present, have the right types reads as
// one, an error body included.
struct ConflictBody {
  std::vector<store::sync::Conflict> conflicts;  // empty when missing
  std::int64_t server_seq = 0;                   // 0 when missing
};

// HttpError → SyncError: transport is retryable, decode fatal, statuses by
// their meaning (401/403 unauthorized, 409 "conflict", 429 and 5xx retryable).
store::sync::SyncError sync_error_from(const HttpError& e);

namespace wire {

// {"baseVersion","deleted","kind","payload","recordUuid","updatedAt"}
nlohmann::json record_change_json(const store::sync::RecordChange& change);
// {"limit","since"}
nlohmann::json pull_body(std::int64_t since, std::uint32_t limit);
// {"changes":[…]} in the order given.
nlohmann::json push_body(const std::vector<store::sync::RecordChange>& changes);

json::ReadResult<store::sync::ServerRecord> read_server_record(const nlohmann::json& v);
json::ReadResult<store::sync::StateResponse> read_state_response(const nlohmann::json& v);
json::ReadResult<store::sync::PullResponse> read_pull_response(const nlohmann::json& v);
// The same, taking each payload out of `v` instead of copying it: a page
// holds up to a few hundred megabytes of them, and the tree and a copy at
// once would hold the page twice over. What `v` is left with is only read
// for the errors, which are the same as read_pull_response's.
json::ReadResult<store::sync::PullResponse> take_pull_response(nlohmann::json& v);
json::ReadResult<store::sync::Conflict> read_conflict(const nlohmann::json& v);
json::ReadResult<store::sync::PushResponse> read_push_response(const nlohmann::json& v);
json::ReadResult<ConflictBody> read_conflict_body(const nlohmann::json& v);

}  // namespace wire
}  // namespace tuq::client
