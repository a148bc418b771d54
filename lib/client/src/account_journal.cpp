/*
 * Stores one account operation among the store's meta values as a JSON row whose identifying
 * fields stay readable while its secrets are sealed under the vault key. write seals first and
 * then stores; read gives back the readable part without any key, and open takes that part
 * together with the vault key to recover the secrets; erase drops the row. A recovery code and a
 * notice sentence are kept beside it under meta keys of their own. Nothing is held in memory
 * between calls, so the store is the only shared state.
 */
#include "tuq/client/account_journal.hpp"

#include <array>
#include <vector>

#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/store/meta_keys.hpp"

namespace tuq::client::journal {
namespace {

using json::Json;
using json::ObjectReader;

// Each sealed value names what it is, so that one can never be opened as
// the other.
constexpr std::string_view kSecretsContext = "tuq-account-journal-v1";
constexpr std::string_view kCodeContext = "tuq-recovery-code-waiting-v1";

// operation_of searches this list, so an operation left out of it could be written but not read
// back: read would take its row for unreadable and erase it.
constexpr std::array<Operation, 4> kOperations = {Operation::Register, Operation::ChangePassword,
                                                  Operation::CompleteRecovery,
                                                  Operation::RegenerateRecovery};

// Inverts operation_name by comparing names, so both directions share one spelling. A name that
// matches nothing gives nullopt.
std::optional<Operation> operation_of(std::string_view name) {
  for (Operation op : kOperations) {
    if (operation_name(op) == name) return op;
  }
  return std::nullopt;
}

// The sealed bytes are base64-encoded so that they can stand as text in a JSON string or a meta
// value. open_text must be given the same context, or the value does not open.
CommandResult<std::string> seal_text(const crypto::VaultKey& key, std::string_view plain,
                                     std::string_view context) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  TUQ_TRY(std::vector<std::uint8_t> sealed,
          crypto::aead::seal(key.bytes(), std::span(bytes, plain.size()), context));
  return crypto::kdf::base64_encode(sealed);
}

// Undoes seal_text in reverse, base64 first and then decryption; a failure of either step is
// returned to the caller.
CommandResult<WipingString> open_text(const crypto::VaultKey& key, std::string_view sealed,
                                      std::string_view context) {
  TUQ_TRY(std::vector<std::uint8_t> blob, crypto::kdf::base64_decode(sealed));
  TUQ_TRY(WipingBytes plain, crypto::aead::open(key.bytes(), blob, context));
  const auto& b = plain.bytes();
  return WipingString(std::string(b.begin(), b.end()));
}

json::ReadResult<Pending> read_pending(const Json& v) {
  TUQ_TRY(ObjectReader r, ObjectReader::of(v));
  Pending p;
  TUQ_TRY(std::string op, r.string("op"));
  const std::optional<Operation> known = operation_of(op);
  if (!known) return fail(json::ReadError{"unknown operation"});
  p.op = *known;
  TUQ_TRY(p.login_name, r.string("login_name"));
  TUQ_TRY(p.server_url, r.string("server_url"));
  TUQ_TRY(p.key_version, r.i64("key_version"));
  TUQ_TRY(std::optional<std::string> wrap_salt, r.opt_string("wrap_salt"));
  // wrap_salt decides whether there is a commit: with it, key_commit and commit_tag are required
  // too; without it, they are not looked at and commit stays empty.
  if (wrap_salt) {
    crypto::KeyCommit c;
    c.wrap_salt = std::move(*wrap_salt);
    TUQ_TRY(c.key_commit, r.string("key_commit"));
    TUQ_TRY(c.commit_tag, r.string("commit_tag"));
    // The row holds a single key_version, so the commit takes the one read above.
    c.key_version = p.key_version;
    p.commit = std::move(c);
  }
  TUQ_TRY(p.master_verifier, r.string("master_verifier"));
  TUQ_TRY(p.sealed, r.string("sealed"));
  return p;
}

}  // namespace

// These names are stored in the journal row. Changing one makes rows written under the old name
// unreadable, and read erases such rows.
std::string_view operation_name(Operation op) {
  switch (op) {
    case Operation::Register:
      return "register";
    case Operation::ChangePassword:
      return "change_password";
    case Operation::CompleteRecovery:
      return "complete_recovery";
    case Operation::RegenerateRecovery:
      return "regenerate_recovery";
  }
  return "register";
}

// Without a commit the answer is false, whatever the server holds. The version compared is the
// Pending's own, not the copy inside its commit.
bool Pending::server_holds(const crypto::KeyCommit& server) const {
  return commit && commit->wrap_salt == server.wrap_salt &&
         commit->key_commit == server.key_commit && commit->commit_tag == server.commit_tag &&
         key_version == server.key_version;
}

