#pragma once
// The two start-up test modes and the flow-test plan. The self-test mode
// (TUQ_SELFTEST) makes the page call every command once; the flow-test mode
// (TUQ_FLOWTEST) makes it run one role of a success path against a real
// server, driven by the plan read from the TUQ_FLOW_ variables. Both are read
// from the environment at each use; nothing is kept.
//
// Every reading goes through a Lookup, so tests hand in a table instead of
// changing the process environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/base/result.hpp"
#include "tuq/client/command_error.hpp"

namespace tuq::client::flow {

// The raw bytes of an environment variable, or none when it is not set.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Lookup process_env();

// A switch is on when its variable is set, is valid UTF-8 and is not blank.
bool switch_on(const Lookup& lookup, std::string_view name);
bool self_test_on(const Lookup& lookup);  // TUQ_SELFTEST
bool flow_test_on(const Lookup& lookup);  // TUQ_FLOWTEST

class FlowRole {
 public:
  enum class Value { Code, Seed, Verify, Edit, Conflict, Servercopy, Bulk, Recover, Change };

  constexpr FlowRole(Value v) : value_(v) {}  // NOLINT: implicit by design

  // Trims, lower-cases ASCII letters and matches one of the nine names; else
  // "TUQ_FLOW_ROLE 只能是 code / seed / … / change，拿到的是「{}」" with the
  // trimmed, lower-cased text.
  static CommandResult<FlowRole> parse(std::string_view text);

  Value value() const { return value_; }
  // "code", "seed", …
  std::string_view name() const;

  friend constexpr bool operator==(FlowRole, FlowRole) = default;

 private:
  Value value_;
};

// What the page's flow-test runner needs for its role. Every member is text;
// what the role does not use is empty. Holds test passwords: wiped on
// destruction, never stored.
struct FlowPlan {
  std::string role;
  std::string server_url;
  std::string login_name;
  std::string password;
  std::string uuid;
  std::string secret;
  std::string secret_b;
  std::string recovery_code;
  std::string new_password;
  std::string password_old;

  FlowPlan() = default;
  FlowPlan(const FlowPlan&) = default;
  FlowPlan(FlowPlan&&) = default;
  FlowPlan& operator=(const FlowPlan&) = default;
  FlowPlan& operator=(FlowPlan&&) = default;
  ~FlowPlan();

  bool operator==(const FlowPlan&) const = default;

  // None while the flow-test switch is off; the plan of TUQ_FLOW_ROLE (seed
  // when unset) with the role's variables read in order; or the first
  // error: the role text, or "流程自检的任务书里少了 {}（…）" for the first
  // required variable that is absent, not UTF-8 or blank.
  static CommandResult<std::optional<FlowPlan>> from_lookup(const Lookup& lookup);
  static CommandResult<std::optional<FlowPlan>> from_env();

  // {"role","server_url","login_name","password","uuid","secret","secret_b",
  //  "recovery_code","new_password","password_old"} in this order.
  nlohmann::ordered_json to_json() const;
};

}  // namespace tuq::client::flow
