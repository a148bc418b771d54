/*
 * Reads a device's store past its commands into plain sets and maps that can be compared with the
 * server and the oracle. read_holdings and read_conflict work inside with_unlocked, where the
 * session's key opens the payloads and take_payload sorts their secret values into sets. Both give
 * nothing when the device is locked or the first query fails. integrity_of needs no key: it opens
 * the database file over a connection of its own.
 */
#include "holdings.hpp"

#include <sqlite3.h>

#include <memory>

#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::sim {
namespace {

// The secret fields and history of an opened payload.
void take_payload(const entry::EntryPayload& p, std::set<FieldValue>& current,
                  std::set<FieldValue>* history) {
  for (const auto& [key, value] : p.fields) {
    if (value.is_secret() && !value.is_empty()) current.insert({key, value.str()});
  }
  // read_conflict passes null, since it compares only the current values of the two sides.
  if (history == nullptr) return;
  for (const auto& h : p.password_history)
    history->insert({h.field_key, h.value});
}

}  // namespace

// "pin" and "passphrase" must match whole, while "password" may stand anywhere in the key, in
// lower case: "wifi_password" counts, "pin_code" does not.
bool password_like(const std::string& key) {
  return key == "pin" || key == "passphrase" || key.find("password") != std::string::npos;
}

// The field keys are dropped, so a value that moved to another field, or from current to history,
// still counts as held.
std::set<std::string> HeldEntry::values() const {
  std::set<std::string> out;
  for (const auto& [k, v] : current)
    out.insert(v);
  for (const auto& [k, v] : history)
    out.insert(v);
  return out;
}

std::optional<Holdings> read_holdings(Device& device) {
  Holdings h;
  auto read =
      device.state().with_unlocked([&](const crypto::VaultKey& key, store::Store& db) -> bool {
        auto effective = db.list_records(std::nullopt, std::nullopt, true);
        if (!effective.ok()) return false;
        for (const store::LocalRecord& r : *effective) {
          HeldEntry e;
          e.kind = r.kind;
          e.deleted = r.deleted;
          auto opened = entry::record::open_payload(key, r.payload_blob, r.record_uuid,
                                                    entry::EntryKind::parse(r.kind));
          // A payload that does not open does not stop the reading: the entry stays in the result
          // with empty sets, and check_end reports it.
          e.opens = opened.ok();
          if (opened.ok()) take_payload(*opened, e.current, &e.history);
          h.entries[r.record_uuid] = std::move(e);
          auto synced = db.get_record(r.record_uuid);
          // A row at version 0 is left out, so check_end sees such an entry as not synced here.
          if (synced.ok() && *synced && (**synced).version > 0) {
            // Encoded because check_end compares it as text with the payload in the server's
            // record.
            h.synced[r.record_uuid] = {(**synced).version,
                                       store::sync::encode_base64((**synced).payload_blob)};
            // Filled for the same uuids as synced: check_end reads it with at(), which throws on a
            // missing key.
            h.synced_deleted[r.record_uuid] = (**synced).deleted;
          }
        }
        h.cursor = db.sync_cursor().value_or(0);
        h.pushed = db.pushed_seq().value_or(0);
        // A failed count gives -1 rather than 0, so it cannot pass for an empty queue: check_end
        // reports whatever is not 0.
        h.queued = db.pending_count().value_or(-1);
        // A conflict keeps this device's copy beside the server's until the
        // user settles it: its values are held too.
        auto conflicts = db.list_conflicts();
        if (conflicts.ok()) {
          for (const auto& c : *conflicts) {
            h.conflict_uuids.push_back(c.record_uuid);
            auto local = entry::record::open_payload(key, c.local_payload, c.record_uuid,
                                                     entry::EntryKind::parse(c.local_kind));
            auto held = h.entries.find(c.record_uuid);
            // The local copy's values join those of the effective copy in the same sets. With
            // password "a" in one and "b" in the other, the entry holds both.
            if (local.ok() && held != h.entries.end()) {
              take_payload(*local, held->second.current, &held->second.history);
            }
          }
        }
        h.conflicts = static_cast<std::int64_t>(h.conflict_uuids.size());
        return true;
      });
  // Two failures meet here: with_unlocked itself not succeeding, and the callback returning false
  // because the records could not be listed.
  if (!read.ok() || !*read) return std::nullopt;
  return h;
}

std::optional<ConflictSides> read_conflict(Device& device, const std::string& uuid) {
  ConflictSides sides;
  auto read =
      device.state().with_unlocked([&](const crypto::VaultKey& key, store::Store& db) -> bool {
        auto c = db.get_conflict(uuid);
        // Either the query failed or the uuid has no open conflict; the caller gets nothing in
        // both cases.
        if (!c.ok() || !*c) return false;
        const store::ConflictRecord& r = **c;
        sides.local_deleted = r.local_deleted;
        sides.server_deleted = r.server_deleted;
        auto local = entry::record::open_payload(key, r.local_payload, uuid,
                                                 entry::EntryKind::parse(r.local_kind));
        if (local.ok()) take_payload(*local, sides.local, nullptr);
        auto server = entry::record::open_payload(key, r.server_payload, uuid,
                                                  entry::EntryKind::parse(r.server_kind));
        if (server.ok()) take_payload(*server, sides.server, nullptr);
        // A change made while the conflict was open is this device's newest
        // copy: keeping this device's side keeps it, a deletion too.
        auto queued = db.pending_change(uuid);
        if (queued.ok() && *queued) {
          // The queued change decides local_deleted alone, but its values are added to those of
          // the filed copy. Filed with password "a" and then edited to "b", the local side is {a,
          // b}; after a queued deletion it is still {a}, with local_deleted set.
          const store::OutboxEntry& q = **queued;
          sides.local_deleted = q.deleted;
          auto newest = entry::record::open_payload(key, q.payload_blob, uuid,
                                                    entry::EntryKind::parse(q.kind));
          if (!q.deleted && newest.ok()) take_payload(*newest, sides.local, nullptr);
        }
        return true;
      });
  if (!read.ok() || !*read) return std::nullopt;
  return sides;
}

std::string integrity_of(const Device& device) {
  // The device's own connection holds its file locked while it is open (see
  // sqlite_settings.hpp), so this reader takes no lock: it runs only between
  // steps, when no transaction is under way and every commit is in the file.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(device.db_path().c_str(), &raw, SQLITE_OPEN_READONLY, "unix-none");
  // Owned before rc is looked at, because SQLite can hand out a connection even when opening
  // fails, and that one must be closed too. Closing null does nothing.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return "cannot open the file";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db.get());
  }
  std::string out;
  // The check answers with the single row "ok" or with a row for each problem, joined here by ";
  // ". If the first step fails, the text stays empty, which check_end does not take for "ok".
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  // Must come before db goes out of scope: sqlite3_close refuses a connection that still has an
  // open statement.
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace tuq::sim
