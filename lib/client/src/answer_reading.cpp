/*
 * Turns the status and body of a push answer into a PushResponse or a SyncError. Bodies that will
 * be parsed here are first checked for depth and number of values. A 2xx then ends as a response
 * or a fatal error, while a 409 that cannot be read as a conflict falls through to the general
 * mapping at the end.
 */
#include "answer_reading.hpp"

#include <optional>

#include "tuq/base/json_release.hpp"
#include "tuq/client/sync_wire.hpp"

namespace tuq::client::answer {

using store::sync::SyncError;

Result<store::sync::PushResponse, SyncError> push_answer(std::uint16_t status,
                                                         std::string_view body,
                                                         std::size_t changes_sent) {
  if (is_success(status) || status == 409) {
    if (auto fits = fits_in_a_tree(body); !fits) {
      return fail(SyncError::fatal("推送的响应看不懂：" + fits.error().message));
    }
  }
  if (is_success(status)) {
    auto parsed = json::parse(body);
    // Stays empty when parsing failed, as there is no tree to release. Declared after parsed, it
    // is destroyed while the tree still exists.
    std::optional<json::Released<json::Json>> let_go;
    if (parsed) let_go.emplace(*parsed);
    auto read = parsed ? wire::read_push_response(*parsed)
                       : json::ReadResult<store::sync::PushResponse>(fail(parsed.error()));
    if (!read) return fail(SyncError::fatal("推送的响应看不懂：" + read.error().message));
    return std::move(*read);
  }
  if (status == 409) {
    if (auto parsed = json::parse(body)) {
      const json::Released let_go(*parsed);
      const auto listed = parsed->is_object() ? parsed->find("conflicts") : parsed->end();
      // With two changes sent, two conflicts pass and three are refused. A body that is not an
      // object gives end() and skips this check.
      if (listed != parsed->end() && listed->is_array() && listed->size() > changes_sent) {
        return fail(SyncError::fatal("推送的冲突回答看不懂：列了 " +
                                     std::to_string(listed->size()) + " 条冲突，推上去的改动只有 " +
                                     std::to_string(changes_sent) + " 条"));
      }
      if (auto conflict = wire::read_conflict_body(*parsed)) {
        return fail(SyncError::conflict(
            store::sync::ConflictError{std::move(conflict->conflicts), conflict->server_seq}));
      }
    }
  }
  return fail(sync_error_from(BackendClient::error_from_parts(status, body)));
}

}  // namespace tuq::client::answer
