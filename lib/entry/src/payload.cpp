#include "tuq/entry/payload.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include "tuq/base/json_release.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/base/text.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry {

namespace {

// Trims in place, zeroing the bytes that drop off so no copy of a secret is
// left behind in the buffer.
void trim_in_place(std::string& s) {
  const std::string_view t = text::trim(s);
  const std::size_t start = static_cast<std::size_t>(t.data() - s.data());
  const std::size_t len = t.size();
  if (start == 0 && len == s.size()) return;
  if (start != 0) std::memmove(s.data(), s.data() + start, len);
  wipe_bytes(s.data() + len, s.size() - len);
  s.resize(len);
}

// First line (up to the first line feed, a carriage return before it
// dropped), trimmed.
std::string first_line(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(text::trim(line));
}

bool is_history_key(std::string_view key) {
  return key == "pin" || key == "passphrase" || key.find("password") != std::string_view::npos;
}

// Puts `entry` first. A growing vector frees its old buffer, and a short
// value moved out of it stays there inline: move into a fresh buffer and
// wipe the old values before the old buffer goes.
void push_front_wiped(std::vector<PasswordHistoryEntry>& history, PasswordHistoryEntry entry) {
  std::vector<PasswordHistoryEntry> grown;
  grown.reserve(history.size() + 1);
  grown.push_back(std::move(entry));
  for (PasswordHistoryEntry& e : history)
    grown.push_back(std::move(e));
  for (PasswordHistoryEntry& e : history)
    wipe(e.value);
  history.swap(grown);
  wipe(entry.value);
}

json::ReadError in_field(json::ReadError e, std::string_view key) {
  e.message += " (field `" + std::string(key) + "`)";
  return e;
}

using OrderedJson = json::OrderedJson;
using Json = json::Json;

OrderedJson field_value_json(const FieldValue& v) {
  switch (v.variant()) {
    case FieldValue::Text:
      return OrderedJson{{"text", v.str()}};
    case FieldValue::Secret:
      return OrderedJson{{"secret", v.str()}};
    case FieldValue::Bool:
      return OrderedJson{{"bool", v.bool_value()}};
    case FieldValue::Empty:
      break;
  }
  return OrderedJson("empty");
}

json::ReadResult<FieldValue> read_field_value(const Json& v) {
  static constexpr std::string_view kVariants = "`text`, `secret`, `bool`, `empty`";
  auto unknown = [](const std::string& name) {
    return json::ReadError{"unknown variant `" + name + "`, expected one of " +
                           std::string(kVariants)};
  };
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "empty") return FieldValue::empty();
    if (s == "text" || s == "secret" || s == "bool") {
      return fail(json::ReadError{"invalid type: unit variant, expected newtype variant"});
    }
    // A bare string here may well be a password written by a careless peer;
    // name its length only, never its bytes, since the text reaches the screen.
    return fail(json::ReadError{"unknown variant (a string of " + std::to_string(s.size()) +
                                " bytes), expected one of " + std::string(kVariants)});
  }
  if (!v.is_object()) return fail(json::invalid_type(v, "enum FieldValue"));
  if (v.size() != 1) {
    return fail(json::ReadError{"invalid length " + std::to_string(v.size()) +
                                ", expected map with a single key"});
  }
  const auto it = v.begin();
  const std::string& name = it.key();
  if (name == "text" || name == "secret") {
    if (!it->is_string()) return fail(json::invalid_type(*it, "a string"));
    std::string s = it->get<std::string>();
    return name == "text" ? FieldValue::text(std::move(s)) : FieldValue::secret(std::move(s));
  }
  if (name == "bool") {
    if (!it->is_boolean()) return fail(json::invalid_type(*it, "a boolean"));
    return FieldValue::boolean(it->get<bool>());
  }
  if (name == "empty") return fail(json::ReadError{"invalid type: map, expected unit variant"});
  return fail(unknown(name));
}

