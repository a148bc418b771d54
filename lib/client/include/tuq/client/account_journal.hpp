#pragma once
// The account journal: before an account operation tells the server to
// change what protects the vault (a registration, a password change, a
// completed recovery, a new recovery code), it writes down here what it is
// about to do. Whatever then happens — a crash, a lost answer, a full disk —
// the next unlock or login reads the row, asks the server which side it is
// on and finishes the operation or undoes it; until then the device opens
// with either password offline.
//
// The row is one meta value. What a binding stores in the clear anyway (the
// new wrapped vault key with its salt and tag, the new master verifier, the
// versions) stays readable, so that the new password can open the vault
// offline before the server's side is known; what is a secret of its own
// (the new authentication hash, the new recovery code and its material) is
// sealed under the vault key.
//
// The same module keeps a new recovery code sealed in the vault until the
// person has acknowledged it, and the sentence that says how an unfinished
// operation was settled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/crypto/keys.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client::journal {

enum class Operation { Register, ChangePassword, CompleteRecovery, RegenerateRecovery };

// "register", "change_password", "complete_recovery", "regenerate_recovery".
std::string_view operation_name(Operation op);

// The part of the row that needs no key: enough to open the vault with the
// new password and to tell whether the server holds the new wrapping.
struct Pending {
  Operation op = Operation::Register;
  std::string login_name;
  std::string server_url;
  // The key version the server holds once the operation is through.
  std::int64_t key_version = 0;
  // The new wrapping of the vault key (none for a new recovery code).
  std::optional<crypto::KeyCommit> commit;
  std::string master_verifier;  // base64; empty for a new recovery code
  std::string sealed;           // base64 of the secrets, sealed under the vault key

  // Whether the server's answer carries this row's new wrapping.
  bool server_holds(const crypto::KeyCommit& server) const;
};

// The secrets of the row, opened with the vault key.
struct Secrets {
  WipingString auth_hash;  // the new authentication hash (empty for a new code)
  WipingString code;       // the new code's display text; empty when already shown
  crypto::SealedRecovery material;
};

// Writes the row, replacing any earlier one.
CommandResult<void> write(store::Store& store, const Pending& pending, const Secrets& secrets,
                          const crypto::VaultKey& vault_key);
// The row, when there is one. A row that does not read is dropped: it can
// only be a damaged one, and nothing could finish it.
CommandResult<std::optional<Pending>> read(store::Store& store);
CommandResult<Secrets> open(const Pending& pending, const crypto::VaultKey& vault_key);
CommandResult<void> erase(store::Store& store);

// The new recovery code waiting to be acknowledged.
CommandResult<void> keep_code(store::Store& store, const crypto::VaultKey& vault_key,
                              std::string_view code);
CommandResult<bool> code_waits(store::Store& store);
CommandResult<std::optional<WipingString>> waiting_code(store::Store& store,
                                                        const crypto::VaultKey& vault_key);
CommandResult<void> forget_code(store::Store& store);

// The sentence that says how an unfinished operation was settled.
CommandResult<void> set_notice(store::Store& store, std::string_view sentence);
CommandResult<std::optional<std::string>> notice(store::Store& store);
CommandResult<void> clear_notice(store::Store& store);

}  // namespace tuq::client::journal
