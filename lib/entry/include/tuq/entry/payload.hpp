#pragma once
// The plaintext record of one vault entry, its field values and password
// history. It exists in clear only in memory; at rest and on the wire it is
// sealed (record.hpp).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/json.hpp"
#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/entry/entry_kind.hpp"

namespace tuq::entry {

// One field's typed value. Its text is wiped when the value goes away.
class FieldValue {
 public:
  enum class Variant : std::uint8_t { Text, Secret, Bool, Empty };
  // Spelled out rather than `using enum`, which GCC 12 miscompiles in templates.
  static constexpr Variant Text = Variant::Text;
  static constexpr Variant Secret = Variant::Secret;
  static constexpr Variant Bool = Variant::Bool;
  static constexpr Variant Empty = Variant::Empty;

  FieldValue() = default;  // Empty
  static FieldValue text(std::string s);
  static FieldValue secret(std::string s);
  static FieldValue boolean(bool b);
  static FieldValue empty() { return {}; }

  FieldValue(const FieldValue& o);
  FieldValue(FieldValue&& o) noexcept;
  FieldValue& operator=(const FieldValue& o);
  FieldValue& operator=(FieldValue&& o) noexcept;
  ~FieldValue();

  Variant variant() const { return variant_; }
  bool is_text() const { return variant_ == Text; }
  bool is_secret() const { return variant_ == Secret; }
  bool is_bool() const { return variant_ == Bool; }

  // The carried text of Text and Secret; empty for the other variants.
  const std::string& str() const { return text_; }
  std::string& str() { return text_; }
  // The carried boolean of Bool; false for the other variants.
  bool bool_value() const { return flag_; }

  // Text form: the text, "true"/"false", or "" for Empty.
  std::string as_text() const;

  // Blank: Empty, or a Text/Secret that is blank after trimming. A Bool is
  // never blank.
  bool is_empty() const;

  // Zeroes the text's whole buffer of a Text or Secret and leaves it empty;
  // other variants are unchanged.
  void zeroize_in_place();

  bool operator==(const FieldValue& o) const;

  // Test printing: a Secret's text is never shown.
  friend void PrintTo(const FieldValue& v, std::ostream* os);

 private:
  Variant variant_ = Empty;
  std::string text_;
  bool flag_ = false;
};

// One superseded password, or a secret value a dropped copy had.
struct PasswordHistoryEntry {
  std::string field_key;        // key of the field whose value was replaced
  std::string value;            // the replaced value
  std::int64_t changed_at = 0;  // Unix ms of the replacement, as the caller gave it

  bool operator==(const PasswordHistoryEntry&) const = default;
};

// How one copy of an entry stands against another by their password-like
// values. A copy made from another never drops one (a changed password goes
// to the history), nor any value of its history, whatever the key (the
// history is never shortened): a copy that does is an older copy, whatever
// its version says. One that keeps them all and adds a password was made
// from the other, unless it lacks another secret of the other (a seed, a
// card number). A value found anywhere in a copy, current or in the
// history, under any key, counts as kept.
enum class PasswordLineage {
  Drops,  // lacks a password-like value the other has, or any value of its history
  Adds,   // keeps every value and every other secret of the other and has one it lacks
  Keeps,  // the same values
};

struct EntryPayload {
  std::string uuid;
  EntryKind kind;
  std::string title;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  std::string notes;
  // std::less<std::string> orders by unsigned bytes: the JSON member order.
  std::map<std::string, FieldValue> fields;
  bool favorite = false;
  std::vector<PasswordHistoryEntry> password_history;  // newest first
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  EntryPayload() = default;
  EntryPayload(const EntryPayload&) = default;
  EntryPayload(EntryPayload&&) noexcept = default;
  EntryPayload& operator=(const EntryPayload&) = default;
  EntryPayload& operator=(EntryPayload&&) noexcept = default;
  // Wipes the texts (field values wipe themselves) before they are freed.
  ~EntryPayload();

  bool operator==(const EntryPayload&) const = default;

  // Stores `value` under `key`, typed by `kind`'s table: blank → Empty;
  // secret row → Secret; bool row → Bool(parse_bool); otherwise Text. The
  // text is kept exactly as passed (normalize trims it).
  void set_field(EntryKind kind, std::string_view key, std::string_view value);

  // set_field, first pushing the current value to the front of the password
  // history when the key is password-like (a secret row named "pin",
  // "passphrase" or containing "password") and the value changes.
  void set_field_with_history(EntryKind kind, std::string_view key, std::string_view value,
                              std::int64_t now_ms);

  // Takes over what would be lost when `discarded`, the other copy of this
  // entry, is dropped: each value of it under a row either copy's kind types
  // as secret (passwords, and also seeds, keys, tokens, card numbers) that
  // differs from this copy's value, stamped `now_ms`, under its own field
  // key, and each history entry of it whose field and value this history
  // lacks. The history stays newest first. Returns whether anything was
  // added.
  bool keep_history_of(const EntryPayload& discarded, std::int64_t now_ms);

  // How this copy's password-like values (the rule of
  // set_field_with_history, under either copy's kind or, for a row neither
  // lists, held as secret; current or in the history) stand against those of
  // `held`, another copy of the entry.
  PasswordLineage password_lineage_from(const EntryPayload& held) const;

  // The stored value when present and not blank.
  std::optional<FieldValue> field(std::string_view key) const;
  // The value's text form when present and not blank (not trimmed).
  std::optional<std::string> text(std::string_view key) const;
  // The text of a Text or Secret when present and not blank (not trimmed).
  std::optional<std::string> secret(std::string_view key) const;
  // True only for a stored Bool(true).
  bool bool_field(std::string_view key) const;

  // Trims title, notes, tags and field texts, drops blank fields, sorts and
  // dedups tags, then finds a title if there is none. Fails with
  // CryptoError::Payload when no title can be found; the clean-up stays.
  Result<void, crypto::CryptoError> normalize();

  // Lower-cased plaintext search text: title, notes, tags, category and the
  // kind's searchable fields, blank parts dropped, joined by line feeds.
  // Never contains a secret field.
  std::string search_blob() const;

  // Overwrites every text that may be secret (field texts, notes, title,
  // tags, history) with zeros, clears favourite and empties the history.
  // Used before a deletion marker is sealed.
  void zeroize_secrets();
  // Whether this is what a deletion seals (zeroize_secrets above): title,
  // notes, every field text and every history value empty.
  bool is_wiped() const;

  // Record context "tuq/record/v1:{uuid}:{kind}" bound into each seal.
  static std::string aad(std::string_view uuid, EntryKind kind);
  std::string own_aad() const { return aad(uuid, kind); }

  // Compact JSON with the eleven members in their fixed order. Fails only
  // when a text is not valid UTF-8 (the writer's description).
  Result<std::string, std::string> to_json() const;

  // Reads one JSON object: uuid and kind required, the rest defaulted,
  // unknown members ignored, repeated members refused.
  static json::ReadResult<EntryPayload> from_json(std::string_view text);
};

// Test printing: uuid and kind only, never the entry's texts.
void PrintTo(const EntryPayload& p, std::ostream* os);

namespace record {

// Trim, lower-case, then true exactly for "1", "y", "yes", "ok", "true",
// "是", "有", "已兑换", "已使用", "已绑定".
bool parse_bool(std::string_view text);

}  // namespace record

}  // namespace tuq::entry
