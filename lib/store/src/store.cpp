#include "tuq/store/store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "tuq/base/hex.hpp"
#include "tuq/base/text.hpp"
#include "tuq/crypto/digest.hpp"
#include "tuq/crypto/random.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/meta_keys.hpp"
#include "tuq/store/sqlite.hpp"

namespace tuq::store {

using sqlite::Statement;

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The tables and indexes, each created only when missing, in this order.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS records (
  record_uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  payload_blob BLOB NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  sync_state TEXT NOT NULL,
  search_text TEXT NOT NULL DEFAULT '',
  local_hash TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_records_kind ON records(kind);
CREATE INDEX IF NOT EXISTS idx_records_state ON records(sync_state);
CREATE INDEX IF NOT EXISTS idx_records_updated ON records(updated_at);
-- Only the rows whose search text is still owed, in listing order: asking
-- whether anything is owed reads this, not the whole table, every round.
CREATE INDEX IF NOT EXISTS idx_records_owed ON records(updated_at, record_uuid)
  WHERE search_text = '';
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  record_uuid TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  payload_blob BLOB NOT NULL,
  base_version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  search_text TEXT NOT NULL DEFAULT '',
  local_hash TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS conflicts (
  record_uuid TEXT PRIMARY KEY,
  local_payload BLOB NOT NULL,
  local_kind TEXT NOT NULL,
  server_payload BLOB NOT NULL,
  server_kind TEXT NOT NULL,
  server_version INTEGER NOT NULL,
  server_updated_at INTEGER NOT NULL,
  server_deleted INTEGER NOT NULL DEFAULT 0,
  detected_at INTEGER NOT NULL,
  local_deleted INTEGER NOT NULL DEFAULT 0
);
-- The sealed copies of each entry this device held and gave up for another
-- (by the hashes of their sealed bytes): a copy served again that is named
-- here is older than what is held, whatever version it comes under.
CREATE TABLE IF NOT EXISTS replaced_copies (
  record_uuid TEXT NOT NULL,
  copy_hash TEXT NOT NULL,
  replaced_by_hash TEXT NOT NULL,
  PRIMARY KEY (record_uuid, copy_hash)
) WITHOUT ROWID;
)sql";

// Databases created before conflicts kept the local deletion flag.
constexpr const char* kProbeLocalDeleted = "SELECT local_deleted FROM conflicts LIMIT 0";
constexpr const char* kAddLocalDeleted =
    "ALTER TABLE conflicts ADD COLUMN local_deleted INTEGER NOT NULL DEFAULT 0";

constexpr const char* kBegin = "BEGIN DEFERRED";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kSavepoint = "SAVEPOINT tuq_op";
constexpr const char* kRelease = "RELEASE tuq_op";
constexpr const char* kRollbackTo = "ROLLBACK TO tuq_op; RELEASE tuq_op";

constexpr const char* kSelectRecord =
    "SELECT record_uuid, kind, payload_blob, version, updated_at, deleted, sync_state, "
    "search_text, local_hash FROM records WHERE record_uuid = ?1";

// The effective records, read as two ordered streams merged in listing
// order: the records rows without a pending change (read along
// idx_records_updated) and the outbox rows overlaid on their records row's
// version. The outbox is small; every uuid in it hides its records row.
// Filters apply to the effective columns; the keyword is matched on each
// row read (keyword_matches), which needs no lowered copy of every search
// text.
constexpr const char* kPendingUuids = "SELECT record_uuid FROM outbox ORDER BY record_uuid";
constexpr const char* kListSynced =
    "SELECT record_uuid, kind, payload_blob, version, updated_at, deleted, sync_state,"
    " search_text, local_hash FROM records"
    " WHERE (?1 <> 0 OR deleted = 0) AND (?2 IS NULL OR kind = ?2)"
    " ORDER BY updated_at DESC, record_uuid ASC";
constexpr const char* kListPending =
    "SELECT o.record_uuid, o.kind, o.payload_blob,"
    " COALESCE((SELECT r.version FROM records r WHERE r.record_uuid = o.record_uuid), 0),"
    " o.updated_at, o.deleted, 'dirty', o.search_text, o.local_hash FROM outbox o"
    " WHERE (?1 <> 0 OR o.deleted = 0) AND (?2 IS NULL OR o.kind = ?2)"
    " ORDER BY o.updated_at DESC, o.record_uuid ASC";

// The rebuild's rows by their keys (below): a records row by its rowid...
constexpr const char* kRecordByRowid =
    "SELECT record_uuid, kind, payload_blob, version, updated_at, deleted, sync_state,"
    " search_text, local_hash FROM records WHERE rowid = ?1";
// ...and an outbox row by its id, overlaid on its records row's version (0
// without one).
constexpr const char* kOutboxOverlayById =
    "SELECT o.record_uuid, o.kind, o.payload_blob,"
    " COALESCE((SELECT r.version FROM records r WHERE r.record_uuid = o.record_uuid), 0),"
    " o.updated_at, o.deleted, 'dirty', o.search_text, o.local_hash FROM outbox o"
    " WHERE o.id = ?1";

// The keys (source: 0 records, 1 outbox; rowid) of the effective records
// whose search text is empty, in listing order, from the top or after a
// position in it, a batch at a time, so that no sort holds a payload. A row
// without a payload (the server's deletion, kept when a conflict answer
// came without a copy) has nothing to open and is never owed.
#define TUQ_UNINDEXED_KEYS(after_records, after_outbox)                                        \
  "SELECT 0, r.rowid, r.updated_at, r.record_uuid FROM records r"                              \
  " WHERE r.search_text = '' AND length(r.payload_blob) > 0"                                   \
  " AND NOT EXISTS (SELECT 1 FROM outbox o WHERE o.record_uuid = r.record_uuid)" after_records \
  " UNION ALL"                                                                                 \
  " SELECT 1, o.id, o.updated_at, o.record_uuid FROM outbox o"                                 \
  " WHERE o.search_text = ''" after_outbox " ORDER BY 3 DESC, 4 ASC LIMIT ?1"
constexpr const char* kUnindexedFromTop = TUQ_UNINDEXED_KEYS("", "");
constexpr const char* kUnindexedAfter =
    TUQ_UNINDEXED_KEYS(" AND r.updated_at <= ?2 AND (r.updated_at < ?2 OR r.record_uuid > ?3)",
                       " AND o.updated_at <= ?2 AND (o.updated_at < ?2 OR o.record_uuid > ?3)");
#undef TUQ_UNINDEXED_KEYS

// Whether the uuid's effective record is live (1) or not (0: deleted or
// absent): what one write changes in the live count.
constexpr const char* kLiveOf =
    "SELECT COALESCE((SELECT deleted = 0 FROM outbox WHERE record_uuid = ?1),"
    " (SELECT deleted = 0 FROM records WHERE record_uuid = ?1), 0)";
// Changes when another connection commits to the file, so that a kept count
// is never trusted past a write it did not see.
constexpr const char* kDataVersion = "PRAGMA data_version";

constexpr const char* kLiveCount =
    "SELECT (SELECT COUNT(*) FROM records r WHERE r.deleted = 0 AND NOT EXISTS"
    " (SELECT 1 FROM outbox o WHERE o.record_uuid = r.record_uuid))"
    " + (SELECT COUNT(*) FROM outbox WHERE deleted = 0)";

// The uuids of kDirtyUuids, counted without building their union: every
// outbox row, and the dirty records rows that have none (an index range).
constexpr const char* kDirtyCount =
    "SELECT (SELECT COUNT(*) FROM outbox)"
    " + (SELECT COUNT(*) FROM records r WHERE r.sync_state = 'dirty' AND NOT EXISTS"
    " (SELECT 1 FROM outbox o WHERE o.record_uuid = r.record_uuid))";

constexpr const char* kDirtyUuids =
    "SELECT record_uuid FROM records WHERE sync_state = 'dirty'"
    " UNION SELECT record_uuid FROM outbox ORDER BY record_uuid";

constexpr const char* kGetMeta = "SELECT value FROM meta WHERE key = ?1";
constexpr const char* kAllMeta = "SELECT key, value FROM meta";
constexpr const char* kSetMeta =
    "INSERT INTO meta (key, value) VALUES (?1, ?2)"
    " ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteMeta = "DELETE FROM meta WHERE key = ?1";

// Keeps id and base_version of an existing row: an edit keeps its place in
// the push order and the version it was based on. (INSERT OR REPLACE would
// renumber the row.)
constexpr const char* kStageOutbox =
    "INSERT INTO outbox (record_uuid, kind, payload_blob, base_version, updated_at, deleted,"
    " search_text, local_hash, created_at)"
    " VALUES (?1, ?2, ?3, COALESCE((SELECT version FROM records WHERE record_uuid = ?1), 0),"
    " ?4, ?5, ?6, ?7, ?8)"
    " ON CONFLICT (record_uuid) DO UPDATE SET kind = excluded.kind,"
    " payload_blob = excluded.payload_blob, updated_at = excluded.updated_at,"
    " deleted = excluded.deleted, search_text = excluded.search_text,"
    " local_hash = excluded.local_hash, created_at = excluded.created_at";
constexpr const char* kMarkDirty =
    "UPDATE records SET sync_state = 'dirty' WHERE record_uuid = ?1 AND sync_state = 'synced'";

constexpr const char* kPendingChange =
    "SELECT id, record_uuid, kind, payload_blob, base_version, updated_at, deleted, search_text,"
    " local_hash, created_at FROM outbox WHERE record_uuid = ?1";
constexpr const char* kPendingChanges =
    "SELECT id, record_uuid, kind, payload_blob, base_version, updated_at, deleted, search_text,"
    " local_hash, created_at FROM outbox ORDER BY id ASC LIMIT ?1";
constexpr const char* kPendingCount = "SELECT COUNT(*) FROM outbox";
// Whether the uuid has a pending change, and whether its records row is live.
constexpr const char* kRemoteProbe =
    "SELECT EXISTS (SELECT 1 FROM outbox WHERE record_uuid = ?1),"
    " EXISTS (SELECT 1 FROM records WHERE record_uuid = ?1 AND deleted = 0)";
constexpr const char* kPendingHash = "SELECT local_hash FROM outbox WHERE record_uuid = ?1";
constexpr const char* kPendingDeleted = "SELECT deleted FROM outbox WHERE record_uuid = ?1";
constexpr const char* kDropPending = "DELETE FROM outbox WHERE record_uuid = ?1";
constexpr const char* kSetBaseVersion =
    "UPDATE outbox SET base_version = ?2 WHERE record_uuid = ?1";

constexpr const char* kSetRecordSearch =
    "UPDATE records SET search_text = ?2 WHERE record_uuid = ?1 AND search_text IS NOT ?2";
constexpr const char* kSetOutboxSearch =
    "UPDATE outbox SET search_text = ?2 WHERE record_uuid = ?1 AND search_text IS NOT ?2";
constexpr const char* kSetSyncState = "UPDATE records SET sync_state = ?2 WHERE record_uuid = ?1";

constexpr const char* kApplyRemote =
    "INSERT OR REPLACE INTO records (record_uuid, kind, payload_blob, version, updated_at,"
    " deleted, sync_state, search_text, local_hash)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced', ?7, ?8)";
constexpr const char* kPromotePending =
    "INSERT OR REPLACE INTO records (record_uuid, kind, payload_blob, version, updated_at,"
    " deleted, sync_state, search_text, local_hash)"
    " SELECT record_uuid, kind, payload_blob, ?2, updated_at, deleted, 'synced', search_text,"
    " local_hash FROM outbox WHERE record_uuid = ?1";

constexpr const char* kInsertConflict =
    "INSERT OR REPLACE INTO conflicts (record_uuid, local_payload, local_kind, server_payload,"
    " server_kind, server_version, server_updated_at, server_deleted, detected_at, local_deleted)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kSetConflictServer =
    "UPDATE conflicts SET server_payload = ?2, server_kind = ?3, server_version = ?4,"
    " server_updated_at = ?5, server_deleted = ?6 WHERE record_uuid = ?1";
// While the entry is in conflict its list row shows this device's filed
// copy, so its records row is searched by that copy's text: the pending
// change's, unless the change is a deletion (the row then shows the records
// copy) or was never indexed.
constexpr const char* kMarkConflict =
    "UPDATE records SET sync_state = 'conflict', search_text = COALESCE((SELECT o.search_text"
    " FROM outbox o WHERE o.record_uuid = ?1 AND o.deleted = 0 AND o.search_text <> ''),"
    " search_text) WHERE record_uuid = ?1";
// An entry never synced here has no records row for the list to mark, so a
// conflict filed on it stands one in for as long as it is open: this
// device's filed copy (the list and the editor show it) under no version,
// else, when that copy is a deletion, the server's copy the person can
// still keep. Sync holds it for no copy of the server's.
constexpr const char* kStandInMine =
    "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at, deleted,"
    " sync_state, search_text, local_hash)"
    " SELECT record_uuid, kind, payload_blob, 0, updated_at, 0, 'conflict', search_text,"
    " local_hash FROM outbox WHERE record_uuid = ?1 AND deleted = 0"
    " AND NOT EXISTS (SELECT 1 FROM records WHERE record_uuid = ?1)";
constexpr const char* kStandInServer =
    "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at, deleted,"
    " sync_state, search_text, local_hash)"
    " SELECT record_uuid, server_kind, server_payload, 0, server_updated_at, server_deleted,"
    " 'conflict', '', ?2 FROM conflicts WHERE record_uuid = ?1 AND length(server_payload) > 0"
    " AND NOT EXISTS (SELECT 1 FROM records WHERE record_uuid = ?1)";
constexpr const char* kDropStandIn =
    "DELETE FROM records WHERE record_uuid = ?1 AND sync_state = 'conflict' AND version = 0";
constexpr const char* kGetConflict =
    "SELECT record_uuid, local_payload, local_kind, server_payload, server_kind, server_version,"
    " server_updated_at, server_deleted, detected_at, local_deleted FROM conflicts"
    " WHERE record_uuid = ?1";
constexpr const char* kListConflicts =
    "SELECT record_uuid, local_payload, local_kind, server_payload, server_kind, server_version,"
    " server_updated_at, server_deleted, detected_at, local_deleted FROM conflicts"
    " ORDER BY detected_at ASC, record_uuid ASC";
constexpr const char* kConflictCount = "SELECT COUNT(*) FROM conflicts";
// How far the server-held live count (the records rows not deleted, an open
// conflict's server copy standing for its row) stands from the effective one
// (kLiveCount), which the store keeps as it writes: the two part only on the
// entries with a change queued or a conflict open, so only those are read,
// each by its key.
constexpr const char* kServerLiveApart =
    "SELECT COALESCE(SUM(held_live - effective_live), 0) FROM"
    " (SELECT CASE WHEN c.record_uuid IS NOT NULL"
    "   THEN c.server_deleted = 0 AND length(c.server_payload) > 0"
    "   ELSE COALESCE(r.deleted = 0, 0) END AS held_live,"
    "  CASE WHEN o.record_uuid IS NOT NULL THEN o.deleted = 0"
    "   ELSE COALESCE(r.deleted = 0, 0) END AS effective_live"
    "  FROM (SELECT record_uuid FROM outbox UNION SELECT record_uuid FROM conflicts) u"
    "  LEFT JOIN outbox o ON o.record_uuid = u.record_uuid"
    "  LEFT JOIN records r ON r.record_uuid = u.record_uuid"
    "  LEFT JOIN conflicts c ON c.record_uuid = u.record_uuid)";
constexpr const char* kClearConflict = "DELETE FROM conflicts WHERE record_uuid = ?1";
// How far the queued changes may have moved the server's live count past
// the copies held here: an entry with a change queued may stand there as the
// copy held here or as any this device pushed since without the answer
// arriving (or, given back as new, not at all), live or not. One held live
// may count one fewer there, one held gone or not at all one more; a
// conflict's server side stands for its row, as in kServerLiveApart.
constexpr const char* kQueuedLiveSwing =
    "SELECT COALESCE(SUM(held_live), 0), COALESCE(SUM(1 - held_live), 0) FROM"
    " (SELECT CASE WHEN c.record_uuid IS NOT NULL"
    "   THEN c.server_deleted = 0 AND length(c.server_payload) > 0"
    "   ELSE r.record_uuid IS NOT NULL AND r.deleted = 0 END AS held_live"
    "  FROM outbox o LEFT JOIN records r ON r.record_uuid = o.record_uuid"
    "  LEFT JOIN conflicts c ON c.record_uuid = o.record_uuid)";

constexpr const char* kRekeyReadRecords = "SELECT record_uuid, payload_blob FROM records";
constexpr const char* kRekeyReadOutbox = "SELECT record_uuid, payload_blob FROM outbox";
constexpr const char* kRekeyReadConflicts =
    "SELECT record_uuid, local_payload, server_payload FROM conflicts";
constexpr const char* kRekeyRecord =
    "UPDATE records SET payload_blob = ?2, local_hash = ?3 WHERE record_uuid = ?1";
constexpr const char* kRekeyOutbox =
    "UPDATE outbox SET payload_blob = ?2, local_hash = ?3 WHERE record_uuid = ?1";
constexpr const char* kRekeyConflictLocal =
    "UPDATE conflicts SET local_payload = ?2 WHERE record_uuid = ?1";
constexpr const char* kRekeyConflictServer =
    "UPDATE conflicts SET server_payload = ?2 WHERE record_uuid = ?1";

constexpr const char* kResetOutbox = "DELETE FROM outbox";
constexpr const char* kResetConflicts = "DELETE FROM conflicts";
// The rows that stood in for entries never synced go with their conflicts.
constexpr const char* kResetStandIns =
    "DELETE FROM records WHERE sync_state = 'conflict' AND version = 0";
constexpr const char* kResetReplaced = "DELETE FROM replaced_copies";

// A copy without sealed bytes (a deletion kept from a conflict answer that
// came without a copy) names no copy, so it is never noted.
constexpr const char* kNoteReplaced =
    "INSERT INTO replaced_copies (record_uuid, copy_hash, replaced_by_hash) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (record_uuid, copy_hash) DO UPDATE SET replaced_by_hash = "
    "excluded.replaced_by_hash";
// A copy held again is no longer one this device gave up.
constexpr const char* kHeldAgain =
    "DELETE FROM replaced_copies WHERE record_uuid = ?1 AND copy_hash = ?2";
constexpr const char* kWasReplaced =
    "SELECT EXISTS (SELECT 1 FROM replaced_copies WHERE record_uuid = ?1 AND copy_hash = ?2)";
constexpr const char* kReplacedBy =
    "SELECT EXISTS (SELECT 1 FROM replaced_copies WHERE record_uuid = ?1 AND copy_hash = ?2"
    " AND replaced_by_hash = ?3)";
// The copy a write to the uuid gives up: its queued change, else its
// records row (each only when it holds sealed bytes).
constexpr const char* kCurrentHash =
    "SELECT COALESCE((SELECT local_hash FROM outbox WHERE record_uuid = ?1"
    " AND length(payload_blob) > 0),"
    " (SELECT local_hash FROM records WHERE record_uuid = ?1 AND length(payload_blob) > 0), '')";
constexpr const char* kRecordHash =
    "SELECT COALESCE((SELECT local_hash FROM records WHERE record_uuid = ?1"
    " AND length(payload_blob) > 0), '')";

// "DELETE FROM meta WHERE key IN (?1, ?2, …)", one parameter for each key
// that an account reset clears (bound by reset_account_sync in table order).
const char* reset_meta_sql() {
  static const std::string sql = [] {
    std::string text = "DELETE FROM meta WHERE key IN (";
    int n = 0;
    for (const MetaKey& key : meta_key::kAll) {
      if (!key.cleared_by_account_reset) continue;
      if (n > 0) text += ", ";
      text += "?" + std::to_string(++n);
    }
    return text + ")";
  }();
  return sql.c_str();
}

// ---- binding helpers ----

using Bound = Result<void, StoreError>;

Bound bind_one(Statement& s, int i, std::string_view v) {
  return s.bind_text(i, v);
}
Bound bind_one(Statement& s, int i, const std::string& v) {
  return s.bind_text(i, v);
}
Bound bind_one(Statement& s, int i, std::span<const std::uint8_t> v) {
  return s.bind_blob(i, v);
}
Bound bind_one(Statement& s, int i, const Blob& v) {
  return s.bind_blob(i, v);
}
Bound bind_one(Statement& s, int i, std::int64_t v) {
  return s.bind_int64(i, v);
}
Bound bind_one(Statement& s, int i, bool v) {
  return s.bind_bool(i, v);
}
Bound bind_one(Statement& s, int i, std::optional<std::string_view> v) {
  return s.bind_optional_text(i, v);
}

// Binds the arguments to parameters 1, 2, ... in order (pass texts as
// std::string_view: a bare string literal would bind as bool); stops at the first
// failure.
template <class... Args>
Bound bind_args(Statement& s, const Args&... args) {
  Bound result;
  int index = 0;
  ((result.ok() ? (result = bind_one(s, ++index, args), 0) : 0), ...);
  return result;
}

// A record row (its columns in the order of kSelectRecord), copied.
LocalRecord read_record(const Statement& s) {
  return detail::row_view(s).to_record();
}

OutboxEntry read_outbox(const Statement& s) {
  OutboxEntry e;
  e.id = s.column_int64(0);
  e.record_uuid = s.column_text(1);
  e.kind = s.column_text(2);
  e.payload_blob = s.column_blob(3);
  e.base_version = s.column_int64(4);
  e.updated_at = s.column_int64(5);
  e.deleted = s.column_bool(6);
  e.search_text = s.column_text(7);
  e.local_hash = s.column_text(8);
  e.created_at = s.column_int64(9);
  return e;
}

ConflictRecord read_conflict(const Statement& s) {
  ConflictRecord c;
  c.record_uuid = s.column_text(0);
  c.local_payload = s.column_blob(1);
  c.local_kind = s.column_text(2);
  c.server_payload = s.column_blob(3);
  c.server_kind = s.column_text(4);
  c.server_version = s.column_int64(5);
  c.server_updated_at = s.column_int64(6);
  c.server_deleted = s.column_bool(7);
  c.detected_at = s.column_int64(8);
  c.local_deleted = s.column_bool(9);
  return c;
}

// The first row the statement yields, read by `read`; none when it yields
// nothing.
template <class Read>
auto optional_row(Statement& s, Read read)
    -> Result<std::optional<std::invoke_result_t<Read, const Statement&>>, StoreError> {
  using Row = std::invoke_result_t<Read, const Statement&>;
  TUQ_TRY(const bool row, s.step());
  if (!row) return std::optional<Row>{};
  return std::optional<Row>{read(s)};
}

// Every row the statement yields, each read by `read`.
template <class Read>
auto all_rows(Statement& s, Read read)
    -> Result<std::vector<std::invoke_result_t<Read, const Statement&>>, StoreError> {
  std::vector<std::invoke_result_t<Read, const Statement&>> out;
  for (;;) {
    TUQ_TRY(const bool row, s.step());
    if (!row) break;
    out.push_back(read(s));
  }
  return out;
}

std::string_view column_view(const Statement& s, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), index));
  const int size = sqlite3_column_bytes(s.get(), index);
  if (text == nullptr || size <= 0) return {};
  return {text, static_cast<std::size_t>(size)};
}

