#pragma once
// How a received status and body become a value or an error, by the rules
// that every endpoint shares. The client applies them after each request; the
// answer fuzzer feeds them arbitrary bodies, so they stay free of transport.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/store/sync_dto.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::client::answer {

inline bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// Every endpoint but push: a 2xx body is read as JSON with `read` (the parsed
// strings are wiped afterwards: answers carry tokens); any other status
// becomes BackendClient::error_from_parts.
// `parsed_hook` runs once the body has been parsed, before it is read: the
// client drops the body's text there.
template <class F, class G = void (*)()>
auto expect_success(
    std::uint16_t status, std::string_view body, F read, G parsed_hook = [] {})
    -> HttpResult<typename std::invoke_result_t<F, nlohmann::json&>::value_type> {
  if (!is_success(status)) return fail(BackendClient::error_from_parts(status, body));
  auto parsed = json::parse(body);
  parsed_hook();
  if (!parsed) return fail(HttpError::decode(parsed.error().message));
  auto value = read(*parsed);
  json::wipe_strings(*parsed);
  if (!value) return fail(HttpError::decode(value.error().message));
  return std::move(*value);
}

// For answers whose content is discarded: still has to be JSON.
inline json::ReadResult<bool> any_json(const nlohmann::json&) {
  return true;
}

// The push rule: a 2xx body must read as a PushResponse, a 409 body that
// reads as a ConflictBody is a conflict, anything else goes through
// error_from_parts and the SyncError mapping.
Result<store::sync::PushResponse, store::sync::SyncError> push_answer(std::uint16_t status,
                                                                      std::string_view body);

}  // namespace tuq::client::answer