json::ReadResult<PasswordHistoryEntry> read_history_entry(const Json& v) {
  TUQ_TRY(auto r, json::ObjectReader::of(v));
  PasswordHistoryEntry e{};
  TUQ_TRY(e.field_key, r.string("field_key"));
  TUQ_TRY(e.value, r.string("value"));
  TUQ_TRY(e.changed_at, r.i64("changed_at"));
  return e;
}

// An optional member that, when present, must be a string (null refused).
Result<void, json::ReadError> read_default_string(const json::ObjectReader& r, std::string_view key,
                                                  std::string& out) {
  if (!r.has(key)) return Ok{};
  TUQ_TRY(out, r.string(key));
  return Ok{};
}

json::ReadResult<EntryPayload> read_payload(const Json& v) {
  TUQ_TRY(auto r, json::ObjectReader::of(v));
  EntryPayload p;
  TUQ_TRY(p.uuid, r.string("uuid"));
  {
    const Json* kind = r.find("kind");
    if (!kind) return fail(json::ReadError{"missing field `kind`"});
    if (!kind->is_string())
      return fail(in_field(json::invalid_type(*kind, "enum EntryKind"), "kind"));
    TUQ_TRY(p.kind, EntryKind::from_key(kind->get_ref<const std::string&>()));
  }
  TUQ_TRY_VOID(read_default_string(r, "title", p.title));
  TUQ_TRY(p.category, r.opt_string("category"));
  if (r.has("tags")) {
    TUQ_TRY(const Json* tags, r.array("tags"));
    p.tags.reserve(tags->size());
    for (const Json& t : *tags) {
      if (!t.is_string()) return fail(in_field(json::invalid_type(t, "a string"), "tags"));
      p.tags.push_back(t.get<std::string>());
    }
  }
  TUQ_TRY_VOID(read_default_string(r, "notes", p.notes));
  if (r.has("fields")) {
    TUQ_TRY(const Json* fields, r.object("fields"));
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      auto fv = read_field_value(*it);
      if (!fv) return fail(in_field(std::move(fv).error(), it.key()));
      p.fields.insert_or_assign(it.key(), std::move(fv).value());
    }
  }
  if (r.has("favorite")) {
    TUQ_TRY(p.favorite, r.boolean("favorite"));
  }
  if (r.has("password_history")) {
    TUQ_TRY(const Json* history, r.array("password_history"));
    p.password_history.reserve(history->size());
    for (const Json& h : *history) {
      auto e = read_history_entry(h);
      if (!e) return fail(in_field(std::move(e).error(), "password_history"));
      p.password_history.push_back(std::move(e).value());
    }
  }
  if (r.has("created_at")) {
    TUQ_TRY(p.created_at, r.i64("created_at"));
  }
  if (r.has("updated_at")) {
    TUQ_TRY(p.updated_at, r.i64("updated_at"));
  }
  return p;
}

}  // namespace

// --- FieldValue ---

FieldValue FieldValue::text(std::string s) {
  FieldValue v;
  v.variant_ = Text;
  v.text_ = std::move(s);
  return v;
}

FieldValue FieldValue::secret(std::string s) {
  FieldValue v;
  v.variant_ = Secret;
  v.text_ = std::move(s);
  return v;
}

FieldValue FieldValue::boolean(bool b) {
  FieldValue v;
  v.variant_ = Bool;
  v.flag_ = b;
  return v;
}

FieldValue::FieldValue(const FieldValue& o) = default;

FieldValue::FieldValue(FieldValue&& o) noexcept
    : variant_(o.variant_), text_(std::move(o.text_)), flag_(o.flag_) {
  // A short string's bytes stay in the source's inline buffer after a move.
  wipe(o.text_);
}

FieldValue& FieldValue::operator=(const FieldValue& o) {
  if (this != &o) {
    wipe(text_);
    variant_ = o.variant_;
    text_ = o.text_;
    flag_ = o.flag_;
  }
  return *this;
}

FieldValue& FieldValue::operator=(FieldValue&& o) noexcept {
  if (this != &o) {
    wipe(text_);
    variant_ = o.variant_;
    text_ = std::move(o.text_);
    flag_ = o.flag_;
    wipe(o.text_);
  }
  return *this;
}

