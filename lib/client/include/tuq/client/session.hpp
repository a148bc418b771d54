#pragma once
// Session: the unlocked vault, between unlock and lock. VaultSession: a copy
// of what the password-change and recovery flows need, taken under the
// session lock so the flows run without holding it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::client {

// What a command keeps for as long as one session lasts: views derived with
// the session's vault key (never a secret field), so that it need not open
// every payload again. Goes with the session, and whenever its key version
// changes; the one who keeps it wipes what it decrypted.
class SessionCache {
 public:
  SessionCache() = default;
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;
  virtual ~SessionCache() = default;
};

class Session {
 public:
  // A session without a token.
  static Session with_key_version(std::string login_name, std::string server_url,
                                  crypto::VaultKey vault_key, std::int64_t key_version);

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The vault key and the token are wiped by their own types.
  ~Session() = default;

  // The account's login name (normalised by the flows).
  const std::string& login_name() const { return login_name_; }
  // The server URL the session was opened against; its token is good only
  // there.
  const std::string& server_url() const { return server_url_; }

  // The bearer token; none after an offline unlock. Never empty.
  std::optional<std::string_view> token() const;
  bool has_token() const { return token_.has_value(); }
  // Replaces the token. An empty text is no token and clears it, so that no
  // "Bearer " without a token is ever sent.
  void set_token(std::string_view token);
  void clear_token() { token_.reset(); }

  const crypto::VaultKey& vault_key() const { return vault_key_; }
  std::int64_t key_version() const { return key_version_; }
  // After a password change the session carries the new key version; what
  // was kept under the old one goes.
  void set_key_version(std::int64_t key_version) {
    key_version_ = key_version;
    cache_.reset();
  }

  // The kept views, or null; replaced by set_cache.
  SessionCache* cache() const { return cache_.get(); }
  void set_cache(std::unique_ptr<SessionCache> cache) { cache_ = std::move(cache); }

  // Session { login_name: "…", server_url: "…", token: <set>, vault_key:
  // <redacted> }; never the key, the token or the key version.
  std::string debug_string() const;

 private:
  Session(std::string login_name, std::string server_url, crypto::VaultKey vault_key,
          std::int64_t key_version)
      : login_name_(std::move(login_name)),
        server_url_(std::move(server_url)),
        vault_key_(std::move(vault_key)),
        key_version_(key_version) {}

  std::string login_name_;
  std::string server_url_;
  std::optional<WipingString> token_;
  crypto::VaultKey vault_key_;
  std::int64_t key_version_;
  std::unique_ptr<SessionCache> cache_;
};

// Login name, server URL, key version and a duplicate of the session's vault
// key (wiped with it).
struct VaultSession {
  std::string login_name;
  std::string server_url;
  std::int64_t key_version = 0;
  crypto::VaultKey vault_key;
};

}  // namespace tuq::client
