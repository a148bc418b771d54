#pragma once
// The records the commands answer the page with. Each writes itself as a
// JSON object with its keys in a fixed order; an absent optional value is
// written as null, never left out. Values that may be secrets (field values,
// superseded passwords, pasted lines) are wiped when the record goes away.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuq/base/wipe.hpp"

namespace tuq::commands {

using OrderedJson = nlohmann::ordered_json;

// The status snapshot.
struct StatusDto {
  bool unlocked = false;
  bool server_authenticated = false;
  std::string login_name;  // the vault's account; "" when none
  bool bound = false;
  std::int64_t entries = 0;
  std::int64_t pending = 0;
  std::int64_t conflicts = 0;
  std::string server_url;
  std::int64_t last_sync_at = 0;
  std::uint64_t poll_interval_secs = 0;
  bool self_test = false;
  // A new recovery code is kept in the vault until the person has
  // acknowledged seeing it (read with `waiting_recovery_code`).
  bool recovery_code_waiting = false;
  // How an unfinished account operation was settled at the last login.
  std::optional<std::string> account_notice;

  OrderedJson to_json() const;
};

// The badge of a list row.
struct EntryStatusDto {
  std::string kind;  // "permanent_ban", "temporary_ban", "normal", "redeemed", …
  std::string label;
  std::optional<std::int64_t> until;  // temporary_ban only

  bool operator==(const EntryStatusDto&) const = default;
  OrderedJson to_json() const;
};

// One row of the entry list.
struct EntrySummary {
  std::string uuid;
  std::string kind;  // the stored kind column
  std::string kind_label;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> website;
  bool favorite = false;
  std::optional<EntryStatusDto> status;
  std::string sync_state;
  bool deleted = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  OrderedJson to_json() const;
};

// One field of an opened entry.
struct FieldDto {
  std::string key;
  std::string label;
  std::string ty;  // "text", "secret", "multiline" or "bool"
  WipingString value;
  bool secret = false;

  OrderedJson to_json() const;
};

// One superseded value of an opened entry.
struct PasswordHistoryDto {
  std::string field_key;
  std::string field_label;
  WipingString value;
  std::int64_t changed_at = 0;

  OrderedJson to_json() const;
};

// One opened entry.
struct EntryDetail {
  std::string uuid;
  std::string kind;
  std::string title;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  WipingString notes;
  bool favorite = false;
  std::vector<PasswordHistoryDto> password_history;
  std::vector<FieldDto> fields;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t version = 0;

  OrderedJson to_json() const;
};

// One row of a kind's field table.
struct FieldDefDto {
  std::string key;
  std::string label;
  std::string ty;
  bool searchable = false;

  OrderedJson to_json() const;
};

// One kind with its field table.
struct KindDto {
  std::string value;
  std::string label;
  std::vector<FieldDefDto> fields;

  OrderedJson to_json() const;
};

// One field the paste parser filled (its value travels in the preview's
// `fields`).
struct PasteFieldDto {
  std::string key;
  std::string label;
  bool secret = false;

  OrderedJson to_json() const;
};

// One pasted line the value checks refused.
struct PasteUnplacedDto {
  WipingString line;
  std::string reason;

  OrderedJson to_json() const;
};

// The preview of one recognised entry.
struct PastePreviewDto {
  std::string kind;
  std::optional<std::string> switched_from;
  std::string title;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  WipingString notes;
  std::vector<std::pair<std::string, WipingString>> fields;  // key → value text
  std::vector<PasteFieldDto> placed;
  std::vector<PasteUnplacedDto> unplaced;
  bool needs_title = false;
  std::optional<std::string> suggested_kind;
  // An import's rest that could not be read: a preview of no entry, only
  // this text; null for every other preview.
  std::optional<std::string> error;

  OrderedJson to_json() const;
};

// The remembered login as the page may see it: never the password.
struct RememberedDto {
  std::string login_name;
  std::int64_t saved_at = 0;

  OrderedJson to_json() const;
};

// One open conflict.
struct ConflictDto {
  std::string uuid;
  std::string title;
  std::int64_t server_version = 0;
  bool server_deleted = false;
  std::int64_t detected_at = 0;
  // Whether keeping this device's copy deletes the entry: the copy "keep
  // mine" keeps (an edit queued since the conflict was filed, else the
  // filed copy) is a deletion.
  bool local_deleted = false;

  OrderedJson to_json() const;
};

// One device of the account, as the server listed it.
struct DeviceDto {
  std::int64_t device_id = 0;
  std::string device_name;
  std::string platform;
  std::int64_t last_seen_at = 0;
  bool revoked = false;
  bool current = false;

  OrderedJson to_json() const;
};

// A list of records as a JSON array, in order.
template <class Dto>
OrderedJson list_json(const std::vector<Dto>& items) {
  OrderedJson out = OrderedJson::array();
  out.get_ref<OrderedJson::array_t&>().reserve(items.size());
  for (const Dto& item : items)
    out.push_back(item.to_json());
  return out;
}

}  // namespace tuq::commands