FieldValue::~FieldValue() {
  wipe(text_);
}

std::string FieldValue::as_text() const {
  switch (variant_) {
    case Text:
    case Secret:
      return text_;
    case Bool:
      return flag_ ? "true" : "false";
    case Empty:
      break;
  }
  return {};
}

bool FieldValue::is_empty() const {
  switch (variant_) {
    case Text:
    case Secret:
      return text::is_blank(text_);
    case Bool:
      return false;
    case Empty:
      break;
  }
  return true;
}

void FieldValue::zeroize_in_place() {
  if (variant_ == Text || variant_ == Secret) wipe(text_);
}

bool FieldValue::operator==(const FieldValue& o) const {
  if (variant_ != o.variant_) return false;
  switch (variant_) {
    case Text:
    case Secret:
      return text_ == o.text_;
    case Bool:
      return flag_ == o.flag_;
    case Empty:
      break;
  }
  return true;
}

void PrintTo(const FieldValue& v, std::ostream* os) {
  switch (v.variant()) {
    case FieldValue::Text:
      *os << "Text(\"" << v.str() << "\")";
      return;
    case FieldValue::Secret:
      *os << "Secret(<" << v.str().size() << " bytes>)";
      return;
    case FieldValue::Bool:
      *os << (v.bool_value() ? "Bool(true)" : "Bool(false)");
      return;
    case FieldValue::Empty:
      break;
  }
  *os << "Empty";
}

// --- EntryPayload ---

EntryPayload::~EntryPayload() {
  wipe(title);
  wipe(notes);
  if (category) wipe(*category);
  for (std::string& tag : tags)
    wipe(tag);
  for (PasswordHistoryEntry& e : password_history)
    wipe(e.value);
}

void PrintTo(const EntryPayload& p, std::ostream* os) {
  *os << "EntryPayload(" << p.uuid << ", " << p.kind.key() << ")";
}

void EntryPayload::set_field(EntryKind kind, std::string_view key, std::string_view value) {
  const FieldDef* def = kind.field_def(key);
  FieldValue v;
  if (!text::is_blank(value)) {
    const FieldType ty = def ? def->ty : FieldType::Text;
    switch (ty) {
      case FieldType::Secret:
        v = FieldValue::secret(std::string(value));
        break;
      case FieldType::Bool:
        v = FieldValue::boolean(record::parse_bool(value));
        break;
      case FieldType::Text:
      case FieldType::Multiline:
        v = FieldValue::text(std::string(value));
        break;
    }
  }
  fields.insert_or_assign(std::string(key), std::move(v));
}

void EntryPayload::set_field_with_history(EntryKind kind, std::string_view key,
                                          std::string_view value, std::int64_t now_ms) {
  const FieldDef* def = kind.field_def(key);
  if (def && def->ty == FieldType::Secret && is_history_key(key)) {
    const auto it = fields.find(std::string(key));
    if (it != fields.end() && (it->second.is_text() || it->second.is_secret()) &&
        !it->second.is_empty() && it->second.str() != value) {
      push_front_wiped(password_history,
                       PasswordHistoryEntry{std::string(key), it->second.str(), now_ms});
    }
  }
  set_field(kind, key, value);
}

namespace {

// A row either copy's kind types as secret: a copy that is given up keeps
// such values in the kept copy's history, whatever they are (a TOTP seed, an
// access key, a card number), since no later save brings them back.
bool secret_in_either(EntryKind one, EntryKind other, std::string_view key) {
  const FieldDef* def = one.field_def(key);
  if (def == nullptr) def = other.field_def(key);
  return def != nullptr && def->ty == FieldType::Secret;
}

bool holds_text(const FieldValue& v) {
  return v.is_text() || v.is_secret();
}

// A row either kind types as secret, or one neither kind lists that holds a
// secret: a change of kind keeps the fields, secret ones as secrets, so such
// a row was left by an earlier kind of the entry and its value says whether
// it is one.
bool secret_row(EntryKind one, EntryKind other, std::string_view key, const FieldValue& value) {
  if (one.field_def(key) == nullptr && other.field_def(key) == nullptr) return value.is_secret();
  return secret_in_either(one, other, key);
}

}  // namespace

