#pragma once
// The command table: one row per command the page may call, with its name,
// whether it binds the shared state, its argument keys in binding order with
// their types, and the function that runs it. The dispatcher binds every
// call from its row; the rows are data and the handlers stay small.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/base/wipe.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/commands/context.hpp"

namespace tuq::commands {

// How a key's value is read (see bind.hpp for the accepted JSON).
enum class ArgType : std::uint8_t {
  Text,         // a string
  OptText,      // a string, or absent/null
  Bool,         // true or false
  OptBool,      // true or false, or absent/null
  U64,          // a non-negative integer
  I64,          // an integer
  OptI64,       // an integer, or absent/null
  OptU16,       // an integer 0..65535, or absent/null
  OptTextList,  // an array of strings, or absent/null
  OptTextMap,   // an object whose values are strings, or absent/null
  Any,          // any JSON value, null included
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

class BoundArgs;

// Runs a command with its bound arguments: the answer as JSON, or the
// command's error.
using Handler = client::CommandResult<nlohmann::ordered_json> (*)(const Context& ctx,
                                                                  const BoundArgs& args);

// Runs a command whose answer is too large to build as a tree first: the
// answer as JSON text already written, or the command's error.
using TextHandler = client::CommandResult<WipingString> (*)(const Context& ctx,
                                                            const BoundArgs& args);

struct CommandSpec {
  std::string_view name;
  bool binds_state;  // the shared state is bound before the keys
  std::span<const ArgSpec> args;
  Handler run;  // null when `write` answers instead
  TextHandler write = nullptr;
};

// The 36 commands.
std::span<const CommandSpec> command_table();

// The row whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace tuq::commands
