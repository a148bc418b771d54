#pragma once
// Entry kinds and their static field tables. The tables are program
// constants: the record model, the paste parser and the command layer all
// read these same rows in the same order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "tuq/base/json.hpp"
#include "tuq/base/result.hpp"

namespace tuq::entry {

// The type of a field definition.
enum class FieldType : std::uint8_t {
  Text,       // one line of text
  Secret,     // hidden: stored as a secret, never searched, history candidate
  Multiline,  // several lines; stored as text
  Bool,       // yes/no; stored as a boolean
};

// "text", "secret", "multiline" or "bool" (the form handed to the front end).
std::string_view field_type_key(FieldType ty);

// One row of a kind's field table.
struct FieldDef {
  std::string_view key;    // key in the entry's field map
  std::string_view label;  // Chinese label shown to the user and read by paste
  FieldType ty;
  bool searchable;  // the field's text feeds the search text
};

class EntryKind {
 public:
  // Declaration (position) order; not the listing order of ALL.
  enum class Value : std::uint8_t {
    Login,
    Bank,
    Payment,
    Server,
    Game,
    Email,
    Website,
    Cdkey,
    Note,
    Social,
    Identity,
    Wifi,
    Wallet,
    Api,
    Other,
  };
  // Spelled out rather than `using enum`, which GCC 12 miscompiles in templates.
  static constexpr Value Login = Value::Login;
  static constexpr Value Bank = Value::Bank;
  static constexpr Value Payment = Value::Payment;
  static constexpr Value Server = Value::Server;
  static constexpr Value Game = Value::Game;
  static constexpr Value Email = Value::Email;
  static constexpr Value Website = Value::Website;
  static constexpr Value Cdkey = Value::Cdkey;
  static constexpr Value Note = Value::Note;
  static constexpr Value Social = Value::Social;
  static constexpr Value Identity = Value::Identity;
  static constexpr Value Wifi = Value::Wifi;
  static constexpr Value Wallet = Value::Wallet;
  static constexpr Value Api = Value::Api;
  static constexpr Value Other = Value::Other;

  // The fifteen kinds in listing order (the order of the kind picker, and the
  // tie-break order of the paste and import guesses).
  static const std::array<EntryKind, 15> ALL;

  constexpr EntryKind() = default;
  constexpr EntryKind(Value v) : value_(v) {}  // NOLINT: implicit by design

  constexpr Value value() const { return value_; }
  // Position number 0..14 (declaration order).
  constexpr std::size_t position() const { return static_cast<std::size_t>(value_); }

  // Exact byte match against the fifteen keys; anything else is login. Never
  // trims, never fails.
  static EntryKind parse(std::string_view text);

  // Strict form used when reading JSON: one of the fifteen keys exactly, or
  // "unknown variant `{}`, expected one of `login`, `bank`, …".
  static json::ReadResult<EntryKind> from_key(std::string_view text);

  // The kind's ASCII lower-case key: its only external form.
  std::string_view key() const;

  // The kind's ordered field table (empty for other).
  std::span<const FieldDef> fields() const;

  // The row whose key equals `key` byte for byte, or nullptr.
  const FieldDef* field_def(std::string_view key) const;

  // Field keys from which a missing title is taken, in order.
  std::span<const std::string_view> title_candidates() const;

  friend constexpr bool operator==(EntryKind, EntryKind) = default;
  // Test printing: the key.
  friend void PrintTo(EntryKind k, std::ostream* os);

 private:
  Value value_ = Value::Login;
};

inline constexpr std::array<EntryKind, 15> EntryKind::ALL = {
    EntryKind::Login,  EntryKind::Bank,   EntryKind::Payment,  EntryKind::Email, EntryKind::Website,
    EntryKind::Social, EntryKind::Game,   EntryKind::Identity, EntryKind::Wifi,  EntryKind::Wallet,
    EntryKind::Note,   EntryKind::Server, EntryKind::Api,      EntryKind::Cdkey, EntryKind::Other,
};

}  // namespace tuq::entry
