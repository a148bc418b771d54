/*
 * Checks how FlowPlan is put together from TUQ_FLOW_ variables and when the two test switches
 * count as on. The variables come from a map wrapped in a Lookup, so the process environment is
 * neither read nor changed. Most plan tests start from a full set of variables and then pick a
 * role, remove entries or blank them. A plan has three outcomes: an error, success without a plan
 * because the switch is off, or a filled plan.
 */
#include "tuq/client/flow.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tuq::client::flow {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The lambda owns a copy of the map, so callers may pass a temporary. An absent name gives
// nullopt, which is distinct from a variable that is set but blank.
Lookup lookup_of(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Every TUQ_FLOW_ variable set, each to a value that names it.
Env full_env(std::string role) {
  // The server address has spaces around it on purpose: the plans below expect it trimmed.
  Env env = {{"TUQ_FLOWTEST", "1"},
             {"TUQ_FLOW_SERVER", " http://127.0.0.1:8080 "},
             {"TUQ_FLOW_LOGIN", "alice"},
             {"TUQ_FLOW_PASSWORD", "pw"},
             {"TUQ_FLOW_UUID", "u-1"},
             {"TUQ_FLOW_SECRET", "s-a"},
             {"TUQ_FLOW_SECRET_B", "s-b"},
             {"TUQ_FLOW_RECOVERY", "TQ-1"},
             {"TUQ_FLOW_PASSWORD_NEW", "pw-new"},
             {"TUQ_FLOW_PASSWORD_OLD", "pw-old"}};
  // An empty argument leaves the role unset, which selects seed. A role of spaces is not empty, so
  // it is stored, and the plan refuses it.
  if (!role.empty()) env["TUQ_FLOW_ROLE"] = role;
  return env;
}

// The plan's members in JSON order, for comparing.
std::vector<std::string> values(const FlowPlan& p) {
  // The expected lists in the role table are positional and depend on this order.
  return {p.role,   p.server_url, p.login_name,    p.password,     p.uuid,
          p.secret, p.secret_b,   p.recovery_code, p.new_password, p.password_old};
}

struct RoleCase {
  std::string role;                 // TUQ_FLOW_ROLE; empty: unset
  std::vector<std::string> expect;  // the plan with every variable set
};

// Every variable is set for each role, so an empty place in the expected list proves that the role
// ignores that variable. Bulk, for example, takes s-b but neither u-1 nor s-a, and " Verify " is
// trimmed and lower-cased to verify.
TEST(FlowPlan, ReadsEachRolesVariablesOnly) {
  const std::string url = "http://127.0.0.1:8080";
  const std::vector<RoleCase> cases = {
      {"code", {"code", "", "", "", "", "", "", "", "", ""}},
      {"", {"seed", url, "alice", "pw", "", "s-a", "", "TQ-1", "", ""}},
      {"seed", {"seed", url, "alice", "pw", "", "s-a", "", "TQ-1", "", ""}},
      {" Verify ", {"verify", url, "alice", "pw", "u-1", "s-a", "s-b", "", "", ""}},
      {"edit", {"edit", url, "alice", "pw", "u-1", "s-a", "s-b", "", "", ""}},
      {"CONFLICT", {"conflict", url, "alice", "pw", "u-1", "s-a", "s-b", "", "", ""}},
      {"servercopy", {"servercopy", url, "alice", "pw", "u-1", "s-a", "s-b", "", "", ""}},
      {"bulk", {"bulk", url, "alice", "pw", "", "", "s-b", "", "", ""}},
      {"recover", {"recover", url, "alice", "", "u-1", "s-a", "", "TQ-1", "pw-new", "pw-old"}},
      {"change", {"change", url, "alice", "pw", "u-1", "s-a", "", "", "pw-new", ""}},
  };
  for (const auto& c : cases) {
    auto plan = FlowPlan::from_lookup(lookup_of(full_env(c.role)));
    ASSERT_TRUE(plan.ok()) << c.role << ": " << plan.error().message();
    // Checked separately because a successful result may still hold no plan, and the next line
    // dereferences both layers.
    ASSERT_TRUE(plan->has_value()) << c.role;
    EXPECT_EQ(values(**plan), c.expect) << c.role;
  }
}

// Absent, empty, blank and invalid UTF-8 values all leave the switch off, with the ideographic
// space U+3000 counting as blank. That is a success without a plan, not an error.
TEST(FlowPlan, SwitchOffOrBlankAnswersNone) {
  for (const auto& env : {Env{}, Env{{"TUQ_FLOWTEST", " \t\u3000"}}, Env{{"TUQ_FLOWTEST", ""}},
                          Env{{"TUQ_FLOWTEST", "\xff"}}}) {
    auto plan = FlowPlan::from_lookup(lookup_of(env));
    ASSERT_TRUE(plan.ok());
    EXPECT_FALSE(plan->has_value());
  }
}

struct MissingCase {
  std::string role;
  std::vector<std::string> unset;  // variables removed
  // Values written over the full set, either spaces or a byte that isn't valid UTF-8; for a
  // required variable both count as missing.
  std::map<std::string, std::string> blank;
  std::string named;  // the variable the message names
};

TEST(FlowPlan, FirstMissingRequiredVariableInReadingOrderIsNamed) {
  // With two variables gone, the one read earlier is named, whatever order they are removed in:
  // seed loses the secret and the login, and the message names the login.
  const std::vector<MissingCase> cases = {
      {"", {"TUQ_FLOW_SERVER"}, {}, "TUQ_FLOW_SERVER"},
      {"seed", {"TUQ_FLOW_SECRET", "TUQ_FLOW_LOGIN"}, {}, "TUQ_FLOW_LOGIN"},
      {"recover", {"TUQ_FLOW_RECOVERY", "TUQ_FLOW_SECRET"}, {}, "TUQ_FLOW_RECOVERY"},
      {"edit", {}, {{"TUQ_FLOW_SECRET_B", "  "}}, "TUQ_FLOW_SECRET_B"},
      {"change", {}, {{"TUQ_FLOW_PASSWORD_NEW", "\xfe"}}, "TUQ_FLOW_PASSWORD_NEW"},
      {"bulk", {"TUQ_FLOW_PASSWORD"}, {}, "TUQ_FLOW_PASSWORD"},
  };
  for (const auto& c : cases) {
    Env env = full_env(c.role);
    for (const auto& name : c.unset)
      env.erase(name);
    for (const auto& [name, value] : c.blank)
      env[name] = value;
    auto plan = FlowPlan::from_lookup(lookup_of(env));
    ASSERT_FALSE(plan.ok()) << c.role;
    // The opening bracket belongs to the prefix so that the name has to end there; otherwise
    // TUQ_FLOW_SECRET would also match a message about TUQ_FLOW_SECRET_B.
    EXPECT_TRUE(plan.error().message().starts_with("流程自检的任务书里少了 " + c.named + "（"))
        << plan.error().message();
  }
}

// Whether a variable is optional depends on the role: verify accepts a blank second secret, while
// edit refuses it in the test above.
TEST(FlowPlan, OptionalVariablesMayBeMissingOrBlank) {
  Env env = full_env("recover");
  env.erase("TUQ_FLOW_PASSWORD_OLD");
  auto plan = FlowPlan::from_lookup(lookup_of(env));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ((*plan)->password_old, "");

  env = full_env("verify");
  env["TUQ_FLOW_SECRET_B"] = "   ";
  plan = FlowPlan::from_lookup(lookup_of(env));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ((*plan)->secret_b, "");
}

// The message quotes the role after trimming and lower-casing, so " ReStore " appears as restore
// and a role of spaces as nothing between the quotes.
TEST(FlowPlan, UnknownOrBlankRoleIsRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"restore", "restore"}, {" ReStore ", "restore"}, {"  ", ""}};
  for (const auto& [role, shown] : cases) {
    auto plan = FlowPlan::from_lookup(lookup_of(full_env(role)));
    ASSERT_FALSE(plan.ok()) << role;
    EXPECT_EQ(plan.error().message(),
              "TUQ_FLOW_ROLE 只能是 code / seed / verify / edit / conflict / servercopy / bulk / "
              "recover / change，拿到的是「" +
                  shown + "」");
  }
}