// Listing order: updated_at descending, then uuid ascending (byte order, as
// SQLite's BINARY collation compares).
bool lists_before(std::int64_t a_updated, std::string_view a_uuid, std::int64_t b_updated,
                  std::string_view b_uuid) {
  if (a_updated != b_updated) return a_updated > b_updated;
  return a_uuid < b_uuid;
}

}  // namespace

std::string content_hash(std::span<const std::uint8_t> bytes) {
  return hex::encode(crypto::sha256(bytes));
}

namespace detail {

RecordView row_view(const Statement& row) {
  RecordView v;
  v.record_uuid = column_view(row, 0);
  v.kind = column_view(row, 1);
  v.version = row.column_int64(3);
  v.updated_at = row.column_int64(4);
  v.deleted = row.column_bool(5);
  v.sync_state = parse_sync_state(column_view(row, 6));
  v.search_text = column_view(row, 7);
  v.local_hash = column_view(row, 8);
  v.statement_ = &row;
  return v;
}

RecordView record_view(const LocalRecord& record) {
  RecordView v;
  v.record_uuid = record.record_uuid;
  v.kind = record.kind;
  v.version = record.version;
  v.updated_at = record.updated_at;
  v.deleted = record.deleted;
  v.sync_state = record.sync_state;
  v.search_text = record.search_text;
  v.local_hash = record.local_hash;
  v.read_payload_ = record.payload_blob;
  return v;
}

}  // namespace detail

