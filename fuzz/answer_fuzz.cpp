// Fuzzes the reading of every server answer: account, recovery, devices,
// policy, state, pull, push and error bodies. The first byte picks the
// status, or from 0xF8 up a deep nesting in the body; the rest is the body,
// read as each answer type in turn.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "../lib/client/src/answer_reading.hpp"
#include "deep_nesting.hpp"
#include "tuq/client/account_wire.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/sync_wire.hpp"
#include "tuq/client/update_policy.hpp"
#include "tuq/store/sync_base64.hpp"

using namespace tuq::client;
using nlohmann::json;

namespace {

void read_everything(std::uint16_t status, std::string_view body) {
  using answer::expect_success;
  (void)expect_success(status, body, wire::read_auth_response);
  (void)expect_success(status, body, wire::read_recovery_salt);
  (void)expect_success(status, body, wire::read_key_version);
  (void)expect_success(status, body, [](const json& v) { return wire::read_redemption(v, "pf"); });
  (void)expect_success(status, body, wire::read_device_views);
  (void)expect_success(status, body, answer::any_json);
  (void)expect_success(status, body, wire::read_state_response);
  if (auto policy = expect_success(status, body, UpdatePolicy::from_json)) {
    (void)policy->validate_for("1.0.1");
    (void)policy->validate_update_target("1.0.1");
  }
  if (auto page = expect_success(status, body, wire::read_pull_response)) {
    for (const auto& record : page->records)
      (void)tuq::store::sync::decode_base64(record.payload);
  }
  // Only a 2xx answer is a push result.
  if (answer::push_answer(status, body).ok() && !answer::is_success(status)) std::abort();

  // An error body never fails the request's own error: the status stays and
  // the code falls back to "unknown".
  (void)read_error_body(body);
  const HttpError error = BackendClient::error_from_parts(status, body);
  if (error.status_code() != status || error.error().empty()) std::abort();
  (void)sync_error_from(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] >= tuq::fuzz::kDeepFlag) {
    // A 2xx answer with the nesting, read the ways that keep what they read
    // (the strings are wiped afterwards) and the push rule's.
    const std::string deep = tuq::fuzz::deepen(text);
    (void)answer::expect_success(200, deep, wire::read_auth_response);
    (void)answer::push_answer(200, deep);
    return 0;
  }
  static constexpr std::uint16_t kStatuses[] = {200, 201, 204, 409, 401, 426, 429, 500, 302};
  read_everything(kStatuses[data[0] % std::size(kStatuses)], text);
  return 0;
}
