#pragma once
// The messages of the three sync endpoints as plain values. The engine reads
// and fills them; the server client writes and reads their JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tuq::store::sync {

// One local change as pushed, built from an outbox row.
struct RecordChange {
  std::string record_uuid;
  std::string kind;
  std::string payload;  // sealed payload, standard base64 with padding
  std::int64_t base_version = 0;
  std::int64_t updated_at = 0;  // Unix ms
  bool deleted = false;

  bool operator==(const RecordChange&) const = default;
};

// One record as the server holds it.
struct ServerRecord {
  std::string record_uuid;
  std::string kind;
  std::string payload;  // sealed payload, standard base64 with padding
  std::int64_t version = 0;
  std::int64_t updated_at = 0;  // Unix ms
  bool deleted = false;
  std::int64_t server_seq = 0;

  bool operator==(const ServerRecord&) const = default;
};

// Answer of GET /v1/state.
struct StateResponse {
  std::int64_t server_seq = 0;
  std::int64_t server_time = 0;
  std::int64_t live_records = 0;

  bool operator==(const StateResponse&) const = default;
};

// Answer of a pull: the changes after `since`, in the server's order.
struct PullResponse {
  std::vector<ServerRecord> records;
  bool has_more = false;
  std::int64_t next_since = 0;  // the cursor to store and send next time
  std::int64_t server_seq = 0;

  bool operator==(const PullResponse&) const = default;
};

// One accepted change with the record's new server version.
struct AppliedRecord {
  std::string record_uuid;
  std::int64_t version = 0;

  bool operator==(const AppliedRecord&) const = default;
};

// One refused change; `server` is absent when the server sends no copy.
struct Conflict {
  std::string record_uuid;
  std::optional<ServerRecord> server;

  bool operator==(const Conflict&) const = default;
};

// The 2xx answer of a push.
struct PushResponse {
  std::vector<AppliedRecord> applied;
  std::vector<Conflict> conflicts;
  std::int64_t server_seq = 0;

  bool operator==(const PushResponse&) const = default;
};

}  // namespace tuq::store::sync