std::span<const std::uint8_t> RecordView::payload() const {
  if (statement_ == nullptr) return read_payload_;
  // Every statement that reads a record reads payload_blob third.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_->get(), 2));
  const int size = sqlite3_column_bytes(statement_->get(), 2);
  // A zero-length blob comes back as a null pointer.
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<std::size_t>(size)};
}

LocalRecord RecordView::to_record() const {
  LocalRecord r;
  r.record_uuid = record_uuid;
  r.kind = kind;
  const std::span<const std::uint8_t> sealed = payload();
  r.payload_blob.assign(sealed.begin(), sealed.end());
  r.version = version;
  r.updated_at = updated_at;
  r.deleted = deleted;
  r.sync_state = sync_state;
  r.search_text = search_text;
  r.local_hash = local_hash;
  return r;
}

// ---- connection state and transaction discipline ----

namespace detail {

struct StoreState {
  sqlite::Connection conn;
  // Prepared once per statement text; destroyed before the connection.
  std::unordered_map<const char*, Statement> cache;
  // Open transaction levels: 1 is the BEGIN, deeper levels are savepoints.
  int depth = 0;
  // The error that ended an open transaction from inside SQLite; reported by
  // every operation until the transaction scope ends.
  std::optional<StoreError> ended_by;

  // The live count as committed, kept current by this connection's own
  // writes so that asking for it needs no pass over the records; none until
  // it is counted, and again after anything it cannot follow (a rollback, a
  // failed write, a commit by another connection). `live_levels` holds the
  // change made inside each open transaction level, folded into the level
  // below (or the count) when that level commits.
  std::optional<std::int64_t> live;
  std::vector<std::int64_t> live_levels;
  std::int64_t live_data_version = 0;

