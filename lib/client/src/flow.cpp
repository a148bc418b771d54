/*
 * Builds the plan for a flow test from named variables, read through a lookup function that can be
 * the process environment or a substitute. The test switch is checked first; then the role selects
 * a table of variables, and each one is read, trimmed and stored through its member pointer. The
 * first missing required variable ends the build with an error. Since the values include
 * passwords, raw copies are wiped along the way and the plan wipes its strings when destroyed.
 */
#include "tuq/client/flow.hpp"

#include <array>
#include <cstdlib>
#include <span>

#include "tuq/base/text.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::client::flow {
namespace {

// The order must match the numbering of FlowRole::Value: parse casts an index here to a role, and
// name() uses the role as an index again.
constexpr std::array<std::string_view, 9> kRoleNames = {
    "code", "seed", "verify", "edit", "conflict", "servercopy", "bulk", "recover", "change"};

// Where a variable's value goes in the plan.
using Slot = std::string FlowPlan::*;

// When the value is empty after trimming, a required variable fails the plan, while an optional
// one leaves an empty string in its slot.
struct Variable {
  std::string_view name;
  Slot slot;
  bool required;
};

constexpr Variable kServer{"TUQ_FLOW_SERVER", &FlowPlan::server_url, true};
constexpr Variable kLogin{"TUQ_FLOW_LOGIN", &FlowPlan::login_name, true};
constexpr Variable kPassword{"TUQ_FLOW_PASSWORD", &FlowPlan::password, true};
constexpr Variable kSecret{"TUQ_FLOW_SECRET", &FlowPlan::secret, true};
constexpr Variable kSecretB{"TUQ_FLOW_SECRET_B", &FlowPlan::secret_b, true};
// Reads the same variable into the same slot as kSecretB, for a role that can run without it.
constexpr Variable kSecretBOptional{"TUQ_FLOW_SECRET_B", &FlowPlan::secret_b, false};
constexpr Variable kUuid{"TUQ_FLOW_UUID", &FlowPlan::uuid, true};
constexpr Variable kRecovery{"TUQ_FLOW_RECOVERY", &FlowPlan::recovery_code, true};
constexpr Variable kRecoveryOptional{"TUQ_FLOW_RECOVERY", &FlowPlan::recovery_code, false};
constexpr Variable kNewPassword{"TUQ_FLOW_PASSWORD_NEW", &FlowPlan::new_password, true};
constexpr Variable kOldPasswordOptional{"TUQ_FLOW_PASSWORD_OLD", &FlowPlan::password_old, false};

// The variables of each role, in the order they are read.
constexpr std::array kCodeVars = std::array<Variable, 0>{};
// The order decides which gap is reported: with both the server and the password missing, the
// error names TUQ_FLOW_SERVER.
constexpr std::array kSeedVars = {kServer, kLogin, kPassword, kSecret, kRecoveryOptional};
constexpr std::array kVerifyVars = {kServer, kLogin, kPassword, kSecret, kSecretBOptional, kUuid};
constexpr std::array kEditVars = {kServer, kLogin, kPassword, kSecret, kSecretB, kUuid};
// This role reads secret_b in place of secret and takes no uuid.
constexpr std::array kBulkVars = {kServer, kLogin, kPassword, kSecretB};
constexpr std::array kRecoverVars = {kServer, kLogin, kRecovery, kNewPassword, kOldPasswordOptional,
                                     kSecret, kUuid};
constexpr std::array kChangeVars = {kServer, kLogin, kPassword, kNewPassword, kSecret, kUuid};

std::span<const Variable> variables_of(FlowRole role) {
  switch (role.value()) {
    case FlowRole::Value::Code:
      return kCodeVars;
    case FlowRole::Value::Seed:
      return kSeedVars;
    case FlowRole::Value::Verify:
      return kVerifyVars;
    case FlowRole::Value::Edit:
    case FlowRole::Value::Conflict:
    case FlowRole::Value::Servercopy:
      return kEditVars;
    case FlowRole::Value::Bulk:
      return kBulkVars;
    case FlowRole::Value::Recover:
      return kRecoverVars;
    case FlowRole::Value::Change:
      return kChangeVars;
  }
  // Reached only by a value outside the enumerators; the empty list then means that no variable is
  // read.
  return kCodeVars;
}

// The value when set and valid UTF-8.
std::optional<std::string> read_text(const Lookup& lookup, std::string_view name) {
  std::optional<std::string> raw = lookup(name);
  if (raw && !text::is_valid_utf8(*raw)) {
    // The rejected bytes may be a password, so they are wiped before the value is reported as
    // unset.
    wipe(*raw);
    return std::nullopt;
  }
  return raw;
}

// Names the variable and never a value, so the message carries no password.
CommandError missing_variable(std::string_view name) {
  return CommandError("流程自检的任务书里少了 " + std::string(name) +
                      "（这份任务书由 scripts/flow-test 按角色填好再启动程序）");
}

}  // namespace

Lookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating null, which a string_view does not promise, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    // Copied at once, because a later change to the environment may overwrite the buffer that
    // getenv points to.
    return std::string(value);
  };
}

// Any text that is not blank switches it on, even "0" or "false". Unset, blank and invalid UTF-8
// values all count as off.
bool switch_on(const Lookup& lookup, std::string_view name) {
  std::optional<std::string> value = read_text(lookup, name);
  return value && !text::is_blank(*value);
}

bool self_test_on(const Lookup& lookup) {
  return switch_on(lookup, "TUQ_SELFTEST");
}

bool flow_test_on(const Lookup& lookup) {
  return switch_on(lookup, "TUQ_FLOWTEST");
}

// Case and surrounding blanks are ignored: " Edit " becomes "edit", matches index 3 and yields the
// role with that value. The error quotes the normalized text, not the original.
CommandResult<FlowRole> FlowRole::parse(std::string_view text) {
  const std::string wanted = text::ascii_lower(text::trim(text));
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    if (wanted == kRoleNames[i]) return FlowRole(static_cast<Value>(i));
  }
  return fail(CommandError(
      "TUQ_FLOW_ROLE 只能是 code / seed / verify / edit / conflict / servercopy / bulk / recover "
      "/ change，拿到的是「" +
      wanted + "」"));
}

std::string_view FlowRole::name() const {
  return kRoleNames[static_cast<std::size_t>(value_)];
}

// A new field that can hold a secret must be added to this list, or its text stays in memory after
// the plan is gone.
FlowPlan::~FlowPlan() {
  for (std::string* s : {&role, &server_url, &login_name, &password, &uuid, &secret, &secret_b,
                         &recovery_code, &new_password, &password_old}) {
    wipe(*s);
  }
}

CommandResult<std::optional<FlowPlan>> FlowPlan::from_lookup(const Lookup& lookup) {
  // Success with an empty optional means that the flow test is off, which callers must tell apart
  // from a failure.
  if (!flow_test_on(lookup)) return std::optional<FlowPlan>{};
  // An unset role is the first one a driver runs; a blank one is a mistake
  // and fails in parse.
  const std::string role_text = read_text(lookup, "TUQ_FLOW_ROLE").value_or("seed");
  TUQ_TRY(FlowRole role, FlowRole::parse(role_text));

  FlowPlan plan;
  // Stores the name from the table, so the plan holds "edit" even when the variable said " EDIT ".
  plan.role = std::string(role.name());
  for (const Variable& var : variables_of(role)) {
    std::optional<std::string> value = read_text(lookup, var.name);
    std::string trimmed = value ? std::string(text::trim(*value)) : std::string();
    if (value) wipe(*value);
    // The check runs on the trimmed text, so a password made only of spaces counts as missing.
    if (var.required && trimmed.empty()) return fail(missing_variable(var.name));
    plan.*var.slot = std::move(trimmed);
  }
  return std::optional<FlowPlan>(std::move(plan));
}

CommandResult<std::optional<FlowPlan>> FlowPlan::from_env() {
  return from_lookup(process_env());
}

// Keys keep the order in which they are added. The values are plain copies, passwords included,
// and the plan's destructor does not reach them.
nlohmann::ordered_json FlowPlan::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["role"] = role;
  j["server_url"] = server_url;
  j["login_name"] = login_name;
  j["password"] = password;
  j["uuid"] = uuid;
  j["secret"] = secret;
  j["secret_b"] = secret_b;
  j["recovery_code"] = recovery_code;
  j["new_password"] = new_password;
  j["password_old"] = password_old;
  return j;
}

}  // namespace tuq::client::flow
