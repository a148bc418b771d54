#include "tuq/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/base/json_nesting.hpp"
#include "tuq/commands/command_table.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using testing::Host;

// A rejection is a JSON string or {"message": text}; an answer is JSON.
void expect_well_formed(const Reply& r, std::string_view what) {
  // With exceptions off, a parse failure comes back as a discarded value, so a bad reply is
  // reported with its text instead of as a throw.
  json parsed = json::parse(r.json, nullptr, /*allow_exceptions=*/false);
  // ASSERT leaves just this helper: the shape check is skipped for text that did not parse, while
  // the calling loop goes on to the next command.
  ASSERT_FALSE(parsed.is_discarded()) << what << ": " << r.json;
  if (!r.ok) {
    const bool text = parsed.is_string();
    // The size check makes the object form exact, so {"message":"x","code":1} is refused. contains
    // has to come before the lookup, because operator[] on a non-const json adds a missing key.
    const bool error = parsed.is_object() && parsed.size() == 1 && parsed.contains("message") &&
                       parsed["message"].is_string();
    EXPECT_TRUE(text || error) << what << ": " << r.json;
  }
}

// Counts the calls that get through to the service. A check succeeds and an install fails with a
// fixed message, so a test sees both an answer and a rejection travel back through the dispatcher.
class StandInUpdates : public UpdateService {
 public:
  client::CommandResult<nlohmann::ordered_json> check_update(client::AppState&) override {
    ++checks;
    // ordered_json keeps insertion order, and UpdateCommandsGoThroughTheSeam compares the text, so
    // available has to be set before required.
    nlohmann::ordered_json dto = nlohmann::ordered_json::object();
    dto["available"] = false;
    dto["required"] = false;
    return dto;
  }
  client::CommandResult<void> install_update(client::AppState&) override {
    ++installs;
    return fail(client::CommandError("已经是最新版本了"));
  }
  int checks = 0;
  int installs = 0;
};

TEST(Dispatch, UnknownNamesAreNamedAsSent) {
  Host host;
  // Lookup is exact: a capital letter or a trailing space makes a name unknown, and the message
  // repeats the name unchanged.
  for (std::string name : {"Status", "status ", "", "no_such", "statu\xff"}) {
    Reply r = host.call(name);
    EXPECT_FALSE(r.ok);
    // The expected text is spelled out here because dump() throws on invalid UTF-8 by default. The
    // bytes ef bf bd are U+FFFD, the replacement character that stands in for ff.
    if (name == "statu\xff") {
      EXPECT_EQ(r.json, "\"Command statu\xef\xbf\xbd not found\"");  // replaced, not thrown
    } else {
      EXPECT_EQ(r.json, json("Command " + name + " not found").dump());
    }
  }
}

TEST(Dispatch, AppVersionAndStatusBeforeAnyLogin) {
  Host host;
  EXPECT_EQ(host.call("app_version"), (Reply{true, "\"1.0.1\""}));
  // Compared as text, so key order and the explicit null are checked along with the values.
  EXPECT_EQ(host.call("status").json,
            R"({"unlocked":false,"server_authenticated":false,"login_name":"","bound":false,)"
            R"("entries":0,"pending":0,"conflicts":0,"server_url":"https://vault.example.com",)"
            R"("last_sync_at":0,"poll_interval_secs":5,"self_test":false,)"
            R"("recovery_code_waiting":false,"account_notice":null})");
  host.unlock();
  EXPECT_EQ(host.call("app_version"), (Reply{true, "\"1.0.1\""}));
}

TEST(Dispatch, SaveEntryWithTheSelfTestsWrongKeysStoresNothing) {
  Host host;
  host.unlock();
  // recordKind is not a key this command reads, so kind counts as missing although a similar key
  // was sent.
  Reply r = host.call("save_entry", {{"recordKind", "login"}, {"title", "x"}});
  EXPECT_EQ(r, (Reply{false, json("invalid args `kind` for command `save_entry`: command "
                                  "save_entry missing required key kind")
                                 .dump()}));
  EXPECT_EQ(host.ok("status")["pending"], 0);
  EXPECT_EQ(host.ok("list_entries"), nlohmann::ordered_json::array());
}