  // Tells this connection's stamps from those of any other Store of the
  // process, even one opened later at the same address.
  const std::uint64_t serial = next_serial();

  // The server-held live count with the stamp it was counted at: a round
  // that finds nothing new writes only meta, so it asks again at the same
  // stamp and reads no records.
  std::optional<std::pair<ChangeStamp, std::int64_t>> server_live;

  // Rows of meta this connection changed, as SQLite's update hook reports
  // them: the stamp leaves them out, since no listing reads meta and every
  // page of a pull writes the cursor there.
  std::int64_t meta_changes = 0;

  explicit StoreState(sqlite::Connection c) : conn(std::move(c)) {
    sqlite3_update_hook(conn.get(), &StoreState::on_row_change, this);
  }
  ~StoreState() { sqlite3_update_hook(conn.get(), nullptr, nullptr); }
  StoreState(const StoreState&) = delete;
  StoreState& operator=(const StoreState&) = delete;

  static void on_row_change(void* self, int, const char* database, const char* table,
                            sqlite3_int64) {
    if (std::strcmp(database, "main") == 0 && std::strcmp(table, "meta") == 0) {
      ++static_cast<StoreState*>(self)->meta_changes;
    }
  }

  // Every row this connection's statements changed but meta's. SQLite
  // counts rows that its hook does not report (a table emptied in one
  // statement, tables of its own), so anything it cannot tell apart moves
  // the stamp: a stamp may move for nothing, never stand still for a change.
  std::int64_t listed_changes() const { return sqlite3_total_changes64(conn.get()) - meta_changes; }

  static std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }

  Result<std::int64_t, StoreError> data_version() {
    TUQ_TRY(Statement* const s, stmt(kDataVersion));
    sqlite::ResetGuard reset(*s);
    TUQ_TRY(const bool row, s->step());
    return row ? s->column_int64(0) : 0;
  }

  void note_live_change(std::int64_t delta) {
    if (delta == 0) return;
    if (!live_levels.empty()) {
      live_levels.back() += delta;
    } else if (live) {
      *live += delta;
    }
  }
  void forget_live() { live.reset(); }

  // True when a transaction scope is open but SQLite has already rolled it
  // back; running on would commit statement by statement.
  bool transaction_lost() const { return depth > 0 && conn.autocommit(); }

  StoreError lost_error() const {
    return ended_by.value_or(
        StoreError::sqlite(SQLITE_ABORT_ROLLBACK, sqlite3_errstr(SQLITE_ABORT_ROLLBACK)));
  }

  Result<Statement*, StoreError> stmt(const char* sql) {
    if (transaction_lost()) return fail(lost_error());
    auto it = cache.find(sql);
    if (it == cache.end()) {
      TUQ_TRY(Statement prepared, Statement::prepare(conn.get(), sql, true));
      it = cache.emplace(sql, std::move(prepared)).first;
    }
    return &it->second;
  }

  // Runs a cached statement that takes no parameters: the transaction
  // statements run around every operation, so they are prepared once.
  Result<void, StoreError> run_prepared(const char* sql) {
    TUQ_TRY(Statement* const s, stmt(sql));
    sqlite::ResetGuard reset(*s);
    return s->run();
  }

  Result<void, StoreError> begin() {
    if (transaction_lost()) return fail(lost_error());
    TUQ_TRY_VOID(run_prepared(depth == 0 ? kBegin : kSavepoint));
    ++depth;
    live_levels.push_back(0);
    return Ok{};
  }

  Result<void, StoreError> commit() {
    if (transaction_lost()) {
      StoreError e = lost_error();
      forget_live();
      end_level();
      return fail(std::move(e));
    }
    auto done = run_prepared(depth == 1 ? kCommit : kRelease);
    if (!done.ok()) {
      rollback();
      return done;
    }
    const std::int64_t level_change = live_levels.empty() ? 0 : live_levels.back();
    end_level();
    note_live_change(level_change);
    return Ok{};
  }

  // Issued only while the transaction is still open; a failed rollback is
  // ignored.
  void rollback() {
    if (!conn.autocommit()) (void)conn.exec(depth == 1 ? "ROLLBACK" : kRollbackTo);
    forget_live();
    end_level();
  }

  void end_level() {
    if (depth > 0) --depth;
    if (!live_levels.empty()) live_levels.pop_back();
    if (depth == 0) {
      ended_by.reset();
      live_levels.clear();
    }
  }

  // Whether the uuid's effective record is live.
  Result<bool, StoreError> live_of(std::string_view uuid) {
    TUQ_TRY(Statement* const s, stmt(kLiveOf));
    sqlite::ResetGuard reset(*s);
    TUQ_TRY_VOID(s->bind_text(1, uuid));
    TUQ_TRY(const bool row, s->step());
    return row && s->column_bool(0);
  }

  // The live count as this connection sees it, counted once and then kept.
  Result<std::int64_t, StoreError> live_count() {
    TUQ_TRY(const std::int64_t version, data_version());
    if (version != live_data_version) forget_live();
    if (!live) {
      TUQ_TRY(Statement* const s, stmt(kLiveCount));
      sqlite::ResetGuard reset(*s);
      TUQ_TRY(const bool row, s->step());
      const std::int64_t counted = row ? s->column_int64(0) : 0;
      // A pass inside a transaction that has written sees its uncommitted
      // writes: answer it, but keep only a count of what is committed.
      if (sqlite3_txn_state(conn.get(), "main") == SQLITE_TXN_WRITE) return counted;
      live = counted;
      live_data_version = version;
    }
    std::int64_t seen = *live;
    for (const std::int64_t change : live_levels)
      seen += change;
    return seen;
  }

