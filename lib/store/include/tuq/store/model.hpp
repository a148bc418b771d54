#pragma once
// The values the vault database hands out and takes in: the meta snapshot,
// the account binding, and the rows of records, outbox and conflicts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tuq::store {

// A sealed entry payload, stored and returned byte for byte.
using Blob = std::vector<std::uint8_t>;

// The state of a `records` row, stored as text in `sync_state`.
enum class SyncState {
  Synced,    // "synced": the row equals the server's copy
  Dirty,     // "dirty": a local change is not yet accepted by the server
  Conflict,  // "conflict": the server refused the local change
};

// "synced", "dirty" or "conflict".
std::string_view sync_state_text(SyncState state);

// "synced" and "conflict" read as themselves; any other text reads as Dirty.
SyncState parse_sync_state(std::string_view text);

// The account snapshot read from the meta table. Integers that are absent or
// not strictly decimal read as none (optional fields) or 0.
struct Meta {
  std::optional<std::string> server_url;
  std::optional<std::string> login_name;
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> device_id;
  std::optional<std::string> device_uuid;
  std::optional<std::string> wrap_salt;
  std::optional<std::string> key_commit;
  std::optional<std::string> commit_tag;
  std::int64_t key_version = 0;
  std::optional<std::string> master_verifier;
  std::int64_t sync_cursor = 0;
  std::int64_t last_sync_at = 0;

  // Bound to an account: account id, wrap salt and key commit all present.
  bool is_bound() const {
    return account_id.has_value() && wrap_salt.has_value() && key_commit.has_value();
  }

  bool operator==(const Meta&) const = default;
};

// The argument of Store::save_account. It views the caller's texts without
// owning them: the caller keeps them alive for the length of the call.
struct AccountBinding {
  std::string_view server_url;
  std::string_view login_name;
  std::string_view wrap_salt;
  std::string_view key_commit;
  std::string_view commit_tag;
  std::int64_t account_id = 0;
  std::int64_t device_id = 0;
  std::int64_t key_version = 0;
};

// Where a walk over the listing order (updated_at descending, then uuid
// ascending) stopped: the last record it saw.
struct ListingPosition {
  std::int64_t updated_at = 0;
  std::string record_uuid;

  bool operator==(const ListingPosition&) const = default;
};

// One record: a `records` row as stored (Store::get_record), or an effective
// record (Store::list_records): the row overlaid with its pending change,
// where a change without a synced row has version 0 and state Dirty.
struct LocalRecord {
  std::string record_uuid;
  std::string kind;
  Blob payload_blob;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;  // Unix ms
  bool deleted = false;
  SyncState sync_state = SyncState::Dirty;
  std::string search_text;
  std::string local_hash;  // content_hash(payload_blob)

  bool operator==(const LocalRecord&) const = default;
};

// One pending local change: an `outbox` row.
struct OutboxEntry {
  std::int64_t id = 0;  // push order
  std::string record_uuid;
  std::string kind;
  Blob payload_blob;
  std::int64_t base_version = 0;  // the server version the change is based on
  std::int64_t updated_at = 0;    // Unix ms
  bool deleted = false;
  std::string search_text;
  std::string local_hash;
  std::int64_t created_at = 0;  // Unix ms of the latest staging

  bool operator==(const OutboxEntry&) const = default;
};

// One `conflicts` row: both sides of a refused change.
struct ConflictRecord {
  std::string record_uuid;
  Blob local_payload;
  std::string local_kind;
  Blob server_payload;
  std::string server_kind;
  std::int64_t server_version = 0;
  std::int64_t server_updated_at = 0;
  bool server_deleted = false;
  std::int64_t detected_at = 0;
  // Whether the refused local change was a deletion; keeping the local side
  // must keep it a deletion.
  bool local_deleted = false;

  bool operator==(const ConflictRecord&) const = default;
};

// A local change for Store::stage_change.
struct RecordPatch {
  std::string record_uuid;
  std::string kind;
  Blob payload_blob;  // sealed payload
  std::string search_text;
  bool deleted = false;
  std::optional<std::int64_t> updated_at;  // none: now

  bool operator==(const RecordPatch&) const = default;
};

// A server copy for Store::apply_remote.
struct RemoteRecord {
  std::string record_uuid;
  std::string kind;
  Blob payload_blob;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  bool deleted = false;
  std::string search_text;

  bool operator==(const RemoteRecord&) const = default;
};

// The search text stored for a record whose payload gives none (a deletion's
// wiped payload, an entry with nothing searchable): an empty search text
// means "still owed" to the index rebuild, and such a record would be opened
// again at every round. A line feed alone is what no search text is (blank
// parts are dropped), what no trimmed keyword can find, and what a listing
// reads as no title.
inline constexpr std::string_view kIndexedWithoutText = "\n";

// The text to store for a record just opened: its search text, or the
// marker above when it has none, so that it is never owed again.
inline std::string indexed_search_text(std::string text) {
  if (text.empty()) return std::string(kIndexedWithoutText);
  return text;
}

}  // namespace tuq::store
