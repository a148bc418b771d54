#pragma once
// What a device holds, read from its store behind the commands: each
// entry's effective copy opened with the session's key (every field, the
// kind's table or not, and the history), its synced row, its cursor and
// queue.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device.hpp"

namespace tuq::sim {

using FieldValue = std::pair<std::string, std::string>;  // field key, value

// The payload's rule for what its history keeps.
bool password_like(const std::string& field_key);

struct HeldEntry {
  std::string kind;
  bool deleted = false;
  bool opens = true;
  std::set<FieldValue> current;  // secret fields
  std::set<FieldValue> history;
  // Every secret value held, current or in the history.
  std::set<std::string> values() const;
};

struct Holdings {
  std::map<std::string, HeldEntry> entries;                            // effective copies by uuid
  std::map<std::string, std::pair<std::int64_t, std::string>> synced;  // uuid: version, base64
  std::map<std::string, bool> synced_deleted;
  std::int64_t cursor = 0;
  std::int64_t pushed = 0;  // the sequence its pushes took the server to
  std::int64_t queued = 0;
  std::int64_t conflicts = 0;
  std::vector<std::string> conflict_uuids;  // oldest first
};

// None when the device is locked (the payloads cannot be opened).
std::optional<Holdings> read_holdings(Device& device);

// Both sides of an open conflict, opened: the secret values of each, as
// "keeping this device's" and "keeping the server's" settle it. This
// device's side is the filed copy and any change queued since, the newest
// deciding whether it is a deletion.
struct ConflictSides {
  std::set<FieldValue> local, server;
  bool local_deleted = false, server_deleted = false;
};
std::optional<ConflictSides> read_conflict(Device& device, const std::string& uuid);

// "ok", or what SQLite's integrity check says of the device's file.
std::string integrity_of(const Device& device);

}  // namespace tuq::sim
