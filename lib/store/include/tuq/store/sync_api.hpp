#pragma once
// SyncApi: the sync engine's view of the server. The server client
// implements it over HTTP; tests use an in-memory fake.

#include <cstdint>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/store/sync_dto.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::store::sync {

class SyncApi {
 public:
  virtual ~SyncApi() = default;

  // The server changes after `since`, at most `limit` of them.
  virtual Result<PullResponse, SyncError> pull(std::int64_t since, std::uint32_t limit) = 0;

  // Offers the changes. A 409 answer that reads as a conflict body arrives as
  // SyncError::Conflict.
  virtual Result<PushResponse, SyncError> push(std::vector<RecordChange> changes) = 0;

  // The server's sequence number, time and live record count.
  virtual Result<StateResponse, SyncError> state() = 0;
};

}  // namespace tuq::store::sync
