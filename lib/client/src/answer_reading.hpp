#pragma once
// How a received status and body become a value or an error, by the rules
// that every endpoint shares. The client applies them after each request; the
// answer fuzzer feeds them arbitrary bodies, so they stay free of transport.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "tuq/base/json.hpp"
#include "tuq/base/json_nesting.hpp"
#include "tuq/base/json_release.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/store/sync_dto.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::client::answer {

inline bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// The most values (json::holds_more_values_than) a sync answer may hold. A
// full pull page is a few thousand, a 409 of a full push batch about as
// many; within the sync answers' byte cap, many more small values would cost
// the tree tens of times the text's size. (The other answers' cap of a
// mebibyte bounds their trees well enough.)
inline constexpr std::size_t kMaxAnswerValues = std::size_t{1} << 16;

// Refuses, before anything is built from it, a sync answer whose tree would
// cost far more than its text.
inline json::ReadResult<bool> fits_in_a_tree(std::string_view body) {
  if (json::nests_deeper_than(body, json::kMaxNesting)) {
    return fail(json::ReadError{"嵌套超过 " + std::to_string(json::kMaxNesting) + " 层"});
  }
  if (json::holds_more_values_than(body, kMaxAnswerValues)) {
    return fail(json::ReadError{"值超过 " + std::to_string(kMaxAnswerValues) + " 个"});
  }
  return true;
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
  // Let go of without allocating, also while running out of memory unwinds.
  const json::Released let_go(*parsed);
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
// error_from_parts and the SyncError mapping. A 409 that lists more
// conflicts than the `changes_sent` is refused before they are read.
Result<store::sync::PushResponse, store::sync::SyncError> push_answer(
    std::uint16_t status, std::string_view body,
    std::size_t changes_sent = std::numeric_limits<std::size_t>::max());

}  // namespace tuq::client::answer
