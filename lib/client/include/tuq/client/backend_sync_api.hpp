#pragma once
// A Backend as the sync engine's SyncApi: pull, push and state go to the
// Backend operations of the same names, results unchanged. Either borrows the
// Backend (a round's client) or owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "tuq/client/backend.hpp"
#include "tuq/store/sync_api.hpp"

namespace tuq::client {

class BackendSyncApi final : public store::sync::SyncApi {
 public:
  // Borrows `backend`, which must outlive this object.
  explicit BackendSyncApi(Backend& backend) : backend_(&backend) {}
  // Owns `backend`.
  explicit BackendSyncApi(std::unique_ptr<Backend> backend)
      : owned_(std::move(backend)), backend_(owned_.get()) {}

  Result<store::sync::PullResponse, store::sync::SyncError> pull(std::int64_t since,
                                                                 std::uint32_t limit) override {
    return backend_->pull(since, limit);
  }
  Result<store::sync::PushResponse, store::sync::SyncError> push(
      std::vector<store::sync::RecordChange> changes) override {
    return backend_->push(std::move(changes));
  }
  Result<store::sync::StateResponse, store::sync::SyncError> state() override {
    return backend_->state();
  }

  Backend& backend() { return *backend_; }

 private:
  std::unique_ptr<Backend> owned_;
  Backend* backend_;
};

}  // namespace tuq::client