  // Steps a statement of keys (source: 0 records, 1 outbox; rowid) and
  // reads each effective record by its key, in the keys' order.
  Result<std::vector<LocalRecord>, StoreError> rows_by_keys(Statement& keys) {
    TUQ_TRY(Statement* const synced, stmt(kRecordByRowid));
    TUQ_TRY(Statement* const pending, stmt(kOutboxOverlayById));
    std::vector<LocalRecord> out;
    for (;;) {
      TUQ_TRY(const bool row, keys.step());
      if (!row) break;
      Statement& fetch = keys.column_int64(0) == 0 ? *synced : *pending;
      sqlite::ResetGuard fetch_reset(fetch);
      TUQ_TRY_VOID(fetch.bind_int64(1, keys.column_int64(1)));
      TUQ_TRY(const bool found, fetch.step());
      // The same connection read the key a moment ago under the same lock.
      if (!found) return fail(StoreError::sqlite(SQLITE_CORRUPT, sqlite3_errstr(SQLITE_CORRUPT)));
      out.push_back(read_record(fetch));
    }
    return out;
  }

  // Hands each effective record, filtered as list_records says, to `visit`
  // in listing order.
  Result<void, StoreError> visit_effective(bool include_deleted,
                                           std::optional<std::string_view> kind,
                                           std::optional<std::string_view> needle,
                                           const RecordVisitor& visit) {
    std::vector<std::string> pending_uuids;
    {
      TUQ_TRY(Statement* const s, stmt(kPendingUuids));
      sqlite::ResetGuard reset(*s);
      TUQ_TRY(pending_uuids, all_rows(*s, [](const Statement& st) { return st.column_text(0); }));
    }
    // The pending rows are read whole (there are few).
    std::vector<LocalRecord> pending;
    {
      TUQ_TRY(Statement* const s, stmt(kListPending));
      sqlite::ResetGuard reset(*s);
      TUQ_TRY_VOID(bind_args(*s, include_deleted, kind));
      TUQ_TRY(pending, all_rows(*s, read_record));
    }
    if (needle) {
      std::erase_if(pending, [&](const LocalRecord& row) {
        return !keyword_matches(row.search_text, *needle);
      });
    }
    auto visit_pending = [&](const LocalRecord& row) { visit(detail::record_view(row)); };
    TUQ_TRY(Statement* const synced, stmt(kListSynced));
    sqlite::ResetGuard synced_reset(*synced);
    TUQ_TRY_VOID(bind_args(*synced, include_deleted, kind));
    auto next_pending = pending.begin();
    for (;;) {
      TUQ_TRY(const bool row, synced->step());
      if (!row) break;
      const std::string_view uuid = column_view(*synced, 0);
      if (std::binary_search(pending_uuids.begin(), pending_uuids.end(), uuid)) continue;
      if (needle && !keyword_matches(column_view(*synced, 7), *needle)) continue;
      const std::int64_t updated_at = synced->column_int64(4);
      while (next_pending != pending.end() &&
             lists_before(next_pending->updated_at, next_pending->record_uuid, updated_at, uuid)) {
        visit_pending(*next_pending++);
      }
      visit(detail::row_view(*synced));
    }
    for (; next_pending != pending.end(); ++next_pending)
      visit_pending(*next_pending);
    return Ok{};
  }

  // Runs one operation. When it fails because SQLite ended an enclosing
  // transaction, remembers why, so that the rest of that transaction fails
  // with the real error rather than running outside it.
  template <class F>
  auto op(F&& body) -> decltype(body()) {
    if (transaction_lost()) return fail(lost_error());
    auto result = body();
    if (!result.ok()) {
      // A write may have taken effect before the failure: count again.
      forget_live();
      if (transaction_lost() && !ended_by) ended_by = result.error();
    }
    return result;
  }

  // Runs one operation as a unit: its own transaction, or a savepoint inside
  // the open one.
  template <class F>
  auto unit(F&& body) -> decltype(body()) {
    return op([&]() -> decltype(body()) {
      TUQ_TRY_VOID(begin());
      auto result = body();
      if (!result.ok()) {
        // Record the cause before the scope closes and forgets it.
        if (conn.autocommit() && !ended_by) ended_by = result.error();
        StoreError cause = result.error();
        rollback();
        return fail(std::move(cause));
      }
      TUQ_TRY_VOID(commit());
      return result;
    });
  }

  // The hash of the sealed copy the uuid's next write gives up, read by
  // `current_sql` (kCurrentHash or kRecordHash); empty when it holds none.
  Result<std::string, StoreError> hash_held(const char* current_sql, std::string_view uuid) {
    TUQ_TRY(Statement* const s, stmt(current_sql));
    sqlite::ResetGuard reset(*s);
    TUQ_TRY_VOID(s->bind_text(1, uuid));
    TUQ_TRY(const bool row, s->step());
    return row ? std::string(s->column_text(0)) : std::string();
  }

  // `gone` was held for the uuid and `kept` took its place; `kept` is held
  // now, so it is not a copy given up (whatever it was before).
  Result<void, StoreError> note_replaced(std::string_view uuid, std::string_view gone,
                                         std::string_view kept) {
    {
      TUQ_TRY(Statement* const s, stmt(kHeldAgain));
      sqlite::ResetGuard reset(*s);
      TUQ_TRY_VOID(s->bind_text(1, uuid));
      TUQ_TRY_VOID(s->bind_text(2, kept));
      TUQ_TRY_VOID(s->run());
    }
    if (gone.empty() || gone == kept) return Ok{};
    TUQ_TRY(Statement* const s, stmt(kNoteReplaced));
    sqlite::ResetGuard reset(*s);
    TUQ_TRY_VOID(s->bind_text(1, uuid));
    TUQ_TRY_VOID(s->bind_text(2, gone));
    TUQ_TRY_VOID(s->bind_text(3, kept));
    return s->run();
  }
};

}  // namespace detail

// Binds, runs and resets a cached statement in one go.
#define TUQ_STMT(var, sql)                          \
  TUQ_TRY(Statement* const var, state_->stmt(sql)); \
  sqlite::ResetGuard var##_reset(*var)

Transaction::Transaction(Transaction&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

Transaction::~Transaction() {
  if (state_ != nullptr) state_->rollback();
}

Result<void, StoreError> Transaction::commit() {
  if (state_ == nullptr) return Ok{};
  detail::StoreState* state = state_;
  state_ = nullptr;
  return state->commit();
}

void Transaction::rollback() {
  if (state_ == nullptr) return;
  detail::StoreState* state = state_;
  state_ = nullptr;
  state->rollback();
}

// ---- opening ----

Store::Store(std::unique_ptr<detail::StoreState> state) : state_(std::move(state)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store, StoreError> Store::open(const std::string& path,
                                      std::chrono::milliseconds busy_wait) {
  return open_uri(path, busy_wait);
}

Result<Store, StoreError> Store::open_in_memory() {
  return open_uri(":memory:", kBusyWait);
}

Result<Store, StoreError> Store::open_uri(const std::string& path,
                                          std::chrono::milliseconds busy_wait) {
  // SQLite takes a C string: an embedded NUL would silently open another file.
  if (path.find('\0') != std::string::npos) {
    return fail(StoreError::sqlite(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)));
  }
  TUQ_TRY(sqlite::Connection conn, sqlite::Connection::open(path, kOpenFlags));
  Store store(std::make_unique<detail::StoreState>(std::move(conn)));
  // Any failure below drops `store`, which closes the connection.
  sqlite::Connection& c = store.state_->conn;
  // Without a busy handler a reader elsewhere fails the next write at once.
  const auto wait_ms = std::clamp<std::chrono::milliseconds::rep>(busy_wait.count(), 0,
                                                                  std::numeric_limits<int>::max());
  if (sqlite3_busy_timeout(c.get(), static_cast<int>(wait_ms)) != SQLITE_OK) {
    return fail(c.last_error());
  }
  TUQ_TRY_VOID(c.exec("PRAGMA foreign_keys = ON;"));
  TUQ_TRY_VOID(c.exec(kSchema));

  TUQ_TRY(const std::optional<std::string> version, store.get_meta(meta_key::kSchemaVersion));
  if (!version.has_value()) {
    TUQ_TRY_VOID(store.set_meta(meta_key::kSchemaVersion, std::to_string(kSchemaVersion)));
  } else {
    const std::optional<std::int64_t> number = text::parse_i64(*version);
    if (!number.has_value()) {
      return fail(StoreError::invalid("schema_version 不是数字：" + *version));
    }
    if (*number > kSchemaVersion) return fail(StoreError::schema_too_new(*number, kSchemaVersion));
  }

  if (!Statement::prepare(c.get(), kProbeLocalDeleted).ok()) {
    TUQ_TRY_VOID(c.exec(kAddLocalDeleted));
  }
  return store;
}

// ---- meta ----

Result<std::optional<std::string>, StoreError> Store::get_meta(std::string_view key) {
  return state_->op([&]() -> Result<std::optional<std::string>, StoreError> {
    TUQ_STMT(s, kGetMeta);
    TUQ_TRY_VOID(bind_args(*s, key));
    return optional_row(*s, [](const Statement& row) { return row.column_text(0); });
  });
}

Result<void, StoreError> Store::set_meta(std::string_view key, std::string_view value) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_STMT(s, kSetMeta);
    TUQ_TRY_VOID(bind_args(*s, key, value));
    return s->run();
  });
}