TEST(Dispatch, ArgumentsThatAreNoObjectReadAsEveryKeyAbsent) {
  Host host;
  host.unlock();
  // None of these is one complete object: empty text, other JSON types, a cut-off object, a
  // repeated key, trailing text. The last two do hold a uuid and are still told it is missing, so
  // no part of a faulty text is used.
  for (std::string_view args : {"", "null", "[]", "42", "\"x\"", "{", "{\"uuid\":1,\"uuid\":2}",
                                "{\"uuid\":\"a\"} trailing"}) {
    Reply r = dispatch(host.ctx(), "get_entry", args);
    EXPECT_EQ(r.json, json("invalid args `uuid` for command `get_entry`: command get_entry "
                           "missing required key uuid")
                          .dump())
        << args;
    // A command without required keys runs.
    EXPECT_TRUE(dispatch(host.ctx(), "list_entries", args).ok) << args;
  }
}

// The same limit as the host's page messages: arguments nest at most that
// deep; one level more reads as every key absent.
TEST(Dispatch, ArgumentsNestAtMostTheSharedLimit) {
  Host host;
  // A depth of 3 gives {"report":[[]]}: the object is one level and the two arrays are the rest.
  const auto args_of_depth = [](int depth) {
    const int inner = depth - 1;  // the argument object is one level
    return "{\"report\":" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  const Reply at_limit =
      dispatch(host.ctx(), "report_self_test", args_of_depth(::tuq::json::kMaxNesting));
  EXPECT_TRUE(at_limit.ok) << at_limit.json;
  const Reply deeper =
      dispatch(host.ctx(), "report_self_test", args_of_depth(::tuq::json::kMaxNesting + 1));
  EXPECT_FALSE(deeper.ok);
  EXPECT_NE(deeper.json.find("missing required key report"), std::string::npos) << deeper.json;
}

TEST(Dispatch, NothingThePageSendsEscapesOrCrashes) {
  Host host;
  host.unlock();
  // Deep enough to threaten the stack of code that recurses once per level, so the depth has to be
  // refused before such code runs.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_report = "{\"report\":" + deep_array + "}";
  const std::string huge_text =
      "{\"kind\":\"login\",\"text\":\"" + std::string(1 << 20, 'a') + "\"}";
  // The last entry passes its length of 14 bytes explicitly, because the raw NUL inside the
  // literal would otherwise end the text early.
  const std::vector<std::string> odd_args = {
      "{\"uuid\":\"\xff\xfe\"}",  // invalid UTF-8 inside a string
      "{\"\xc3\":1}",
      "{\"seconds\":1e400}",
      "{\"seconds\":-0}",
      "{\"seconds\":123456789012345678901234567890}",
      "{\"device_id\":-123456789012345678901234567890}",
      "{\"length\":1.0}",
      "{\"tags\":{},\"fields\":[],\"kind\":\"login\",\"title\":\"t\"}",
      "{\"fields\":{\"password\":{\"nested\":true}},\"kind\":\"login\",\"title\":\"t\"}",
      "{\"report\":null}",
      deep_report,
      deep_array,
      huge_text,
      "{\"uuid\":\"\\u0000\"}",
      "{\"keyword\":\"\\ud800\"}",
      std::string("{\"uuid\":\"a\0b\"}", 14),
  };
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == "check_update" || spec.name == "install_update") continue;
    for (const std::string& args : odd_args) {
      // One host serves the whole loop, so each command meets whatever state the earlier ones left
      // behind.
      Reply r = dispatch(host.ctx(), spec.name, args);
      expect_well_formed(r, spec.name);
      if (!r.ok) {
        // A rejection may say anything except that an internal error happened.
        EXPECT_EQ(r.json.find("内部错误"), std::string::npos) << spec.name << " " << r.json;
      }
    }
  }
}

TEST(Dispatch, EveryCommandOnceWithHarmlessArgumentsBindsAndAnswers) {
  // What the page's self-test does: each command once; none may fail to
  // bind or hit an internal error, whatever it answers.
  Host host;
  StandInUpdates updates;
  host.ctx().updates = &updates;
  // One object carries the keys for the whole table, so binding also has to pass over keys a
  // command does not read.
  const json args = {{"url", "https://vault.example.com"},
                     {"loginName", "selftest"},
                     {"password", "x"},
                     {"recoveryCode", "TQ-0"},
                     {"uuid", "00000000-0000-4000-8000-000000000000"},
                     {"kind", "login"},
                     {"title", "selftest"},
                     {"favorite", true},
                     {"text", "用户名: a"},
                     {"report", {{"ok", true}}},
                     {"seconds", 5},
                     {"old_password", "x"},
                     {"new_password", "y"},
                     {"login_name", "selftest"},
                     {"recovery_code", "TQ-0"},
                     {"length", 12},
                     {"device_id", 1},
                     {"use_local", true}};
  std::vector<std::string> lines;
  diag::set_sink([&](std::string_view l) { lines.emplace_back(l); });
  // The vault is not unlocked first, so refusals are expected; the checks look at the shape of the
  // reply and at binding and internal errors.
  for (const CommandSpec& spec : command_table()) {
    Reply r = host.call(spec.name, args);
    expect_well_formed(r, spec.name);
    EXPECT_EQ(r.json.find("invalid args"), std::string::npos) << spec.name;
    EXPECT_EQ(r.json.find("内部错误"), std::string::npos) << spec.name;
  }
  // The sink writes into lines by reference, so it is removed while the vector still exists.
  diag::set_sink({});
  // Exactly one line for the whole run: no other command may write to the sink, which also keeps
  // the passwords in args out of it.
  EXPECT_EQ(lines, std::vector<std::string>{"[selftest] {\"ok\":true}"});
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(updates.installs, 1);
}

