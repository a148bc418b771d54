/*
 * Turns the commands' result structs into ordered JSON trees, whose members appear in the order
 * they are added. Optional values pass through or_null, so an absent one is written as null and
 * its key stays present; nested structs are converted by their own to_json or through list_json.
 * The trees hold plain copies of the texts, secret ones included, and dispatch wipes them after
 * writing the reply.
 */
#include "tuq/commands/dto.hpp"

namespace tuq::commands {
namespace {

// An object with room for all its members: one that grows copies its members
// (the library's ordered map moves them only when that cannot throw) and
// frees the old ones unwiped, secret values among them.
OrderedJson object_with_room(std::size_t members) {
  // The count is only a reservation: too small a number raises no error, and the object then grows
  // in the way described above. Whoever adds a member to a to_json has to raise its count too.
  OrderedJson j = OrderedJson::object();
  j.get_ref<OrderedJson::object_t&>().reserve(members);
  return j;
}

}  // namespace
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  // Both branches are made OrderedJson, since the conditional needs one common type.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson texts(const std::vector<std::string>& items) {
  // Starting from an array makes an empty list come out as [] and not as null.
  OrderedJson out = OrderedJson::array();
  for (const std::string& s : items)
    out.push_back(s);
  return out;
}

}  // namespace

OrderedJson StatusDto::to_json() const {
  OrderedJson j = object_with_room(13);
  j["unlocked"] = unlocked;
  j["server_authenticated"] = server_authenticated;
  j["login_name"] = login_name;
  j["bound"] = bound;
  j["entries"] = entries;
  j["pending"] = pending;
  j["conflicts"] = conflicts;
  j["server_url"] = server_url;
  j["last_sync_at"] = last_sync_at;
  j["poll_interval_secs"] = poll_interval_secs;
  j["self_test"] = self_test;
  j["recovery_code_waiting"] = recovery_code_waiting;
  j["account_notice"] = or_null(account_notice);
  return j;
}

OrderedJson EntryStatusDto::to_json() const {
  OrderedJson j = object_with_room(3);
  j["kind"] = kind;
  j["label"] = label;
  j["until"] = or_null(until);
  return j;
}

// write_summary in entry_commands.cpp writes this same object directly as text. A key added,
// renamed or moved here has to change there as well, or the two forms of a list row drift apart.
OrderedJson EntrySummary::to_json() const {
  // A listing writes thousands of these: the keys are appended in order
  // (each once), without the search for an existing key that [] makes.
  OrderedJson j = object_with_room(0);
  auto& members = j.get_ref<OrderedJson::object_t&>();
  // Twelve is the number of add calls below; the 0 passed above only creates the object.
  members.reserve(12);
  auto add = [&](const char* key, OrderedJson value) {
    // The qualified name reaches the vector beneath the ordered map. Nothing checks for duplicates
    // on this path, so a key added twice would be written twice.
    members.OrderedJson::object_t::Container::emplace_back(key, std::move(value));
  };
  add("uuid", uuid);
  add("kind", kind);
  add("kind_label", kind_label);
  add("title", title);
  add("subtitle", or_null(subtitle));
  add("website", or_null(website));
  add("favorite", favorite);
  add("status", status ? status->to_json() : OrderedJson(nullptr));
  add("sync_state", sync_state);
  add("deleted", deleted);
  add("created_at", created_at);
  add("updated_at", updated_at);
  return j;
}

OrderedJson FieldDto::to_json() const {
  OrderedJson j = object_with_room(5);
  j["key"] = key;
  j["label"] = label;
  j["ty"] = ty;
  // The text leaves its wiping holder here and becomes an ordinary JSON string.
  j["value"] = value.str();
  // Only a mark for the reader of the JSON: the value above is written in full whether or not it
  // is secret.
  j["secret"] = secret;
  return j;
}

OrderedJson PasswordHistoryDto::to_json() const {
  OrderedJson j = object_with_room(4);
  j["field_key"] = field_key;
  j["field_label"] = field_label;
  j["value"] = value.str();
  j["changed_at"] = changed_at;
  return j;
}

OrderedJson EntryDetail::to_json() const {
  OrderedJson j = object_with_room(12);
  j["uuid"] = uuid;
  j["kind"] = kind;
  j["title"] = title;
  j["category"] = or_null(category);
  j["tags"] = texts(tags);
  j["notes"] = notes.str();
  j["favorite"] = favorite;
  j["password_history"] = list_json(password_history);
  j["fields"] = list_json(fields);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  // get_entry and save_entry pass 0 for a pending copy. save_entry compares the opened_version it
  // receives with this number.
  j["version"] = version;
  return j;
}

OrderedJson FieldDefDto::to_json() const {
  OrderedJson j = object_with_room(4);
  j["key"] = key;
  j["label"] = label;
  j["ty"] = ty;
  j["searchable"] = searchable;
  return j;
}

OrderedJson KindDto::to_json() const {
  OrderedJson j = object_with_room(3);
  j["value"] = value;
  j["label"] = label;
  j["fields"] = list_json(fields);
  return j;
}

OrderedJson PasteFieldDto::to_json() const {
  OrderedJson j = object_with_room(3);
  j["key"] = key;
  j["label"] = label;
  j["secret"] = secret;
  return j;
}

OrderedJson PasteUnplacedDto::to_json() const {
  OrderedJson j = object_with_room(2);
  j["line"] = line.str();
  j["reason"] = reason;
  return j;
}

OrderedJson PastePreviewDto::to_json() const {
  OrderedJson j = object_with_room(12);
  j["kind"] = kind;
  j["switched_from"] = or_null(switched_from);
  j["title"] = title;
  j["category"] = or_null(category);
  j["tags"] = texts(tags);
  j["notes"] = notes.str();
  // The fields form one object from key to text, the shape save_entry accepts for its own fields
  // argument, whereas EntryDetail writes them as a list.
  OrderedJson values = OrderedJson::object();
  for (const auto& [key, value] : fields)
    values[key] = value.str();
  // Moved, so that the field texts are not copied a second time.
  j["fields"] = std::move(values);
  j["placed"] = list_json(placed);
  j["unplaced"] = list_json(unplaced);
  j["needs_title"] = needs_title;
  j["suggested_kind"] = or_null(suggested_kind);
  j["error"] = or_null(error);
  return j;
}

OrderedJson RememberedDto::to_json() const {
  OrderedJson j = object_with_room(2);
  j["login_name"] = login_name;
  j["saved_at"] = saved_at;
  return j;
}

OrderedJson ConflictDto::to_json() const {
  OrderedJson j = object_with_room(5);
  j["uuid"] = uuid;
  j["title"] = title;
  j["server_version"] = server_version;
  j["server_deleted"] = server_deleted;
  j["detected_at"] = detected_at;
  j["local_deleted"] = local_deleted;
  return j;
}

OrderedJson DeviceDto::to_json() const {
  OrderedJson j = object_with_room(6);
  // The number revoke_device expects as its device_id.
  j["device_id"] = device_id;
  j["device_name"] = device_name;
  j["platform"] = platform;
  j["last_seen_at"] = last_seen_at;
  j["revoked"] = revoked;
  j["current"] = current;
  return j;
}

}  // namespace tuq::commands