CommandResult<void> write(store::Store& store, const Pending& pending, const Secrets& secrets,
                          const crypto::VaultKey& vault_key) {
  Json inner = Json::object();
  inner["auth_hash"] = secrets.auth_hash.str();
  inner["code"] = secrets.code.str();
  inner["proof"] = secrets.material.proof;
  inner["rec_salt"] = secrets.material.rec_salt;
  inner["rec_commit"] = secrets.material.rec_commit;
  inner["key_version"] = secrets.material.key_version;
  auto inner_text = json::write_wiping(inner);
  // Wiped before the result is checked, so that the secrets are cleared from the tree on failure
  // as well.
  json::wipe_strings(inner);
  if (!inner_text) return fail(CommandError(inner_text.error()));
  TUQ_TRY(std::string sealed, seal_text(vault_key, inner_text->str(), kSecretsContext));

  Json row = Json::object();
  row["op"] = std::string(operation_name(pending.op));
  row["login_name"] = pending.login_name;
  row["server_url"] = pending.server_url;
  row["key_version"] = pending.key_version;
  // Left out rather than written empty, because read_pending takes the presence of wrap_salt for
  // the presence of a commit.
  if (pending.commit) {
    row["wrap_salt"] = pending.commit->wrap_salt;
    row["key_commit"] = pending.commit->key_commit;
    row["commit_tag"] = pending.commit->commit_tag;
  }
  row["master_verifier"] = pending.master_verifier;
  row["sealed"] = sealed;
  TUQ_TRY_VOID(store.set_meta(store::meta_key::kAccountJournal, row.dump()));
  return {};
}

CommandResult<std::optional<Pending>> read(store::Store& store) {
  TUQ_TRY(std::optional<std::string> text, store.get_meta(store::meta_key::kAccountJournal));
  if (!text) return std::optional<Pending>();
  auto parsed = json::parse(*text);
  if (parsed) {
    auto pending = read_pending(*parsed);
    if (pending) return std::optional<Pending>(std::move(pending).value());
  }
  // A row that does not parse or lacks a field is dropped and then reported as no operation at
  // all. If the deletion fails, that error is returned instead.
  TUQ_TRY_VOID(erase(store));
  return std::optional<Pending>();
}

// Unlike read, this erases nothing: when the secrets do not open, the row stays and the caller
// gets the error.
CommandResult<Secrets> open(const Pending& pending, const crypto::VaultKey& vault_key) {
  TUQ_TRY(WipingString text, open_text(vault_key, pending.sealed, kSecretsContext));
  auto parsed = json::parse(text.str());
  if (!parsed) return fail(CommandError("本机记下的未完成操作读不出来"));
  Json inner = std::move(parsed).value();
  // Reading inside a lambda makes a failing TUQ_TRY return only from the lambda, so the wipe below
  // runs whether or not every field was found.
  auto read = [&]() -> json::ReadResult<Secrets> {
    TUQ_TRY(ObjectReader r, ObjectReader::of(inner));
    Secrets s;
    TUQ_TRY(std::string auth_hash, r.string("auth_hash"));
    s.auth_hash = WipingString(std::move(auth_hash));
    TUQ_TRY(std::string code, r.string("code"));
    s.code = WipingString(std::move(code));
    TUQ_TRY(s.material.proof, r.string("proof"));
    TUQ_TRY(s.material.rec_salt, r.string("rec_salt"));
    TUQ_TRY(s.material.rec_commit, r.string("rec_commit"));
    TUQ_TRY(s.material.key_version, r.i64("key_version"));
    return s;
  }();
  json::wipe_strings(inner);
  if (!read) return fail(CommandError("本机记下的未完成操作读不出来"));
  return std::move(read).value();
}

CommandResult<void> erase(store::Store& store) {
  TUQ_TRY_VOID(store.delete_meta(store::meta_key::kAccountJournal));
  return {};
}

CommandResult<void> keep_code(store::Store& store, const crypto::VaultKey& vault_key,
                              std::string_view code) {
  TUQ_TRY(std::string sealed, seal_text(vault_key, code, kCodeContext));
  TUQ_TRY_VOID(store.set_meta(store::meta_key::kRecoveryCodeWaiting, sealed));
  return {};
}

// Needs no vault key, since it looks only for the row's presence; a value that would not open
// still counts as waiting.
CommandResult<bool> code_waits(store::Store& store) {
  TUQ_TRY(std::optional<std::string> sealed, store.get_meta(store::meta_key::kRecoveryCodeWaiting));
  return sealed.has_value();
}

// Reading does not remove the code, which waits until forget_code. An empty optional means nothing
// is stored; a stored value that does not open is an error.
CommandResult<std::optional<WipingString>> waiting_code(store::Store& store,
                                                        const crypto::VaultKey& vault_key) {
  TUQ_TRY(std::optional<std::string> sealed, store.get_meta(store::meta_key::kRecoveryCodeWaiting));
  if (!sealed) return std::optional<WipingString>();
  TUQ_TRY(WipingString code, open_text(vault_key, *sealed, kCodeContext));
  return std::optional<WipingString>(std::move(code));
}

CommandResult<void> forget_code(store::Store& store) {
  TUQ_TRY_VOID(store.delete_meta(store::meta_key::kRecoveryCodeWaiting));
  return {};
}

// Stored as plain text, unlike the code, so notice can return it without the vault key.
CommandResult<void> set_notice(store::Store& store, std::string_view sentence) {
  TUQ_TRY_VOID(store.set_meta(store::meta_key::kAccountNotice, sentence));
  return {};
}

CommandResult<std::optional<std::string>> notice(store::Store& store) {
  TUQ_TRY(std::optional<std::string> text, store.get_meta(store::meta_key::kAccountNotice));
  return text;
}

CommandResult<void> clear_notice(store::Store& store) {
  TUQ_TRY_VOID(store.delete_meta(store::meta_key::kAccountNotice));
  return {};
}

}  // namespace tuq::client::journal
