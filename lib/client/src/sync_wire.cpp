/*
 * Carries sync data between the store's types and JSON, and turns HTTP failures into sync errors.
 * Outgoing changes become request bodies. Replies are read field by field and lists element by
 * element, and the first failed read ends the whole one, so a caller gets a full response or an
 * error. The single-item readers are shared: pulled records and the server side of a conflict go
 * through one reader, and so do the conflicts of a push reply and of a conflict body.
 */
#include "tuq/client/sync_wire.hpp"

#include <string>

namespace tuq::client {

using store::sync::SyncError;
using Json = nlohmann::json;

SyncError sync_error_from(const HttpError& e) {
  // Transport and Decode are settled before the status code is read, because only a Status failure
  // goes on to the switch below.
  switch (e.kind()) {
    case HttpError::Kind::Transport:
      return SyncError::retryable(e.message());
    case HttpError::Kind::Decode:
      return SyncError::fatal(e.message());
    case HttpError::Kind::Status:
      break;
  }
  const auto status = e.status_code();
  switch (status) {
    case 400:
    case 404:
    case 413:
    case 422:
      return SyncError::fatal(e.error() + "：" + e.message());
    case 401:
    case 403:
      return SyncError::unauthorized();
    case 409:
      // A 409 has two meanings, told apart by the error name. "conflict" gives a conflict error
      // whose list is left empty here; another name is reported as a library identity mismatch and
      // is fatal.
      if (e.error() == "conflict") return SyncError::conflict({});
      return SyncError::fatal("库身份对不上（" + e.error() + "）：" + e.message());
    case 429:
      return SyncError::retryable("请求太频繁：" + e.message());
    default:
      break;
  }
  // Among the statuses not listed above, 500 and up may be retried: 503 is retryable, while 302 or
  // 418 falls through to the fatal return.
  if (status >= 500) {
    return SyncError::retryable("服务端错误 " + std::to_string(status) + "：" + e.message());
  }
  return SyncError::fatal("未预期的状态码 " + std::to_string(status) + "（" + e.error() + "）：" +
                          e.message());
}

namespace wire {

using tuq::json::ObjectReader;
using tuq::json::ReadResult;

Json record_change_json(const store::sync::RecordChange& c) {
  Json j = Json::object();
  j["recordUuid"] = c.record_uuid;
  j["kind"] = c.kind;
  j["payload"] = c.payload;
  j["baseVersion"] = c.base_version;
  j["updatedAt"] = c.updated_at;
  j["deleted"] = c.deleted;
  return j;
}

Json pull_body(std::int64_t since, std::uint32_t limit) {
  Json j = Json::object();
  j["since"] = since;
  j["limit"] = limit;
  return j;
}

Json push_body(const std::vector<store::sync::RecordChange>& changes) {
  Json list = Json::array();
  for (const auto& c : changes)
    list.push_back(record_change_json(c));
  Json j = Json::object();
  j["changes"] = std::move(list);
  return j;
}

namespace {

// Reads every element of a JSON list with `read`.
template <class T, class F>
ReadResult<std::vector<T>> read_list(const Json& list, F read) {
  std::vector<T> out;
  out.reserve(list.size());
  // A bad element fails the whole list, so a shortened one never gets out. On success the output
  // keeps the input's length and order, which take_pull_response needs to match payloads by index.
  for (const auto& item : list) {
    TUQ_TRY(T value, read(item));
    out.push_back(std::move(value));
  }
  return out;
}

ReadResult<std::vector<store::sync::Conflict>> read_conflicts(const Json& list) {
  return read_list<store::sync::Conflict>(list, read_conflict);
}

}  // namespace

ReadResult<store::sync::ServerRecord> read_server_record(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  store::sync::ServerRecord r;
  TUQ_TRY(r.record_uuid, o.string("recordUuid"));
  TUQ_TRY(r.kind, o.string("kind"));
  TUQ_TRY(r.payload, o.string("payload"));
  TUQ_TRY(r.version, o.i64("version"));
  TUQ_TRY(r.updated_at, o.i64("updatedAt"));
  TUQ_TRY(r.deleted, o.boolean("deleted"));
  TUQ_TRY(r.server_seq, o.i64("serverSeq"));
  return r;
}

ReadResult<store::sync::StateResponse> read_state_response(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  store::sync::StateResponse r;
  TUQ_TRY(r.server_seq, o.i64("serverSeq"));
  TUQ_TRY(r.server_time, o.i64("serverTime"));
  TUQ_TRY(r.live_records, o.i64("liveRecords"));
  return r;
}

ReadResult<store::sync::PullResponse> read_pull_response(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  store::sync::PullResponse r;
  TUQ_TRY(const Json* records, o.array("records"));
  TUQ_TRY(r.records, read_list<store::sync::ServerRecord>(*records, read_server_record));
  TUQ_TRY(r.has_more, o.boolean("hasMore"));
  TUQ_TRY(r.next_since, o.i64("nextSince"));
  TUQ_TRY(r.server_seq, o.i64("serverSeq"));
  return r;
}

ReadResult<store::sync::PullResponse> take_pull_response(Json& v) {
  // Payloads are moved out of v first, because a reader that takes a const Json has to copy them.
  // Each leaves an empty string behind, so read_pull_response still finds a string field. This
  // alters v even when the read then fails.
  std::vector<std::string> payloads;
  if (v.is_object()) {
    auto records = v.find("records");
    if (records != v.end() && records->is_array()) {
      payloads.resize(records->size());
      for (std::size_t i = 0; i < records->size(); ++i) {
        Json& item = (*records)[i];
        if (!item.is_object()) continue;
        auto payload = item.find("payload");
        // Left in place unless it is a string: the reader then names it.
        if (payload == item.end() || !payload->is_string()) continue;
        payloads[i] = std::move(payload->get_ref<std::string&>());
        *payload = std::string();
      }
    }
  }
  TUQ_TRY(store::sync::PullResponse page, read_pull_response(v));
  // Index i means the same record on both sides, since read_list neither drops nor reorders:
  // payloads[2] goes back into records[2].
  for (std::size_t i = 0; i < page.records.size() && i < payloads.size(); ++i)
    page.records[i].payload = std::move(payloads[i]);
  return page;
}

ReadResult<store::sync::Conflict> read_conflict(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  store::sync::Conflict c;
  TUQ_TRY(c.record_uuid, o.string("recordUuid"));
  // A missing or null server is accepted and leaves c.server as constructed; any other value must
  // read as a full record.
  const Json* server = o.find("server");
  if (server != nullptr && !server->is_null()) {
    auto record = read_server_record(*server);
    // The inner error speaks of a field within the record, so the outer field name is added to
    // tell where that record sat.
    if (!record) return fail(tuq::json::ReadError{record.error().message + " (field `server`)"});
    c.server = std::move(*record);
  }
  return c;
}

ReadResult<store::sync::PushResponse> read_push_response(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  store::sync::PushResponse r;
  TUQ_TRY(const Json* applied, o.array("applied"));
  TUQ_TRY(r.applied, read_list<store::sync::AppliedRecord>(
                         *applied, [](const Json& item) -> ReadResult<store::sync::AppliedRecord> {
                           TUQ_TRY(auto a, ObjectReader::of(item));
                           store::sync::AppliedRecord rec;
                           TUQ_TRY(rec.record_uuid, a.string("recordUuid"));
                           TUQ_TRY(rec.version, a.i64("version"));
                           return rec;
                         }));
  TUQ_TRY(const Json* conflicts, o.array("conflicts"));
  TUQ_TRY(r.conflicts, read_conflicts(*conflicts));
  TUQ_TRY(r.server_seq, o.i64("serverSeq"));
  return r;
}

ReadResult<ConflictBody> read_conflict_body(const Json& v) {
  TUQ_TRY(auto o, ObjectReader::of(v));
  ConflictBody b;
  // Unlike a push reply, this body may lack either field, and b then keeps its default. A
  // conflicts value that is present is still checked: a string there is an error, not an empty
  // list.
  const Json* conflicts = o.find("conflicts");
  if (conflicts != nullptr) {
    if (!conflicts->is_array()) {
      return fail(tuq::json::ReadError{tuq::json::invalid_type(*conflicts, "a sequence").message +
                                       " (field `conflicts`)"});
    }
    TUQ_TRY(b.conflicts, read_conflicts(*conflicts));
  }
  if (o.has("serverSeq")) {
    TUQ_TRY(b.server_seq, o.i64("serverSeq"));
  }
  return b;
}

}  // namespace wire
}  // namespace tuq::client
