#pragma once
// JSON of the account, recovery and device endpoints. Bodies are nlohmann
// objects (a byte-ordered map), so keys go out in byte order at every depth.
// Answers are read strictly: a listed key missing, null, repeated or of the
// wrong type fails; unknown keys are ignored.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuq/base/json.hpp"
#include "tuq/client/account_dto.hpp"
#include "tuq/client/device_info.hpp"

namespace tuq::client::wire {

nlohmann::json register_body(const RegisterRequest& request, const DeviceInfo& device);
nlohmann::json login_body(std::string_view login_name, std::string_view auth_hash,
                          const DeviceInfo& device);
nlohmann::json put_recovery_body(std::string_view proof, std::string_view rec_salt,
                                 std::string_view rec_commit);
nlohmann::json redeem_recovery_body(std::string_view login_name, std::string_view proof,
                                    const DeviceInfo& device);
nlohmann::json change_auth_body(const ChangeAuthRequest& request);
nlohmann::json complete_recovery_body(const CompleteRecoveryRequest& request);

json::ReadResult<AuthResponse> read_auth_response(const nlohmann::json& v);
json::ReadResult<DeviceView> read_device_view(const nlohmann::json& v);
json::ReadResult<std::vector<DeviceView>> read_device_views(const nlohmann::json& v);
// {"recSalt": text}
json::ReadResult<std::string> read_recovery_salt(const nlohmann::json& v);
// {"keyVersion": i64}
json::ReadResult<std::int64_t> read_key_version(const nlohmann::json& v);
// {"recSalt","recCommit","keyVersion","token"}, plus the proof that was sent.
json::ReadResult<RecoveryRedemption> read_redemption(const nlohmann::json& v,
                                                     std::string_view proof);

}  // namespace tuq::client::wire

namespace tuq::client {

// The server's error answer: both keys optional (empty when absent), other
// keys ignored, a repeated key or a wrong type makes the body unreadable.
struct ErrorBody {
  std::string error;
  std::string message;
};
json::ReadResult<ErrorBody> read_error_body(std::string_view text);

}  // namespace tuq::client
