#pragma once
// Binding a call's argument object to a command's row: each listed key in
// table order, nothing else read, the first key that cannot be bound ending
// the call with the text the page receives.
//
//   type          accepted            absent           null
//   Text          string              missing key      wrong type
//   OptText       string              none             none
//   Bool          true/false          missing key      wrong type
//   OptBool       true/false          none             none
//   U64           integer >= 0        missing key      wrong type
//   I64           integer             missing key      wrong type
//   OptI64        integer             none             none
//   OptU16        integer 0..65535    none             none
//   OptTextList   array of strings    none             none
//   OptTextMap    object of strings   none             none
//   Any           anything            missing key      null

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/commands/command_table.hpp"

namespace tuq::commands {

// The pairs of an OptTextMap, in the object's order. Values may be secrets.
using TextMap = std::vector<std::pair<std::string, WipingString>>;

// The bound values of one call, by key. Texts are wiped when it goes away (a
// master password arrives this way).
class BoundArgs {
 public:
  BoundArgs() = default;
  BoundArgs(BoundArgs&&) = default;
  BoundArgs& operator=(BoundArgs&&) = default;
  ~BoundArgs();

  // Typed reads of a bound key. Asking for a key the row does not bind, or
  // under another type, is a fault of the handler: it throws
  // std::logic_error, which the dispatcher answers as an internal error.
  const std::string& text(std::string_view key) const;
  std::optional<std::string_view> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::optional<std::uint16_t> opt_u16(std::string_view key) const;
  // nullptr when absent or null.
  const std::vector<std::string>* opt_text_list(std::string_view key) const;
  const TextMap* opt_text_map(std::string_view key) const;
  const nlohmann::json& any(std::string_view key) const;

  // The binder's side.
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t,
                             std::uint16_t, std::vector<std::string>, TextMap, nlohmann::json>;
  void add(std::string_view key, Value value);

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// Binds `args` (any JSON value; anything but an object reads as every key
// absent) to `spec`'s keys. The error is the rejection text:
// "invalid args `{key}` for command `{name}`: {reason}", the reason being
// "command {name} missing required key {key}" or the JSON reader's type text.
Result<BoundArgs, std::string> bind_args(const CommandSpec& spec, const nlohmann::json& args);

}  // namespace tuq::commands