Result<void, StoreError> Store::delete_meta(std::string_view key) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_STMT(s, kDeleteMeta);
    TUQ_TRY_VOID(bind_args(*s, key));
    return s->run();
  });
}

Result<Meta, StoreError> Store::meta() {
  // The meta table is a handful of rows: one read of them all costs less
  // than a read per key, and the status asks after every command.
  using Row = std::pair<std::string, std::string>;
  TUQ_TRY(const std::vector<Row> rows, state_->op([&]() -> Result<std::vector<Row>, StoreError> {
    TUQ_STMT(s, kAllMeta);
    return all_rows(*s, [](const Statement& row) {
      return Row{row.column_text(0), row.column_text(1)};
    });
  }));
  auto text_of = [&](const MetaKey& key) -> std::optional<std::string> {
    for (const Row& row : rows) {
      if (row.first == key.name) return row.second;
    }
    return std::nullopt;
  };
  auto int_of = [&](const MetaKey& key) -> std::optional<std::int64_t> {
    const std::optional<std::string> v = text_of(key);
    if (!v.has_value()) return std::nullopt;
    return text::parse_i64(*v);
  };
  Meta m;
  m.server_url = text_of(meta_key::kServerUrl);
  m.login_name = text_of(meta_key::kLoginName);
  m.account_id = int_of(meta_key::kAccountId);
  m.device_id = int_of(meta_key::kDeviceId);
  m.device_uuid = text_of(meta_key::kDeviceUuid);
  m.wrap_salt = text_of(meta_key::kWrapSalt);
  m.key_commit = text_of(meta_key::kKeyCommit);
  m.commit_tag = text_of(meta_key::kCommitTag);
  m.key_version = int_of(meta_key::kKeyVersion).value_or(0);
  m.master_verifier = text_of(meta_key::kMasterVerifier);
  m.sync_cursor = int_of(meta_key::kSyncCursor).value_or(0);
  m.last_sync_at = int_of(meta_key::kLastSyncAt).value_or(0);
  return m;
}

Result<void, StoreError> Store::save_account(const AccountBinding& b) {
  return state_->unit([&]() -> Result<void, StoreError> {
    TUQ_TRY_VOID(set_meta(meta_key::kServerUrl, b.server_url));
    TUQ_TRY_VOID(set_meta(meta_key::kLoginName, b.login_name));
    TUQ_TRY_VOID(set_meta(meta_key::kAccountId, std::to_string(b.account_id)));
    TUQ_TRY_VOID(set_meta(meta_key::kDeviceId, std::to_string(b.device_id)));
    TUQ_TRY_VOID(set_meta(meta_key::kWrapSalt, b.wrap_salt));
    TUQ_TRY_VOID(set_meta(meta_key::kKeyCommit, b.key_commit));
    TUQ_TRY_VOID(set_meta(meta_key::kCommitTag, b.commit_tag));
    return set_meta(meta_key::kKeyVersion, std::to_string(b.key_version));
  });
}

Result<std::string, StoreError> Store::device_uuid() {
  TUQ_TRY(std::optional<std::string> stored, get_meta(meta_key::kDeviceUuid));
  if (stored.has_value()) return std::move(*stored);
  std::string fresh = crypto::new_uuid_v4();
  TUQ_TRY_VOID(set_meta(meta_key::kDeviceUuid, fresh));
  return fresh;
}

Result<void, StoreError> Store::reset_account_sync() {
  return state_->op([&]() -> Result<void, StoreError> {
    // Every pending change goes at once: count again when next asked.
    state_->forget_live();
    for (const char* sql : {kResetOutbox, kResetConflicts, kResetStandIns, kResetReplaced}) {
      TUQ_STMT(s, sql);
      TUQ_TRY_VOID(s->run());
    }
    TUQ_STMT(s, reset_meta_sql());
    int index = 0;
    for (const MetaKey& key : meta_key::kAll) {
      if (key.cleared_by_account_reset) TUQ_TRY_VOID(s->bind_text(++index, key.name));
    }
    return s->run();
  });
}

Result<Transaction, StoreError> Store::transaction() {
  TUQ_TRY_VOID(state_->begin());
  return Transaction(state_.get());
}

// ---- records ----

Result<std::optional<LocalRecord>, StoreError> Store::get_record(std::string_view uuid) {
  return state_->op([&]() -> Result<std::optional<LocalRecord>, StoreError> {
    TUQ_STMT(s, kSelectRecord);
    TUQ_TRY_VOID(bind_args(*s, uuid));
    return optional_row(*s, read_record);
  });
}

std::optional<std::string_view> listing_keyword(std::optional<std::string_view> keyword) {
  if (!keyword.has_value()) return std::nullopt;
  const std::string_view trimmed = text::trim(*keyword);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool keyword_matches(std::string_view search_text, std::string_view keyword) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto continues_a_character = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  };
  if (keyword.empty()) return true;
  if (keyword.size() > search_text.size()) return false;
  const char first = lower(keyword.front());
  const std::size_t last_start = search_text.size() - keyword.size();
  for (std::size_t at = 0; at <= last_start; ++at) {
    // The first byte of the text is always a start; after it, a match starts
    // only where a character starts, as SQLite's instr() steps.
    if (lower(search_text[at]) != first || (at > 0 && continues_a_character(search_text[at])))
      continue;
    std::size_t i = 1;
    while (i < keyword.size() && lower(search_text[at + i]) == lower(keyword[i]))
      ++i;
    if (i == keyword.size()) return true;
  }
  return false;
}

Result<std::vector<LocalRecord>, StoreError> Store::list_records(
    std::optional<std::string_view> keyword, std::optional<std::string_view> kind,
    bool include_deleted) {
  std::vector<LocalRecord> out;
  TUQ_TRY_VOID(visit_records(keyword, kind, include_deleted,
                             [&](const RecordView& row) { out.push_back(row.to_record()); }));
  return out;
}

Result<void, StoreError> Store::visit_records(std::optional<std::string_view> keyword,
                                              std::optional<std::string_view> kind,
                                              bool include_deleted, const RecordVisitor& visit) {
  const std::optional<std::string_view> needle = listing_keyword(keyword);
  return state_->op([&]() -> Result<void, StoreError> {
    return state_->visit_effective(include_deleted, kind, needle, visit);
  });
}

Result<std::vector<LocalRecord>, StoreError> Store::records_without_search_text(
    const std::optional<ListingPosition>& after, std::size_t limit) {
  const auto bound_limit = static_cast<std::int64_t>(
      std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  return state_->op([&]() -> Result<std::vector<LocalRecord>, StoreError> {
    if (!after) {
      TUQ_STMT(keys, kUnindexedFromTop);
      TUQ_TRY_VOID(bind_args(*keys, bound_limit));
      return state_->rows_by_keys(*keys);
    }
    TUQ_STMT(keys, kUnindexedAfter);
    TUQ_TRY_VOID(
        bind_args(*keys, bound_limit, after->updated_at, std::string_view(after->record_uuid)));
    return state_->rows_by_keys(*keys);
  });
}

namespace {

Result<std::int64_t, StoreError> single_count(Statement& s) {
  TUQ_TRY(const bool row, s.step());
  return row ? s.column_int64(0) : 0;
}

}  // namespace

Result<std::optional<ChangeStamp>, StoreError> Store::change_stamp() {
  return state_->op([&]() -> Result<std::optional<ChangeStamp>, StoreError> {
    if (state_->depth > 0 || !state_->conn.autocommit()) return std::optional<ChangeStamp>();
    TUQ_TRY(const std::int64_t version, state_->data_version());
    return std::optional<ChangeStamp>(
        ChangeStamp{state_->serial, state_->listed_changes(), version});
  });
}

Result<std::int64_t, StoreError> Store::live_count() {
  return state_->op([&]() { return state_->live_count(); });
}

Result<std::int64_t, StoreError> Store::dirty_count() {
  return state_->op([&]() -> Result<std::int64_t, StoreError> {
    TUQ_STMT(s, kDirtyCount);
    return single_count(*s);
  });
}

Result<std::vector<std::string>, StoreError> Store::dirty_uuids() {
  return state_->op([&]() -> Result<std::vector<std::string>, StoreError> {
    TUQ_STMT(s, kDirtyUuids);
    return all_rows(*s, [](const Statement& row) { return row.column_text(0); });
  });
}

Result<void, StoreError> Store::set_sync_state(std::string_view uuid, SyncState state) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_STMT(s, kSetSyncState);
    TUQ_TRY_VOID(bind_args(*s, uuid, sync_state_text(state)));
    return s->run();
  });
}

