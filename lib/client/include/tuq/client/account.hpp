#pragma once
// The account flows: register, online login with its offline fallback,
// offline unlock, password change, recovery-code regeneration, opening with a
// recovery code and completing a recovery. Plain functions over a server
// client and the store; the caller holds the store lock for the whole call,
// server requests included, except across a login's request (login_request,
// then login_finish under the lock). The master password never leaves the device:
// only the derived authentication hash, salts, wrapped keys and proofs are
// sent.
//
// Every costly derivation takes a KdfWork; the product always passes
// KdfWork::Normal (the default), tests pass KdfWork::Test.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/base/wipe.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/client/session.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client {

// The outcome of a password change or a completed recovery.
struct PasswordChangeResult {
  WipingString recovery_code;         // the new code's display text
  std::uint64_t rekeyed_records = 0;  // always 0: the vault key does not change

  // {"recovery_code","rekeyed_records"} in this order.
  nlohmann::ordered_json to_json() const;
};

// A recovery code together with the material sealed for it.
struct PreparedRecovery {
  crypto::RecoveryCode code;
  crypto::SealedRecovery material;
};

// What opening with a recovery code yields; the command builds the session.
struct RecoveryOpening {
  crypto::VaultKey vault_key;
  std::int64_t key_version = 0;
  WipingString token;  // the one-use recovery token
};

// A login's server half: the derived keys and the server's answer, before
// anything local is read or written.
struct LoginAnswer {
  std::string login_name;  // normalised
  crypto::DerivedKeys keys;
  std::string server_url;  // the client's base URL
  // None: the server could not be reached, and the login unlocks offline.
  std::optional<AuthResponse> answer;
};

namespace account {

// Runs `fn` with the store under the store lock, taken for that call alone:
// a flow that must not hold the store across its server requests reaches
// the store through it.
using StoreAccess =
    std::function<CommandResult<void>(const std::function<CommandResult<void>(store::Store&)>& fn)>;

// Registers a new account with a new vault key, uploads the recovery
// material for `recovery_code` (the code the page showed), binds the vault
// and writes the master verifier. Refused before anything is sent when the
// local vault is bound to an account with another login name.
CommandResult<Session> register_account(Backend& client, store::Store& store,
                                        std::string_view login_name,
                                        std::string_view master_password,
                                        std::string_view recovery_code,
                                        std::string_view device_uuid,
                                        crypto::KdfWork work = crypto::KdfWork::Normal);

// Logs in online and opens the vault key; stores the binding and, the first
// time, the master verifier. When the server cannot be reached (a transport
// failure only) it unlocks offline instead. A password changed on another
// device of the same account is taken over once the new vault key proves
// itself on the local data.
CommandResult<Session> login(Backend& client, store::Store& store, std::string_view login_name,
                             std::string_view master_password, std::string_view device_uuid,
                             crypto::KdfWork work = crypto::KdfWork::Normal);

// login() in two halves, so that the store is not held across the request:
// login_request derives and asks the server (a transport failure is no
// error: the answer is then none), login_finish reads and writes the store
// under the caller's lock.
CommandResult<LoginAnswer> login_request(Backend& client, std::string_view login_name,
                                         std::string_view master_password,
                                         std::string_view device_uuid,
                                         crypto::KdfWork work = crypto::KdfWork::Normal);
CommandResult<Session> login_finish(store::Store& store, const LoginAnswer& asked);

// Whether this device holds an unfinished account operation of this login
// name at this server. Such a login settles it and goes through login(),
// which holds the store across its requests: it happens only once after an
// interrupted password change, recovery or new code.
CommandResult<bool> has_unfinished_operation(store::Store& store, std::string_view login_name,
                                             std::string_view server_url);

// Offline unlock: derives the keys and opens the locally stored material.
CommandResult<Session> unlock_local(store::Store& store, std::string_view login_name,
                                    std::string_view master_password, std::string_view server_url,
                                    crypto::KdfWork work = crypto::KdfWork::Normal);

// The offline checks, in order: bound, name present, same name, tag and
// verifier present, key opens, verifier decodes, verifier matches. Writes
// nothing; the session has no token.
CommandResult<Session> unlock_from_local_material(store::Store& store,
                                                  std::string_view normalized_login_name,
                                                  const crypto::DerivedKeys& keys,
                                                  std::string_view server_url);

// Fetches a fresh recovery salt and seals the vault key for `code` (a new
// code when none is given) under `key_version`.
CommandResult<PreparedRecovery> prepare_recovery(Backend& client, std::string_view login_name,
                                                 const crypto::VaultKey& vault_key,
                                                 std::int64_t key_version,
                                                 std::optional<crypto::RecoveryCode> code,
                                                 crypto::KdfWork work = crypto::KdfWork::Normal);

// Uploads the material; fails when the server holds another key version.
CommandResult<void> upload_recovery(Backend& client, const crypto::SealedRecovery& material);

// Changes the master password of the unlocked vault: the same vault key is
// wrapped anew under key version + 1, with a new recovery code. The client
// holds the new token afterwards.
CommandResult<PasswordChangeResult> change_password(Backend& client, store::Store& store,
                                                    const VaultSession& vault,
                                                    std::string_view current_password,
                                                    std::string_view new_password,
                                                    std::string_view device_uuid,
                                                    crypto::KdfWork work = crypto::KdfWork::Normal);

// Logs in with the new keys; fails when the server's key version is not
// `expected_version`. The client keeps the new token.
CommandResult<void> relogin(Backend& client, std::string_view login_name,
                            const crypto::DerivedKeys& new_keys, std::int64_t expected_version,
                            std::string_view device_uuid);

// Seals and uploads a new recovery code for the current key version; answers
// its display text. The code is written down (sealed) before it is sent and
// kept in the vault until acknowledged; a session whose key version the
// device already knows to be stale sends nothing.
CommandResult<WipingString> regenerate_recovery(Backend& client, const StoreAccess& with_store,
                                                const VaultSession& vault,
                                                crypto::KdfWork work = crypto::KdfWork::Normal);

// Opens the vault key with a recovery code (the password is lost). Refused
// before the code is redeemed when this device's vault is bound to another
// login name. Stores nothing locally.
CommandResult<RecoveryOpening> open_with_recovery(Backend& client, store::Store& store,
                                                  std::string_view login_name,
                                                  std::string_view recovery_code,
                                                  std::string_view device_uuid,
                                                  crypto::KdfWork work = crypto::KdfWork::Normal);

// Sets the new password after open_with_recovery (authenticated by the
// recovery token the client holds), with a new recovery code.
CommandResult<PasswordChangeResult> complete_recovery(
    Backend& client, store::Store& store, const VaultSession& vault, std::string_view new_password,
    std::string_view device_uuid, crypto::KdfWork work = crypto::KdfWork::Normal);

// Derives the keys of the new password and logs in; answers the token
// without checking the key version.
CommandResult<WipingString> relogin_after_password_change(
    Backend& client, std::string_view login_name, std::string_view new_password,
    std::string_view device_uuid, crypto::KdfWork work = crypto::KdfWork::Normal);

}  // namespace account
}  // namespace tuq::client