bool EntryPayload::keep_history_of(const EntryPayload& discarded, std::int64_t now_ms) {
  std::vector<PasswordHistoryEntry> added;
  const auto known = [&](std::string_view key, std::string_view value) {
    const auto same = [&](const PasswordHistoryEntry& e) {
      return e.field_key == key && e.value == value;
    };
    return std::any_of(password_history.begin(), password_history.end(), same) ||
           std::any_of(added.begin(), added.end(), same);
  };
  added.reserve(discarded.fields.size() + discarded.password_history.size());
  for (const auto& [key, value] : discarded.fields) {
    if (!holds_text(value) || value.is_empty() || !secret_row(kind, discarded.kind, key, value))
      continue;
    const auto kept = fields.find(key);
    if (kept != fields.end() && holds_text(kept->second) && kept->second.str() == value.str()) {
      continue;
    }
    if (!known(key, value.str())) added.push_back({key, value.str(), now_ms});
  }
  for (const PasswordHistoryEntry& e : discarded.password_history) {
    if (!known(e.field_key, e.value)) added.push_back(e);
  }
  if (added.empty()) return false;

  // Both lists are newest first: merge them into one buffer reserved up
  // front, so no secret is left behind in a buffer given back by growth.
  std::vector<PasswordHistoryEntry> merged;
  merged.reserve(password_history.size() + added.size());
  auto mine = password_history.begin();
  auto theirs = added.begin();
  while (mine != password_history.end() || theirs != added.end()) {
    const bool take_mine = theirs == added.end() || (mine != password_history.end() &&
                                                     mine->changed_at >= theirs->changed_at);
    merged.push_back(std::move(take_mine ? *mine++ : *theirs++));
  }
  for (PasswordHistoryEntry& e : password_history)
    wipe(e.value);
  for (PasswordHistoryEntry& e : added)
    wipe(e.value);
  password_history.swap(merged);
  return true;
}

namespace {

// Calls `each` with every password-like value of `p`, current (a secret row
// under either kind, or a secret left by an earlier kind) or in the history.
template <class Each>
void each_password(const EntryPayload& p, EntryKind other_kind, Each&& each) {
  for (const auto& [key, value] : p.fields) {
    if (!holds_text(value) || value.is_empty() || !is_history_key(key)) continue;
    if (secret_row(p.kind, other_kind, key, value)) each(value.str());
  }
  for (const PasswordHistoryEntry& e : p.password_history) {
    if (is_history_key(e.field_key)) each(e.value);
  }
}

// Calls `each` with every secret value of `p`: a row either kind types as
// secret, or a value held as secret, current; and every history value.
template <class Each>
void each_secret(const EntryPayload& p, EntryKind other_kind, Each&& each) {
  for (const auto& [key, value] : p.fields) {
    if (!holds_text(value) || value.is_empty()) continue;
    if (value.is_secret() || secret_in_either(p.kind, other_kind, key)) each(value.str());
  }
  for (const PasswordHistoryEntry& e : p.password_history)
    each(e.value);
}

// Leniently: a value found anywhere, current or in the history, is there; a
// copy wrongly taken for an older one would be written over.
bool holds_value(const EntryPayload& p, std::string_view value) {
  const auto current = [&](const auto& f) {
    return holds_text(f.second) && f.second.str() == value;
  };
  return std::any_of(p.fields.begin(), p.fields.end(), current) ||
         std::any_of(p.password_history.begin(), p.password_history.end(),
                     [&](const PasswordHistoryEntry& e) { return e.value == value; });
}

}  // namespace