Result<bool, StoreError> Store::set_search_text(std::string_view uuid, std::string_view text) {
  return state_->op([&]() -> Result<bool, StoreError> {
    int changed = 0;
    for (const char* sql : {kSetRecordSearch, kSetOutboxSearch}) {
      TUQ_STMT(s, sql);
      TUQ_TRY_VOID(bind_args(*s, uuid, text));
      TUQ_TRY_VOID(s->run());
      changed += sqlite3_changes(state_->conn.get());
    }
    return changed > 0;
  });
}

// ---- outbox ----

Result<void, StoreError> Store::stage_change(const RecordPatch& patch) {
  const std::int64_t now = sync::now();
  const std::int64_t updated_at = patch.updated_at.value_or(now);
  const std::string hash = content_hash(patch.payload_blob);
  return state_->unit([&]() -> Result<void, StoreError> {
    TUQ_TRY(const bool was_live, state_->live_of(patch.record_uuid));
    TUQ_TRY(const std::string gone, state_->hash_held(kCurrentHash, patch.record_uuid));
    TUQ_TRY_VOID(state_->note_replaced(patch.record_uuid, gone, hash));
    {
      TUQ_STMT(s, kStageOutbox);
      TUQ_TRY_VOID(bind_args(*s, patch.record_uuid, patch.kind, patch.payload_blob, updated_at,
                             patch.deleted, patch.search_text, hash, now));
      TUQ_TRY_VOID(s->run());
    }
    TUQ_STMT(s, kMarkDirty);
    TUQ_TRY_VOID(bind_args(*s, patch.record_uuid));
    TUQ_TRY_VOID(s->run());
    state_->note_live_change(int{!patch.deleted} - int{was_live});
    return Ok{};
  });
}

Result<std::optional<OutboxEntry>, StoreError> Store::pending_change(std::string_view uuid) {
  return state_->op([&]() -> Result<std::optional<OutboxEntry>, StoreError> {
    TUQ_STMT(s, kPendingChange);
    TUQ_TRY_VOID(bind_args(*s, uuid));
    return optional_row(*s, read_outbox);
  });
}

Result<std::vector<OutboxEntry>, StoreError> Store::pending_changes(std::size_t limit) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  const auto bound_limit = static_cast<std::int64_t>(limit > kMax ? kMax : limit);
  return state_->op([&]() -> Result<std::vector<OutboxEntry>, StoreError> {
    TUQ_STMT(s, kPendingChanges);
    TUQ_TRY_VOID(bind_args(*s, bound_limit));
    return all_rows(*s, read_outbox);
  });
}

Result<std::int64_t, StoreError> Store::pending_count() {
  return state_->op([&]() -> Result<std::int64_t, StoreError> {
    TUQ_STMT(s, kPendingCount);
    return single_count(*s);
  });
}

Result<void, StoreError> Store::drop_pending(std::string_view uuid) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_TRY(const bool was_live, state_->live_of(uuid));
    {
      TUQ_STMT(s, kDropPending);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    TUQ_TRY(const bool is_live, state_->live_of(uuid));
    state_->note_live_change(int{is_live} - int{was_live});
    return Ok{};
  });
}

Result<void, StoreError> Store::set_base_version(std::string_view uuid, std::int64_t version) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_STMT(s, kSetBaseVersion);
    TUQ_TRY_VOID(bind_args(*s, uuid, version));
    return s->run();
  });
}

// ---- sync ----

Result<void, StoreError> Store::apply_remote(const RemoteRecord& remote) {
  const std::string hash = content_hash(remote.payload_blob);
  return state_->unit([&]() -> Result<void, StoreError> {
    bool was_live = false;
    {
      // A pending local change is never overwritten by a pulled copy.
      TUQ_STMT(s, kRemoteProbe);
      TUQ_TRY_VOID(bind_args(*s, remote.record_uuid));
      TUQ_TRY(const bool row, s->step());
      if (row && s->column_bool(0)) return Ok{};
      was_live = row && s->column_bool(1);
    }
    TUQ_TRY(const std::string gone, state_->hash_held(kRecordHash, remote.record_uuid));
    TUQ_TRY_VOID(state_->note_replaced(remote.record_uuid, gone, hash));
    TUQ_STMT(s, kApplyRemote);
    TUQ_TRY_VOID(bind_args(*s, remote.record_uuid, remote.kind, remote.payload_blob, remote.version,
                           remote.updated_at, remote.deleted, remote.search_text, hash));
    TUQ_TRY_VOID(s->run());
    state_->note_live_change(int{!remote.deleted} - int{was_live});
    return Ok{};
  });
}

Result<void, StoreError> Store::apply_pushed(std::string_view uuid, std::int64_t new_version,
                                             std::string_view pushed_hash) {
  return state_->unit([&]() -> Result<void, StoreError> {
    std::string queued_hash;
    {
      TUQ_STMT(s, kPendingHash);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY(const bool row, s->step());
      if (!row) return Ok{};
      queued_hash = s->column_text(0);
    }
    if (queued_hash != pushed_hash) {
      // Staged again while the push was under way: the newer change stays
      // queued, now based on the version the server just assigned.
      TUQ_STMT(s, kSetBaseVersion);
      TUQ_TRY_VOID(bind_args(*s, uuid, new_version));
      return s->run();
    }
    TUQ_TRY(const std::string gone, state_->hash_held(kRecordHash, uuid));
    TUQ_TRY_VOID(state_->note_replaced(uuid, gone, queued_hash));
    {
      TUQ_STMT(s, kPromotePending);
      TUQ_TRY_VOID(bind_args(*s, uuid, new_version));
      TUQ_TRY_VOID(s->run());
    }
    TUQ_STMT(s, kDropPending);
    TUQ_TRY_VOID(bind_args(*s, uuid));
    return s->run();
  });
}

Result<void, StoreError> Store::note_replaced(std::string_view uuid, std::string_view gone_hash,
                                              std::string_view kept_hash) {
  return state_->op([&]() -> Result<void, StoreError> {
    return state_->note_replaced(uuid, gone_hash, kept_hash);
  });
}

Result<bool, StoreError> Store::replaced_here(std::string_view uuid, std::string_view copy_hash) {
  return state_->op([&]() -> Result<bool, StoreError> {
    TUQ_STMT(s, kWasReplaced);
    TUQ_TRY_VOID(bind_args(*s, uuid, copy_hash));
    TUQ_TRY(const bool row, s->step());
    return row && s->column_bool(0);
  });
}

Result<bool, StoreError> Store::replaced_by(std::string_view uuid, std::string_view copy_hash,
                                            std::string_view by_hash) {
  return state_->op([&]() -> Result<bool, StoreError> {
    TUQ_STMT(s, kReplacedBy);
    TUQ_TRY_VOID(bind_args(*s, uuid, copy_hash, by_hash));
    TUQ_TRY(const bool row, s->step());
    return row && s->column_bool(0);
  });
}

