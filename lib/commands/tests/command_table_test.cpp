/*
 * Compares the command table with a written-out list of rows, then drives the argument binder with
 * JSON built from that same table. The per-key tests start from an argument object that binds and
 * erase, null or mistype one key, so a refusal points at that key. Expected error texts are
 * rebuilt by small helpers and compared with what the binder returns. Loops over the table pick up
 * a new command by themselves, while the written list and the number cases need editing by hand.
 * The tests share no state and can run in any order.
 */
#include "tuq/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "tuq/commands/bind.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;

// Gives the spelling used in the expected rows below; a trailing question mark means the key may
// be left out.
std::string type_text(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "text";
    case ArgType::OptText:
      return "text?";
    case ArgType::Bool:
      return "bool";
    case ArgType::OptBool:
      return "bool?";
    case ArgType::U64:
      return "u64";
    case ArgType::I64:
      return "i64";
    case ArgType::OptI64:
      return "i64?";
    case ArgType::OptU16:
      return "u16?";
    case ArgType::OptTextList:
      return "[text]?";
    case ArgType::OptTextMap:
      return "{text}?";
    case ArgType::Any:
      return "any";
  }
  // Reached only by a value outside the listed enumerators. A type added without a case would show
  // up as a bare question mark and fail the row comparison.
  return "?";
}

// Any counts as required because its key must be present, even though null is an acceptable value
// for it.
bool required(ArgType t) {
  return t == ArgType::Text || t == ArgType::Bool || t == ArgType::U64 || t == ArgType::I64 ||
         t == ArgType::Any;
}

// A value every key of this type accepts.
json good_value(ArgType t) {
  switch (t) {
    case ArgType::Text:
    case ArgType::OptText:
      return "x";
    case ArgType::Bool:
    case ArgType::OptBool:
      return true;
    case ArgType::U64:
    case ArgType::OptU16:
      // 7 fits both widths, so one value serves u64 and u16.
      return 7;
    case ArgType::I64:
    case ArgType::OptI64:
      // Negative on purpose: a signed key has to take what bad_value uses to break an unsigned
      // one.
      return -7;
    case ArgType::OptTextList:
      return json::array({"a"});
    case ArgType::OptTextMap:
      return json::object({{"k", "v"}});
    case ArgType::Any:
      return json::object();
  }
  return nullptr;
}