PasswordLineage EntryPayload::password_lineage_from(const EntryPayload& held) const {
  bool drops = false;
  each_password(held, kind, [&](const std::string& v) { drops = drops || !holds_value(*this, v); });
  // Nor is the history ever shortened: a copy made from `held` keeps each
  // value of it, whatever its key.
  for (const PasswordHistoryEntry& e : held.password_history)
    drops = drops || !holds_value(*this, e.value);
  if (drops) return PasswordLineage::Drops;
  bool adds = false;
  each_password(*this, held.kind,
                [&](const std::string& v) { adds = adds || !holds_value(held, v); });
  if (!adds) return PasswordLineage::Keeps;
  // Made from `held`, a copy also keeps its other secrets somewhere: one
  // that lacks any was made from another copy, and taking it for the newer
  // would lose them.
  bool keeps_secrets = true;
  each_secret(held, kind, [&](const std::string& v) {
    keeps_secrets = keeps_secrets && holds_value(*this, v);
  });
  return keeps_secrets ? PasswordLineage::Adds : PasswordLineage::Keeps;
}

std::optional<FieldValue> EntryPayload::field(std::string_view key) const {
  const auto it = fields.find(std::string(key));
  if (it == fields.end() || it->second.is_empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EntryPayload::text(std::string_view key) const {
  const auto it = fields.find(std::string(key));
  if (it == fields.end() || it->second.is_empty()) return std::nullopt;
  return it->second.as_text();
}

std::optional<std::string> EntryPayload::secret(std::string_view key) const {
  const auto it = fields.find(std::string(key));
  if (it == fields.end() || it->second.is_empty()) return std::nullopt;
  if (!it->second.is_text() && !it->second.is_secret()) return std::nullopt;
  return it->second.str();
}

bool EntryPayload::bool_field(std::string_view key) const {
  const auto it = fields.find(std::string(key));
  return it != fields.end() && it->second.is_bool() && it->second.bool_value();
}

Result<void, crypto::CryptoError> EntryPayload::normalize() {
  trim_in_place(title);
  trim_in_place(notes);

  for (std::string& tag : tags)
    trim_in_place(tag);
  std::erase_if(tags, [](const std::string& t) { return t.empty(); });
  std::stable_sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());

  for (auto& [key, value] : fields) {
    if (value.is_text() || value.is_secret()) trim_in_place(value.str());
  }
  std::erase_if(fields, [](const std::pair<const std::string, FieldValue>& kv) {
    const FieldValue& v = kv.second;
    return v.variant() == FieldValue::Variant::Empty ||
           ((v.is_text() || v.is_secret()) && v.str().empty());
  });

  if (!title.empty()) return Ok{};

  // A value held as a secret never names the entry: the title goes into the
  // search text, which is stored in the clear.
  for (std::string_view key : kind.title_candidates()) {
    const auto it = fields.find(std::string(key));
    if (it == fields.end() || it->second.is_empty() || it->second.is_secret()) continue;
    std::string candidate = first_line(it->second.as_text());
    if (!candidate.empty()) {
      title = std::move(candidate);
      return Ok{};
    }
  }

  for (const auto& [key, value] : fields) {
    const FieldDef* def = kind.field_def(key);
    if ((def && def->ty == FieldType::Secret) || value.is_secret()) continue;
    if (value.is_empty()) continue;
    std::string candidate = first_line(value.as_text());
    if (!candidate.empty()) {
      title = std::move(candidate);
      return Ok{};
    }
  }

  return fail(crypto::CryptoError::payload("标题为空，而且没有任何可以当作名字的字段"));
}

namespace {

// The notes as the search text takes them. A paste or an import keeps a
// repeated or refused value in the notes, so that nothing is lost; the notes
// are sealed, but the search text is stored in the clear, so such a line of a
// secret field stays out of it.
std::string searchable_notes(EntryKind kind, std::string_view notes) {
  std::string out;
  bool first = true;
  for (std::size_t start = 0; start <= notes.size();) {
    std::size_t end = notes.find('\n', start);
    if (end == std::string_view::npos) end = notes.size();
    const std::string_view line = notes.substr(start, end - start);
    if (!paste::is_kept_secret_line(kind, line)) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string EntryPayload::search_blob() const {
  std::string joined;
  auto add = [&joined](std::string_view part) {
    if (text::is_blank(part)) return;
    if (!joined.empty()) joined += '\n';
    joined += part;
  };
  add(title);
  add(searchable_notes(kind, notes));
  for (const std::string& tag : tags)
    add(tag);
  if (category) add(*category);
  for (const FieldDef& def : kind.fields()) {
    if (!def.searchable) continue;
    const auto it = fields.find(std::string(def.key));
    // A value held as a secret stays out even under a searchable key (say
    // after a change of kind): the search text is stored in the clear.
    if (it == fields.end() || it->second.is_empty() || it->second.is_secret()) continue;
    add(it->second.as_text());
  }
  return text::to_lower(joined);
}

void EntryPayload::zeroize_secrets() {
  for (auto& [key, value] : fields)
    value.zeroize_in_place();
  wipe(notes);
  wipe(title);
  for (std::string& tag : tags)
    wipe(tag);
  favorite = false;
  for (PasswordHistoryEntry& e : password_history) {
    wipe(e.field_key);
    wipe(e.value);
    e.changed_at = 0;
  }
  password_history.clear();
}

bool EntryPayload::is_wiped() const {
  if (!title.empty() || !notes.empty()) return false;
  for (const auto& [key, value] : fields) {
    // Flags are not secret: a deletion keeps them.
    if ((value.is_text() || value.is_secret()) && !value.str().empty()) return false;
  }
  for (const PasswordHistoryEntry& e : password_history) {
    if (!e.value.empty()) return false;
  }
  return true;
}

std::string EntryPayload::aad(std::string_view uuid, EntryKind kind) {
  std::string out = "tuq/record/v1:";
  out += uuid;
  out += ':';
  out += kind.key();
  return out;
}

// An ordered object is a vector of pairs whose key is const, so growing it
// copies every member and frees the old copies unwiped: each object is made
// to its size first.
namespace {
OrderedJson object_of(std::size_t members) {
  OrderedJson o = OrderedJson::object();
  o.get_ref<OrderedJson::object_t&>().reserve(members);
  return o;
}
}  // namespace

Result<std::string, std::string> EntryPayload::to_json() const {
  OrderedJson j = object_of(11);
  j["uuid"] = uuid;
  j["kind"] = kind.key();
  j["title"] = title;
  j["category"] = category ? OrderedJson(*category) : OrderedJson(nullptr);
  j["tags"] = tags;
  j["notes"] = notes;
  OrderedJson f = object_of(fields.size());
  for (const auto& [key, value] : fields)
    f[key] = field_value_json(value);
  j["fields"] = std::move(f);
  j["favorite"] = favorite;
  OrderedJson history = OrderedJson::array();
  for (const PasswordHistoryEntry& e : password_history) {
    OrderedJson h = object_of(3);
    h["field_key"] = e.field_key;
    h["value"] = e.value;
    h["changed_at"] = e.changed_at;
    history.push_back(std::move(h));
  }
  j["password_history"] = std::move(history);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;

  auto written = json::write_wiping(j);
  json::wipe_strings(j);
  if (!written) return fail(std::move(written).error());
  // The text moves out whole; the caller keeps it in a wiping buffer.
  return std::move(written->str());
}

json::ReadResult<EntryPayload> EntryPayload::from_json(std::string_view text) {
  TUQ_TRY(Json parsed, json::parse(text));
  const json::Released let_go(parsed);
  json::ReadResult<EntryPayload> out = fail(json::ReadError{});
  try {
    out = read_payload(parsed);
  } catch (const std::bad_alloc&) {
    // Out of memory is not an unreadable payload: the caller's boundary says
    // what it is.
    throw;
  } catch (const std::exception& e) {
    out = fail(json::ReadError{e.what()});
  }
  json::wipe_strings(parsed);
  return out;
}

// --- record ---

bool record::parse_bool(std::string_view s) {
  const std::string lowered = text::to_lower(text::trim(s));
  static constexpr std::string_view kYes[] = {"1",  "y",  "yes",    "ok",     "true",
                                              "是", "有", "已兑换", "已使用", "已绑定"};
  return std::find(std::begin(kYes), std::end(kYes), lowered) != std::end(kYes);
}

}  // namespace tuq::entry