Result<void, StoreError> Store::mark_conflict(
    std::string_view uuid, std::span<const std::uint8_t> local_payload, std::string_view local_kind,
    std::span<const std::uint8_t> server_payload, std::string_view server_kind,
    std::int64_t server_version, std::int64_t server_updated_at, bool server_deleted) {
  const std::int64_t detected_at = sync::now();
  return state_->unit([&]() -> Result<void, StoreError> {
    TUQ_TRY(const bool was_live, state_->live_of(uuid));
    bool local_deleted = false;
    {
      TUQ_STMT(s, kPendingDeleted);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY(const bool row, s->step());
      if (row) local_deleted = s->column_bool(0);
    }
    {
      TUQ_STMT(s, kInsertConflict);
      TUQ_TRY_VOID(bind_args(*s, uuid, local_payload, local_kind, server_payload, server_kind,
                             server_version, server_updated_at, server_deleted, detected_at,
                             local_deleted));
      TUQ_TRY_VOID(s->run());
    }
    {
      // Filed again, the entry is shown by the newest sides.
      TUQ_STMT(s, kDropStandIn);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    {
      TUQ_STMT(s, kMarkConflict);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    {
      TUQ_STMT(s, kStandInMine);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    {
      TUQ_STMT(s, kStandInServer);
      TUQ_TRY_VOID(bind_args(*s, uuid, content_hash(server_payload)));
      TUQ_TRY_VOID(s->run());
    }
    {
      TUQ_STMT(s, kDropPending);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    TUQ_TRY(const bool is_live, state_->live_of(uuid));
    state_->note_live_change(int{is_live} - int{was_live});
    return Ok{};
  });
}

Result<void, StoreError> Store::set_conflict_server_side(const RemoteRecord& server) {
  return state_->op([&]() -> Result<void, StoreError> {
    TUQ_STMT(s, kSetConflictServer);
    TUQ_TRY_VOID(bind_args(*s, server.record_uuid, server.payload_blob, server.kind, server.version,
                           server.updated_at, server.deleted));
    return s->run();
  });
}

Result<std::optional<ConflictRecord>, StoreError> Store::get_conflict(std::string_view uuid) {
  return state_->op([&]() -> Result<std::optional<ConflictRecord>, StoreError> {
    TUQ_STMT(s, kGetConflict);
    TUQ_TRY_VOID(bind_args(*s, uuid));
    return optional_row(*s, read_conflict);
  });
}

Result<std::vector<ConflictRecord>, StoreError> Store::list_conflicts() {
  return state_->op([&]() -> Result<std::vector<ConflictRecord>, StoreError> {
    TUQ_STMT(s, kListConflicts);
    return all_rows(*s, read_conflict);
  });
}

Result<std::int64_t, StoreError> Store::conflict_count() {
  return state_->op([&]() -> Result<std::int64_t, StoreError> {
    TUQ_STMT(s, kConflictCount);
    return single_count(*s);
  });
}

Result<void, StoreError> Store::clear_conflict(std::string_view uuid) {
  return state_->unit([&]() -> Result<void, StoreError> {
    TUQ_TRY(const bool was_live, state_->live_of(uuid));
    {
      TUQ_STMT(s, kClearConflict);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    {
      // The row stood in only while the conflict was open; a resolution
      // has written what stays (a queued change or the server's copy).
      TUQ_STMT(s, kDropStandIn);
      TUQ_TRY_VOID(bind_args(*s, uuid));
      TUQ_TRY_VOID(s->run());
    }
    TUQ_TRY(const bool is_live, state_->live_of(uuid));
    state_->note_live_change(int{is_live} - int{was_live});
    return Ok{};
  });
}

Result<std::int64_t, StoreError> Store::sync_cursor() {
  TUQ_TRY(const std::optional<std::string> stored, get_meta(meta_key::kSyncCursor));
  if (!stored.has_value()) return std::int64_t{0};
  return text::parse_i64(*stored).value_or(0);
}

Result<void, StoreError> Store::commit_sync(std::int64_t cursor) {
  return state_->unit([&]() -> Result<void, StoreError> {
    TUQ_TRY_VOID(set_meta(meta_key::kSyncCursor, std::to_string(cursor)));
    return set_meta(meta_key::kLastSyncAt, std::to_string(sync::now()));
  });
}

Result<std::int64_t, StoreError> Store::server_live_count() {
  TUQ_TRY(const std::optional<ChangeStamp> stamp, change_stamp());
  auto& kept = state_->server_live;
  if (stamp && kept && kept->first == *stamp) return kept->second;
  TUQ_TRY(const std::int64_t counted, state_->op([&]() -> Result<std::int64_t, StoreError> {
    TUQ_TRY(const std::int64_t effective, state_->live_count());
    TUQ_STMT(s, kServerLiveApart);
    TUQ_TRY(const std::int64_t apart, single_count(*s));
    return effective + apart;
  }));
  // Only a count taken outside a transaction is kept: inside one the stamp
  // is none and the writes may still be undone.
  if (stamp) kept.emplace(*stamp, counted);
  return counted;
}

Result<LiveSwing, StoreError> Store::queued_live_swing() {
  return state_->op([&]() -> Result<LiveSwing, StoreError> {
    TUQ_STMT(s, kQueuedLiveSwing);
    TUQ_TRY(const bool row, s->step());
    if (!row) return LiveSwing{};
    return LiveSwing{s->column_int64(0), s->column_int64(1)};
  });
}

Result<std::int64_t, StoreError> Store::live_offset() {
  TUQ_TRY(const std::optional<std::string> stored, get_meta(meta_key::kLiveOffset));
  if (!stored.has_value()) return std::int64_t{0};
  return text::parse_i64(*stored).value_or(0);
}

Result<void, StoreError> Store::set_live_offset(std::int64_t offset) {
  if (offset == 0) return delete_meta(meta_key::kLiveOffset);
  return set_meta(meta_key::kLiveOffset, std::to_string(offset));
}

Result<std::int64_t, StoreError> Store::pushed_seq() {
  TUQ_TRY(const std::optional<std::string> stored, get_meta(meta_key::kPushedSeq));
  if (!stored.has_value()) return std::int64_t{0};
  return text::parse_i64(*stored).value_or(0);
}

Result<void, StoreError> Store::set_pushed_seq(std::int64_t seq) {
  return set_meta(meta_key::kPushedSeq, std::to_string(seq));
}

// ---- re-key ----

Result<std::uint64_t, StoreError> Store::rekey_payloads(const PayloadTransform& transform) {
  struct Held {
    std::string uuid;
    Blob first;
    Blob second;  // conflicts: the server side
  };
  return state_->unit([&]() -> Result<std::uint64_t, StoreError> {
    // Every payload is read first, inside the transaction, then offered.
    auto read_all = [&](const char* sql, bool two) -> Result<std::vector<Held>, StoreError> {
      TUQ_STMT(s, sql);
      return all_rows(*s, [two](const Statement& row) {
        return Held{row.column_text(0), row.column_blob(1), two ? row.column_blob(2) : Blob{}};
      });
    };
    TUQ_TRY(const std::vector<Held> records, read_all(kRekeyReadRecords, false));
    TUQ_TRY(const std::vector<Held> outbox, read_all(kRekeyReadOutbox, false));
    TUQ_TRY(const std::vector<Held> conflicts, read_all(kRekeyReadConflicts, true));

    std::uint64_t rewritten = 0;
    auto offer = [&](const char* sql, const std::string& uuid, const Blob& blob,
                     bool with_hash) -> Result<void, StoreError> {
      std::optional<Blob> replacement = transform(blob);
      if (!replacement.has_value()) return Ok{};
      TUQ_STMT(s, sql);
      if (with_hash) {
        TUQ_TRY_VOID(bind_args(*s, uuid, *replacement, content_hash(*replacement)));
      } else {
        TUQ_TRY_VOID(bind_args(*s, uuid, *replacement));
      }
      TUQ_TRY_VOID(s->run());
      ++rewritten;
      return Ok{};
    };
    for (const Held& h : records)
      TUQ_TRY_VOID(offer(kRekeyRecord, h.uuid, h.first, true));
    for (const Held& h : outbox)
      TUQ_TRY_VOID(offer(kRekeyOutbox, h.uuid, h.first, true));
    for (const Held& h : conflicts) {
      TUQ_TRY_VOID(offer(kRekeyConflictLocal, h.uuid, h.first, false));
      TUQ_TRY_VOID(offer(kRekeyConflictServer, h.uuid, h.second, false));
    }
    return rewritten;
  });
}

}  // namespace tuq::store