// The code role fills in nothing but the role itself, which shows that empty members are still
// written out.
TEST(FlowPlan, JsonKeysInOrder) {
  auto plan = FlowPlan::from_lookup(lookup_of(full_env("code")));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ((*plan)->to_json().dump(),
            R"({"role":"code","server_url":"","login_name":"","password":"","uuid":"",)"
            R"("secret":"","secret_b":"","recovery_code":"","new_password":"","password_old":""})");
}

// The value itself isn't interpreted, so "0" switches the test on as well. Each switch looks at
// its own variable, and setting one doesn't turn on the other.
TEST(FlowSwitches, OnWhenSetValidAndNotBlank) {
  EXPECT_TRUE(self_test_on(lookup_of({{"TUQ_SELFTEST", "1"}})));
  EXPECT_TRUE(self_test_on(lookup_of({{"TUQ_SELFTEST", "0"}})));
  EXPECT_FALSE(self_test_on(lookup_of({{"TUQ_SELFTEST", "   "}})));
  EXPECT_FALSE(self_test_on(lookup_of({{"TUQ_SELFTEST", "\xc3"}})));
  EXPECT_FALSE(self_test_on(lookup_of({})));
  EXPECT_TRUE(flow_test_on(lookup_of({{"TUQ_FLOWTEST", "yes"}})));
  EXPECT_FALSE(flow_test_on(lookup_of({{"TUQ_SELFTEST", "yes"}})));
}

}  // namespace
}  // namespace tuq::client::flow
