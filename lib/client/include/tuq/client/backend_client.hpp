#pragma once
// BackendClient: the blocking HTTPS JSON client of the server API over
// libcurl. Trusts only the built-in roots (or a CA given by a test), TLS 1.2
// at least, http and https only, no redirects, a time-out per request.
// Every request carries x-quenlet-version, x-quenlet-platform and the user
// agent; authenticated ones add the bearer header, which never appears in a
// diagnostic or error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/wipe.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/client/update_policy.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::client {

// No entry this client seals comes near this size: a payload is the deflated
// JSON of what a person typed or pasted into one entry.
inline constexpr std::size_t kMaxSealedPayloadBytes = std::size_t{1} << 20;
// Room per pulled record beside its payload: uuid, kind, numbers and keys.
inline constexpr std::size_t kRecordEnvelopeBytes = 1024;
// The largest answer a sound server gives is a full pull page of the largest
// payloads, in base64 (and a push answer, whose conflicts carry the server's
// copies, is as large at most). An answer past its cap is cut off rather than
// buffered.
inline constexpr std::size_t kMaxAnswerBytes =
    store::sync::SyncEngine::kPageLimit *
    ((kMaxSealedPayloadBytes + 2) / 3 * 4 + kRecordEnvelopeBytes);
// Every other answer is a few hundred bytes of ids, numbers, keys and tokens
// (the state, the version policy, the account and recovery answers), or a
// few hundred bytes a device for the device list.
inline constexpr std::size_t kMaxSmallAnswerBytes = std::size_t{1} << 20;

struct BackendOptions {
  // PEM roots to trust instead of the built-in ones (tests trust a test CA).
  std::optional<std::string> ca_pem{};
  // Per request, connecting included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // The most bytes of one answer's body that are read, whatever the
  // endpoint's own cap (tests lower it).
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

class BackendClient final : public Backend {
 public:
  // Refuses a version text with a control byte (TAB allowed) with
  // HttpError::Decode "客户端版本含有不合法字符"; strips every trailing "/"
  // from the base URL. No token is held.
  static HttpResult<BackendClient> new_with_version(std::string_view base_url,
                                                    std::string_view version,
                                                    BackendOptions options = {});

  BackendClient(BackendClient&&) noexcept;
  BackendClient& operator=(BackendClient&&) noexcept;
  ~BackendClient() override;

  const std::string& base_url() const override;
  void set_token(std::optional<std::string_view> token) override;
  std::optional<std::string_view> token() const override;

  HttpResult<AuthResponse> register_account(const RegisterRequest& request,
                                            const DeviceInfo& device) override;
  HttpResult<AuthResponse> login(std::string_view login_name, std::string_view auth_hash,
                                 const DeviceInfo& device) override;
  HttpResult<std::string> recovery_salt(std::optional<std::string_view> login_name) override;
  HttpResult<std::int64_t> put_recovery(std::string_view proof, std::string_view rec_salt,
                                        std::string_view rec_commit) override;
  HttpResult<RecoveryRedemption> redeem_recovery(std::string_view login_name,
                                                 std::string_view proof,
                                                 const DeviceInfo& device) override;
  HttpResult<void> change_auth(const ChangeAuthRequest& request) override;
  HttpResult<void> complete_recovery(const CompleteRecoveryRequest& request) override;
  HttpResult<std::vector<DeviceView>> devices() override;
  HttpResult<void> revoke_device(std::int64_t device_id) override;

  Result<store::sync::PullResponse, store::sync::SyncError> pull(std::int64_t since,
                                                                 std::uint32_t limit) override;
  Result<store::sync::PushResponse, store::sync::SyncError> push(
      std::vector<store::sync::RecordChange> changes) override;
  Result<store::sync::StateResponse, store::sync::SyncError> state() override;

  // POSTs `body` to base_url + path without the bearer header and reads the
  // answer as an AuthResponse; register and login go through it. Keeps no
  // token itself.
  HttpResult<AuthResponse> post_json_public(std::string_view path, const nlohmann::json& body);

  // POST /v1/logout (bearer, no body). Clears the token on a 2xx answer,
  // whose body is not read.
  HttpResult<void> logout();

  // GET /v1/client/update-policy?platform=…&arch=x86_64&version={running}
  // without the bearer header; the version is inserted as given.
  HttpResult<UpdatePolicy> update_policy(std::string_view running_version);

  // The "Bearer {token}" value: "还没有登录" without a token, "令牌里有不合法的
  // 字符" when it would make an invalid header value (both Transport).
  HttpResult<WipingString> auth_headers() const;

  // HttpError::Status from a non-2xx answer: the error body's code ("unknown"
  // when empty or unreadable) and message.
  static HttpError error_from_parts(std::uint16_t status, std::string_view body);

 private:
  struct Impl;
  explicit BackendClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuq::client
