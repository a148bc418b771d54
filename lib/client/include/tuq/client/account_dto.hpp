#pragma once
// The request and answer records of the account, recovery and device
// endpoints. Requests borrow the caller's texts; answers own theirs, and the
// bearer token and recovery proof wipe themselves.

#include <cstdint>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"

namespace tuq::client {

// POST /v1/register.
struct RegisterRequest {
  std::string_view login_name;  // loginName: normalised
  std::string_view kdf_salt;    // kdfSalt: base64
  std::string_view auth_hash;   // authHash: base64
  std::string_view wrap_salt;   // wrapSalt
  std::string_view key_commit;  // keyCommit
  std::string_view commit_tag;  // commitTag
  std::string_view platform;    // platform
};

// POST /v1/change-auth; authenticated by auth_hash, not by the bearer token.
struct ChangeAuthRequest {
  std::string_view login_name;      // loginName
  std::string_view auth_hash;       // authHash: the current one
  std::string_view new_auth_hash;   // newAuthHash
  std::string_view new_kdf_salt;    // newKdfSalt
  std::string_view new_wrap_salt;   // newWrapSalt
  std::string_view new_key_commit;  // newKeyCommit
  std::string_view new_commit_tag;  // newCommitTag
};

// POST /v1/complete-recovery (bearer).
struct CompleteRecoveryRequest {
  std::string_view new_auth_hash;   // newAuthHash
  std::string_view new_kdf_salt;    // newKdfSalt
  std::string_view new_wrap_salt;   // newWrapSalt
  std::string_view new_key_commit;  // newKeyCommit
  std::string_view new_commit_tag;  // newCommitTag
};

// The answer of register and login.
struct AuthResponse {
  WipingString token;  // the bearer token of this device
  std::int64_t account_id = 0;
  std::int64_t device_id = 0;
  std::int64_t key_version = 0;
  std::string wrap_salt;
  std::string key_commit;
  std::string commit_tag;
};

// One device of the account, as GET /v1/devices lists it.
struct DeviceView {
  std::int64_t device_id = 0;
  std::string device_name;
  std::string platform;
  std::int64_t last_seen_at = 0;  // Unix milliseconds
  bool revoked = false;
  bool current = false;  // the device that asked

  bool operator==(const DeviceView&) const = default;
};

// What redeem_recovery returns: the answer plus the proof that was sent.
struct RecoveryRedemption {
  std::string rec_salt;
  std::string rec_commit;  // the vault key sealed under the recovery key
  std::int64_t key_version = 0;
  WipingString token;  // not kept by the client; the caller takes it
  WipingString proof;  // a copy of the proof sent
};

}  // namespace tuq::client
