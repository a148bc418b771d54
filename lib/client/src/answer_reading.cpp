#include "answer_reading.hpp"

#include "tuq/client/sync_wire.hpp"

namespace tuq::client::answer {

using store::sync::SyncError;

Result<store::sync::PushResponse, SyncError> push_answer(std::uint16_t status,
                                                         std::string_view body) {
  if (is_success(status)) {
    auto parsed = json::parse(body);
    auto read = parsed ? wire::read_push_response(*parsed)
                       : json::ReadResult<store::sync::PushResponse>(fail(parsed.error()));
    if (!read) return fail(SyncError::fatal("推送的响应看不懂：" + read.error().message));
    return std::move(*read);
  }
  if (status == 409) {
    if (auto parsed = json::parse(body)) {
      if (auto conflict = wire::read_conflict_body(*parsed)) {
        return fail(SyncError::conflict(
            store::sync::ConflictError{std::move(conflict->conflicts), conflict->server_seq}));
      }
    }
  }
  return fail(sync_error_from(BackendClient::error_from_parts(status, body)));
}

}  // namespace tuq::client::answer