// A value of the wrong type and the reader's reason for refusing it; none
// for Any, which takes everything.
std::optional<std::pair<json, std::string>> bad_value(ArgType t) {
  // The reasons come in two forms: "invalid type" when the JSON kind is wrong, "invalid value"
  // when an integer is given but lies outside the range, as -1 for u64 or 70000 for u16, whose top
  // is 65535.
  switch (t) {
    case ArgType::Text:
      return std::pair{json(1), "invalid type: integer, expected a string"};
    case ArgType::OptText:
      return std::pair{json(false), "invalid type: boolean, expected a string"};
    case ArgType::Bool:
      return std::pair{json("true"), "invalid type: string, expected a boolean"};
    case ArgType::OptBool:
      return std::pair{json(0), "invalid type: integer, expected a boolean"};
    case ArgType::U64:
      return std::pair{json(-1), "invalid value: integer `-1`, expected u64"};
    case ArgType::I64:
    case ArgType::OptI64:
      return std::pair{json("123"), "invalid type: string, expected i64"};
    case ArgType::OptU16:
      return std::pair{json(70000), "invalid value: integer `70000`, expected u16"};
    case ArgType::OptTextList:
      // The first element is good and the second is not, so the reader has to check past the start
      // of the list. The reason describes the element, not the list.
      return std::pair{json::array({"a", 2}), "invalid type: integer, expected a string"};
    case ArgType::OptTextMap:
      // Null inside the map is refused, although null in place of the whole optional map reads as
      // absent.
      return std::pair{json::object({{"k", nullptr}}), "invalid type: null, expected a string"};
    case ArgType::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

// Fills in the optional keys too, so that a test which spoils one key knows the others are present
// and valid.
json good_args(const CommandSpec& spec) {
  json args = json::object();
  for (const ArgSpec& a : spec.args)
    args[std::string(a.key)] = good_value(a.type);
  return args;
}

// The full text of a refusal. For get_entry and uuid it starts "invalid args `uuid` for command
// `get_entry`: " and ends with the reason.
std::string rejection(const CommandSpec& spec, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) +
         "`: " + std::string(reason);
}

// The command and key appear twice in the result, once in the outer frame and once in the reason:
// "...`get_entry`: command get_entry missing required key uuid".
std::string missing(const CommandSpec& spec, std::string_view key) {
  return rejection(
      spec, key, "command " + std::string(spec.name) + " missing required key " + std::string(key));
}

TEST(CommandTable, TheSurfaceThePageCalls) {
  // name, state, keys in binding order with their types: the page's contract.
  const std::vector<std::string> expected = {
      "app_version -",
      "status state",
      "lock state",
      "set_server_url state url:text",
      "pause_online state",
      "register state loginName:text password:text recoveryCode:text",
      "login state loginName:text password:text",
      "remember_password - loginName:text password:text",
      "forget_password -",
      "remembered_login -",
      "login_with_remembered state",
      "list_entries state keyword:text? kind:text? include_deleted:bool?",
      "get_entry state uuid:text",
      "save_entry state uuid:text? kind:text title:text category:text? tags:[text]? notes:text? "
      "fields:{text}? opened_version:i64?",
      "set_entry_favorite state uuid:text favorite:bool",
      "delete_entry state uuid:text",
      "entry_kinds -",
      "parse_paste - kind:text text:text",
      "parse_import - kind:text text:text",
      "report_self_test - report:any",
      "flow_test_plan -",
      "sync_now state",
      "rebuild_indexes state",
      "set_poll_interval state seconds:u64",
      "change_password state old_password:text new_password:text",
      "open_vault_with_recovery state login_name:text recovery_code:text",
      "complete_recovery state new_password:text",
      "regenerate_recovery state",
      "waiting_recovery_code state",
      "acknowledge_recovery_code state",
      "generate_recovery_code -",
      "generate_password - length:u16?",
      "devices state",
      "revoke_device state device_id:i64",
      "conflicts state",
      "resolve_conflict state uuid:text use_local:bool",
      "check_update state",
      "install_update state",
  };
  std::vector<std::string> actual;
  for (const CommandSpec& spec : command_table()) {
    // Builds rows such as "get_entry state uuid:text"; a command without keys ends after "state"
    // or "-".
    std::string row = std::string(spec.name) + (spec.binds_state ? " state" : " -");
    for (const ArgSpec& a : spec.args)
      row += " " + std::string(a.key) + ":" + type_text(a.type);
    actual.push_back(row);
    // Compares addresses, so the lookup must return the table's own row. Two rows with one name
    // would fail here, since a lookup by that name can match only one of them.
    EXPECT_EQ(find_command(spec.name), &spec);
    // Every row answers one way: as a tree or as written text.
    EXPECT_NE(spec.run == nullptr, spec.write == nullptr) << spec.name;
  }
  // Order counts, both of the commands and of the keys within a row, and so does the number of
  // rows.
  EXPECT_EQ(actual, expected);
}

TEST(CommandTable, NamesMatchExactly) {
  for (std::string_view name : {"Status", "status ", " status", "STATUS", "", "statu"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The explicit length 7 keeps the NUL inside the view. Without it the view would end at "status"
  // and find the command.
  EXPECT_EQ(find_command(std::string_view("status\0", 7)), nullptr);
}

TEST(Binding, EachRequiredKeyMissingIsNamed) {
  for (const CommandSpec& spec : command_table()) {
    for (const ArgSpec& a : spec.args) {
      json args = good_args(spec);
      args.erase(std::string(a.key));
      auto bound = bind_args(spec, args);
      if (required(a.type)) {
        ASSERT_FALSE(bound.ok()) << spec.name << " " << a.key;
        EXPECT_EQ(bound.error(), missing(spec, a.key));
      } else {
        // The error text is read only if the expectation fails, so a successful binding is never
        // asked for its error.
        EXPECT_TRUE(bound.ok()) << spec.name << " " << a.key << ": " << bound.error();
      }
    }
  }
}

TEST(Binding, EachKeyOfTheWrongTypeGivesTheReadersReason) {
  for (const CommandSpec& spec : command_table()) {
    for (const ArgSpec& a : spec.args) {
      auto bad = bad_value(a.type);
      // Any has no wrong type to try.
      if (!bad) continue;
      json args = good_args(spec);
      args[std::string(a.key)] = bad->first;
      auto bound = bind_args(spec, args);
      ASSERT_FALSE(bound.ok()) << spec.name << " " << a.key;
      EXPECT_EQ(bound.error(), rejection(spec, a.key, bad->second));
    }
  }
}

TEST(Binding, NullIsAbsentForOptionalKeysAndWrongForRequiredOnes) {
  for (const CommandSpec& spec : command_table()) {
    for (const ArgSpec& a : spec.args) {
      json args = good_args(spec);
      args[std::string(a.key)] = nullptr;
      auto bound = bind_args(spec, args);
      // Has to come before the required branch, because required() is true for Any as well and
      // would expect a refusal.
      if (a.type == ArgType::Any) {
        ASSERT_TRUE(bound.ok());
        EXPECT_TRUE(bound->any(a.key).is_null());
      } else if (required(a.type)) {
        ASSERT_FALSE(bound.ok()) << spec.name << " " << a.key;
        // Only the shared start of the reason is checked, as the type named after "expected"
        // differs from key to key.
        EXPECT_NE(bound.error().find("invalid type: null, expected"), std::string::npos)
            << bound.error();
      } else {
        EXPECT_TRUE(bound.ok()) << spec.name << " " << a.key;
      }
    }
  }
}

// Spoils all keys that can be spoiled at once. The JSON object keeps its keys sorted, so table
// order is a separate thing: change_password must report old_password, though new_password sorts
// first.
TEST(Binding, TheFirstFailingKeyInTableOrderIsReported) {
  for (const CommandSpec& spec : command_table()) {
    json args = json::object();
    const ArgSpec* first_bad = nullptr;
    for (const ArgSpec& a : spec.args) {
      auto bad = bad_value(a.type);
      if (!bad) continue;
      args[std::string(a.key)] = bad->first;
      if (!first_bad) first_bad = &a;
    }
    // Nothing to report for a command with no keys, or with none but Any.
    if (!first_bad) continue;
    auto bound = bind_args(spec, args);
    ASSERT_FALSE(bound.ok()) << spec.name;
    // The closing backtick is part of the match, so a longer key that begins with the same letters
    // does not pass.
    EXPECT_TRUE(bound.error().starts_with("invalid args `" + std::string(first_bad->key) + "`"))
        << bound.error();
  }
}

TEST(Binding, FurtherKeysAreIgnoredAndNonObjectsReadAsEmpty) {
  for (const CommandSpec& spec : command_table()) {
    json args = good_args(spec);
    args["no_command_uses_this"] = json::array({1, 2, 3});
    EXPECT_TRUE(bind_args(spec, args).ok()) << spec.name;

    // With nothing supplied, optional keys ahead of it are passed over: save_entry lists uuid
    // first but is refused for kind.
    const ArgSpec* first_required = nullptr;
    for (const ArgSpec& a : spec.args) {
      if (required(a.type)) {
        first_required = &a;
        break;
      }
    }
    // The last value wraps good arguments in an array, which must not be unwrapped; it reads as
    // empty like the others.
    for (const json& odd : {json(nullptr), json(3), json("x"), json::array({good_args(spec)})}) {
      auto bound = bind_args(spec, odd);
      if (first_required) {
        ASSERT_FALSE(bound.ok());
        EXPECT_EQ(bound.error(), missing(spec, first_required->key));
      } else {
        EXPECT_TRUE(bound.ok()) << spec.name;
      }
    }
  }
}

TEST(Binding, NumbersAtTheEdges) {
  struct Case {
    std::string command;
    json args;
    bool ok;
  };
  // The values sit on both sides of each limit: 65535 binds as u16 and 65536 does not.
  // 18446744073709551616 is one above the u64 maximum and has no C++ integer literal, so it is
  // parsed from text. Fractional notation is refused even for whole values, as 8.0 and 1e3 show.
  // The i64 minimum is written as a subtraction because its magnitude does not fit a long long
  // before the sign is applied.
  const std::vector<Case> cases = {
      {"set_poll_interval", {{"seconds", 0}}, true},
      {"set_poll_interval", {{"seconds", -1}}, false},
      {"set_poll_interval", {{"seconds", 2.5}}, false},
      {"set_poll_interval", {{"seconds", 18446744073709551615ULL}}, true},
      {"set_poll_interval", json::parse(R"({"seconds": 18446744073709551616})"), false},
      {"generate_password", {{"length", 65535}}, true},
      {"generate_password", {{"length", 65536}}, false},
      {"generate_password", {{"length", 70000}}, false},
      {"generate_password", {{"length", -1}}, false},
      {"generate_password", {{"length", 8.0}}, false},
      {"revoke_device", {{"device_id", 9223372036854775807LL}}, true},
      {"revoke_device", {{"device_id", -9223372036854775807LL - 1}}, true},
      {"revoke_device", {{"device_id", 9223372036854775808ULL}}, false},
      {"revoke_device", {{"device_id", "123"}}, false},
      {"revoke_device", {{"device_id", 1e3}}, false},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    // Stops on a misspelt command name before the pointer is dereferenced.
    ASSERT_NE(spec, nullptr);
    auto bound = bind_args(*spec, c.args);
    EXPECT_EQ(bound.ok(), c.ok) << c.command << " " << c.args.dump();
    if (!bound.ok()) {
      EXPECT_TRUE(bound.error().starts_with("invalid args `")) << bound.error();
    }
  }
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; going through
  // one would give 9007199254740992.
  auto bound =
      bind_args(*find_command("revoke_device"), json::parse(R"({"device_id": 9007199254740993})"));
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->i64("device_id"), 9007199254740993LL);  // not rounded through a double
}

TEST(Binding, SaveEntryReadsEveryKeyItsRowNames) {
  const CommandSpec* spec = find_command("save_entry");
  // Leaves uuid and opened_version out and gives notes as null, so both ways of being absent are
  // read back below.
  auto bound = bind_args(*spec, json::parse(R"({"kind":"login","title":"t","tags":["a","b"],
      "fields":{"password":"p","username":"u"},"notes":null})"));
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_FALSE(bound->opt_text("uuid"));
  EXPECT_EQ(bound->text("kind"), "login");
  EXPECT_EQ(*bound->opt_text_list("tags"), (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(bound->opt_text_map("fields"), nullptr);
  EXPECT_EQ(bound->opt_text_map("fields")->size(), 2u);
  EXPECT_FALSE(bound->opt_text("notes"));
  EXPECT_FALSE(bound->opt_i64("opened_version"));
  // The same key read as absent above now carries a value, which shows that the empty result came
  // from the input.
  auto opened = bind_args(*spec, json::parse(R"({"kind":"login","title":"t","opened_version":4})"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->opt_i64("opened_version"), 4);
  // A key outside the row is a fault of the handler, answered as an
  // internal error by the dispatcher.
  EXPECT_THROW((void)bound->opt_text_map("nothing_like_this"), std::logic_error);
}

}  // namespace
}  // namespace tuq::commands