TEST(Dispatch, NeverFailingCommandsAnswer) {
  Host host;
  EXPECT_EQ(host.ok("pause_online"), nullptr);
  EXPECT_EQ(host.ok("forget_password"), false);
  EXPECT_EQ(host.ok("remembered_login"), nullptr);
  EXPECT_EQ(host.ok("entry_kinds").size(), 15u);
  EXPECT_EQ(host.ok("generate_recovery_code").get<std::string>().size(), 47u);
  EXPECT_EQ(host.ok("generate_password").get<std::string>().size(), 20u);
  // A null length counts as absent and gives the default of 20.
  EXPECT_EQ(host.ok("generate_password", {{"length", nullptr}}).get<std::string>().size(), 20u);
  // Lengths out of range are clamped, not refused: 4 becomes 8 and 500 becomes 128.
  EXPECT_EQ(host.ok("generate_password", {{"length", 4}}).get<std::string>().size(), 8u);
  EXPECT_EQ(host.ok("generate_password", {{"length", 500}}).get<std::string>().size(), 128u);
  std::vector<std::string> lines;
  diag::set_sink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(host.ok("report_self_test", {{"report", {{"ok", true}, {"name", "状态"}}}}), nullptr);
  EXPECT_EQ(host.ok("report_self_test", {{"report", nullptr}}), nullptr);
  diag::set_sink({});
  // The report is sent as ok, name and written as name, ok, since nlohmann::json sorts its keys. A
  // null report counts as present and is written as null.
  EXPECT_EQ(lines, (std::vector<std::string>{"[selftest] {\"name\":\"状态\",\"ok\":true}",
                                             "[selftest] null"}));
}

TEST(Dispatch, UpdateCommandsGoThroughTheSeam) {
  Host host;
  // With no service set, both commands still answer, with a message that says so.
  EXPECT_EQ(host.error("check_update"), "这个程序没有接上更新组件，检查和安装更新都做不了");
  EXPECT_EQ(host.error("install_update"), "这个程序没有接上更新组件，检查和安装更新都做不了");
  StandInUpdates updates;
  host.ctx().updates = &updates;
  EXPECT_EQ(host.call("check_update").json, R"({"available":false,"required":false})");
  EXPECT_EQ(host.error("install_update"), "已经是最新版本了");
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(updates.installs, 1);
  // The match is by exact name, so a misspelt command is not reported as asynchronous.
  EXPECT_TRUE(runs_async("check_update"));
  EXPECT_TRUE(runs_async("install_update"));
  EXPECT_FALSE(runs_async("sync_now"));
  EXPECT_FALSE(runs_async("Check_update"));
}

TEST(Dispatch, TestModesComeFromTheEnvironment) {
  Host host;
  EXPECT_EQ(host.ok("flow_test_plan"), nullptr);
  // A value of blanks counts as not set. The variables are read at each call, since the same host
  // changes its answers as they change.
  host.env()["TUQ_SELFTEST"] = "   ";
  EXPECT_EQ(host.ok("status")["self_test"], false);
  host.env()["TUQ_SELFTEST"] = "1";
  EXPECT_EQ(host.ok("status")["self_test"], true);
  host.env()["TUQ_FLOWTEST"] = "1";
  host.env()["TUQ_FLOW_ROLE"] = "code";
  EXPECT_EQ(host.ok("flow_test_plan")["role"], "code");
  host.env()["TUQ_FLOW_ROLE"] = "seed";
  // The seed role needs a server address that the code role got by without. Just the start of the
  // message is compared, up to the variable's name.
  EXPECT_TRUE(host.error("flow_test_plan").starts_with("流程自检的任务书里少了 TUQ_FLOW_SERVER（"));
}

}  // namespace
}  // namespace tuq::commands
