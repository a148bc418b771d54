#pragma once
// Backend: the server client as the account flows, the commands and the sync
// engine see it. BackendClient (backend_client.hpp) is the one implementation;
// tests may put a fake in its place. A client serves one base URL, holds at
// most one bearer token, is used by one thread at a time and lives for one
// operation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/client/account_dto.hpp"
#include "tuq/client/device_info.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/store/sync_dto.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::client {

class Backend {
 public:
  virtual ~Backend() = default;

  // The server URL without trailing "/".
  virtual const std::string& base_url() const = 0;

  // Replaces the held bearer token; nullopt clears it.
  virtual void set_token(std::optional<std::string_view> token) = 0;

  // The held bearer token, if any; valid until the token changes.
  virtual std::optional<std::string_view> token() const = 0;

  // POST /v1/register. Keeps the answer's token on success. (`register` is a
  // C++ keyword.)
  virtual HttpResult<AuthResponse> register_account(const RegisterRequest& request,
                                                    const DeviceInfo& device) = 0;

  // POST /v1/login. Keeps the answer's token on success.
  virtual HttpResult<AuthResponse> login(std::string_view login_name, std::string_view auth_hash,
                                         const DeviceInfo& device) = 0;

  // GET /v1/recovery/code[?login_name=…]: the account's recovery salt, or a
  // fresh one when no login name is given.
  virtual HttpResult<std::string> recovery_salt(std::optional<std::string_view> login_name) = 0;

  // POST /v1/recovery (bearer): stores new recovery material; returns the
  // key version.
  virtual HttpResult<std::int64_t> put_recovery(std::string_view proof, std::string_view rec_salt,
                                                std::string_view rec_commit) = 0;

  // POST /v1/recovery/redeem. The answer's token is returned, not kept.
  virtual HttpResult<RecoveryRedemption> redeem_recovery(std::string_view login_name,
                                                         std::string_view proof,
                                                         const DeviceInfo& device) = 0;

  // POST /v1/change-auth, authenticated by the current auth hash in the body.
  virtual HttpResult<void> change_auth(const ChangeAuthRequest& request) = 0;

  // POST /v1/complete-recovery (bearer).
  virtual HttpResult<void> complete_recovery(const CompleteRecoveryRequest& request) = 0;

  // GET /v1/devices (bearer), in the server's order.
  virtual HttpResult<std::vector<DeviceView>> devices() = 0;

  // DELETE /v1/devices/{id} (bearer).
  virtual HttpResult<void> revoke_device(std::int64_t device_id) = 0;

  // POST /v1/records/pull (bearer).
  virtual Result<store::sync::PullResponse, store::sync::SyncError> pull(std::int64_t since,
                                                                         std::uint32_t limit) = 0;

  // POST /v1/records/push (bearer). A 409 that reads as a conflict body is
  // SyncError::Conflict.
  virtual Result<store::sync::PushResponse, store::sync::SyncError> push(
      std::vector<store::sync::RecordChange> changes) = 0;

  // GET /v1/state (bearer).
  virtual Result<store::sync::StateResponse, store::sync::SyncError> state() = 0;
};

}  // namespace tuq::client
