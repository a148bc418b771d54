#include "tuq/client/account.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "tuq/client/account_journal.hpp"
#include "tuq/client/device_info.hpp"
#include "tuq/crypto/keys.hpp"
#include "tuq/crypto/secret.hpp"
#include "tuq/crypto/verify.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/meta_keys.hpp"

namespace tuq::client {

nlohmann::ordered_json PasswordChangeResult::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recovery_code"] = recovery_code.str();
  j["rekeyed_records"] = rekeyed_records;
  return j;
}

namespace account {
namespace {

using crypto::DerivedKeys;
using crypto::KdfWork;
using crypto::KeyCommit;
using crypto::Secret;
using crypto::VaultKey;

constexpr std::size_t kMinPasswordBytes = 8;

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

CommandError error_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return CommandError(fill(pattern, args));
}

WipingString auth_hash_of(const DerivedKeys& keys) {
  return WipingString(crypto::kdf::base64_encode(keys.auth));
}

WipingString verifier_text(const DerivedKeys& keys, const VaultKey& vault_key) {
  crypto::Key32 verifier = crypto::verify::compute_from(keys, vault_key);
  WipingString text(crypto::kdf::base64_encode(verifier));
  wipe_bytes(verifier.data(), verifier.size());
  return text;
}

// True when the payload opens under the key with its own uuid and kind.
bool opens(const VaultKey& key, const store::Blob& blob, std::string_view uuid,
           std::string_view kind) {
  if (blob.empty()) return false;
  return entry::record::open_payload(key, blob, uuid, entry::EntryKind::parse(kind)).ok();
}

// Whether the vault key is the one this vault's entries are sealed under:
// some payload (a record, a queued change, either side of a conflict) opens
// under it, or the vault holds none (nothing to mix up).
CommandResult<bool> seals_this_vault(store::Store& store, const VaultKey& vault_key) {
  bool any_payload = false;
  TUQ_TRY(std::vector<store::LocalRecord> records,
          store.list_records(std::nullopt, std::nullopt, true));
  for (const store::LocalRecord& rec : records) {
    if (rec.payload_blob.empty()) continue;
    any_payload = true;
    if (opens(vault_key, rec.payload_blob, rec.record_uuid, rec.kind)) return true;
  }
  TUQ_TRY(std::vector<store::ConflictRecord> conflicts, store.list_conflicts());
  for (const store::ConflictRecord& c : conflicts) {
    for (const auto& [blob, kind] : {std::pair{&c.local_payload, &c.local_kind},
                                     std::pair{&c.server_payload, &c.server_kind}}) {
      if (blob->empty()) continue;
      any_payload = true;
      if (opens(vault_key, *blob, c.record_uuid, *kind)) return true;
    }
  }
  return !any_payload;
}

// A master password changed on another device leaves this device's verifier
// keyed by the old password. The device takes the change over only when the
// server answered for the very account bound here with a newer key version,
// and the vault key that the new password opened is the one the local
// entries are sealed under (a vault without entries has nothing to mix up).
// Anything else stays refused as another vault.
CommandResult<bool> is_password_changed_elsewhere(store::Store& store, const store::Meta& meta,
                                                  std::string_view login_name,
                                                  std::string_view server_url,
                                                  const AuthResponse& answer,
                                                  const VaultKey& vault_key) {
  if (!meta.is_bound() || meta.account_id != answer.account_id ||
      meta.login_name != std::optional<std::string>(std::string(login_name)) ||
      meta.server_url != std::optional<std::string>(std::string(server_url)) ||
      answer.key_version <= meta.key_version) {
    return false;
  }
  return seals_this_vault(store, vault_key);
}

// The local vault belongs to another login name.
bool bound_to_other_name(const store::Meta& meta, std::string_view login_name) {
  return meta.is_bound() && meta.login_name && *meta.login_name != login_name;
}

// The local vault holds something sealed under the bound account's vault
// key: a live record, a queued change or a conflict.
CommandResult<bool> holds_sealed_entries(store::Store& store) {
  TUQ_TRY(std::int64_t live, store.live_count());
  TUQ_TRY(std::int64_t queued, store.pending_count());
  TUQ_TRY(std::int64_t conflicts, store.conflict_count());
  return live + queued + conflicts > 0;
}

CommandResult<Session> new_session(std::string login_name, std::string server_url,
                                   VaultKey vault_key, std::int64_t key_version,
                                   std::string_view token) {
  Session session = Session::with_key_version(std::move(login_name), std::move(server_url),
                                              std::move(vault_key), key_version);
  session.set_token(token);
  return session;
}

KeyCommit commit_of(const AuthResponse& answer) {
  return KeyCommit{answer.wrap_salt, answer.key_commit, answer.commit_tag, answer.key_version};
}

store::AccountBinding binding_of(const std::string& server_url, const std::string& name,
                                 const AuthResponse& answer) {
  return store::AccountBinding{server_url,        name,
                               answer.wrap_salt,  answer.key_commit,
                               answer.commit_tag, answer.account_id,
                               answer.device_id,  answer.key_version};
}

// How a recovery upload ended: the server holds the material, it refused it
// (it did not store it), or nobody knows (no answer, or a server failure
// that may come after the write).
enum class Upload { Done, Refused, Unknown };

struct UploadOutcome {
  Upload kind = Upload::Done;
  std::optional<CommandError> error;
};

CommandError version_mismatch(std::int64_t server_version, std::int64_t material_version) {
  return error_text(
      "服务端记下的密钥材料版本（{}）和这次封进恢复码的版本（{}"
      "）对不上，新恢复码不会生效。这个账号的密钥材料多半在别的设备上改过了 —— "
      "请重新同步（或重新登录）之后再生成一次恢复码。",
      {std::to_string(server_version), std::to_string(material_version)});
}

// A status below 500 is the server's refusal: it changed nothing.
bool refused(const HttpError& e) {
  return e.is_status() && e.status_code() < 500;
}

UploadOutcome upload_outcome(Backend& client, const crypto::SealedRecovery& material) {
  auto sent = client.put_recovery(material.proof, material.rec_salt, material.rec_commit);
  if (!sent.ok()) {
    return {refused(sent.error()) ? Upload::Refused : Upload::Unknown, CommandError(sent.error())};
  }
  if (*sent != material.key_version) {
    return {Upload::Refused, version_mismatch(*sent, material.key_version)};
  }
  return {};
}

// The sentences that say how the next login settled an unfinished operation.
std::string_view finished_sentence(journal::Operation op) {
  switch (op) {
    case journal::Operation::Register:
      return "上次没做完的注册已经在这次登录时做完了，注册时抄下的恢复码已经生效。";
    case journal::Operation::ChangePassword:
      return "上次没做完的改密码已经在这次登录时做完了：服务器上是新密码，旧密码从此不能再用。"
             "新的恢复码请现在抄下来。";
    case journal::Operation::CompleteRecovery:
      return "上次没做完的重设密码已经在这次登录时做完了：从此请用新密码。新的恢复码请现在抄下来。";
    case journal::Operation::RegenerateRecovery:
      return "上次没做完的生成新恢复码已经在这次登录时做完了：新的恢复码请现在抄下来，"
             "旧的从此不能再用。";
  }
  return {};
}

std::string_view undone_sentence(journal::Operation op) {
  switch (op) {
    case journal::Operation::Register:
      return "上次的注册服务器没有收到，已经撤销。";
    case journal::Operation::ChangePassword:
      return "上次的改密码服务器没有收到，已经撤销：密码还是原来的。";
    case journal::Operation::CompleteRecovery:
      return "上次用恢复码重设的密码服务器没有收到，已经撤销：原来的密码和恢复码照旧有效。";
    case journal::Operation::RegenerateRecovery:
      return "上次生成的新恢复码服务器没有收下，已经撤销：那个新恢复码作废了。";
  }
  return {};
}

// The unfinished operation of this account at this server, if any.
CommandResult<std::optional<journal::Pending>> pending_of(store::Store& store,
                                                          std::string_view name,
                                                          std::string_view server_url) {
  TUQ_TRY(std::optional<journal::Pending> pending, journal::read(store));
  if (pending && (pending->login_name != name || pending->server_url != server_url)) {
    return std::optional<journal::Pending>();
  }
  return pending;
}

// What settling an unfinished operation leaves to write, together with the
// binding, in the login's one transaction.
struct Settlement {
  bool erase = false;  // finished or undone: the row goes
  std::optional<WipingString> code;
  std::string notice;
};

// Finishes the operation whose new wrapping the server holds (or, for a new
// recovery code, whose key version it holds): the recovery material goes up
// once more, which repeats harmlessly. The client holds a token of the
// server's current key version.
Settlement finish(Backend& client, const journal::Pending& pending, const VaultKey& vault_key) {
  auto secrets = journal::open(pending, vault_key);
  // Not sealed under this vault key: nothing here can finish it.
  if (!secrets.ok()) return Settlement{true, std::nullopt, std::string()};
  const UploadOutcome up = upload_outcome(client, secrets->material);
  if (up.kind == Upload::Unknown) return {};  // tried again at the next login
  if (up.kind == Upload::Refused) {
    // The server moved on (another device changed the password since):
    // this code can no longer work, and nothing is shown of it.
    if (pending.op == journal::Operation::RegenerateRecovery) {
      return Settlement{true, std::nullopt, std::string(undone_sentence(pending.op))};
    }
    // The new password holds; the person is told that no working code
    // is left.
    return Settlement{true, std::nullopt,
                      "上次没做完的操作已经在这次登录时做完了，但新的恢复码没能在服务器上生效："
                      "请现在重新生成一次恢复码。"};
  }
  Settlement s{true, std::nullopt, std::string(finished_sentence(pending.op))};
  if (!secrets->code.str().empty()) s.code = std::move(secrets->code);
  return s;
}

// After a login answered `answer`: finishes the pending operation when the
// server holds what it was about to set, undoes it otherwise.
Settlement settle_after_login(Backend& client, const std::optional<journal::Pending>& pending,
                              const AuthResponse& answer, const VaultKey& vault_key) {
  if (!pending) return {};
  const bool server_took_it = pending->op == journal::Operation::RegenerateRecovery
                                  ? answer.key_version == pending->key_version
                                  : pending->server_holds(commit_of(answer));
  if (server_took_it) return finish(client, *pending, vault_key);
  return Settlement{true, std::nullopt, std::string(undone_sentence(pending->op))};
}

// Writes what a login leaves behind as one transaction: the binding, the
// verifier when it is new, and the settlement of an unfinished operation.
CommandResult<void> commit_login(store::Store& store, const store::AccountBinding& binding,
                                 const WipingString* verifier, const Settlement& settled,
                                 const VaultKey& vault_key) {
  return store.transaction([&](store::Store& s) -> CommandResult<void> {
    TUQ_TRY_VOID(s.save_account(binding));
    if (verifier) TUQ_TRY_VOID(s.set_meta(store::meta_key::kMasterVerifier, verifier->str()));
    if (settled.erase) TUQ_TRY_VOID(journal::erase(s));
    if (settled.code) TUQ_TRY_VOID(journal::keep_code(s, vault_key, settled.code->str()));
    if (!settled.notice.empty()) TUQ_TRY_VOID(journal::set_notice(s, settled.notice));
    return {};
  });
}

// The error of an operation that does not know whether the server took it.
CommandError unsettled(const CommandError& cause) {
  return CommandError(cause.message() +
                      "。服务器有没有收下这次修改还不知道：这台设备已经记下了要做的事，"
                      "下次联网登录时会自动做完或撤销，到时会告诉你是哪一种；在那之前新旧两个密码"
                      "都能在这台设备上解锁。");
}

// The vault key of the binding stored here, opened with `keys`.
CommandResult<VaultKey> open_stored(const store::Meta& meta, std::string_view name,
                                    const DerivedKeys& keys) {
  if (!meta.is_bound() || !meta.commit_tag || !meta.master_verifier) {
    return fail(CommandError("本机离线解锁资料不完整，请联网登录一次后再试"));
  }
  const KeyCommit commit{*meta.wrap_salt, *meta.key_commit, *meta.commit_tag, meta.key_version};
  TUQ_TRY(VaultKey opened, crypto::keys::open_vault_key(name, commit, keys, meta.key_version));
  TUQ_TRY(std::vector<std::uint8_t> verifier, crypto::kdf::base64_decode(*meta.master_verifier));
  if (!crypto::verify::matches_from(verifier, keys, opened)) {
    return fail(CommandError("密码不对，无法解锁这台设备上的本地库"));
  }
  return opened;
}

// The vault key of an unfinished operation's new wrapping, opened with the
// keys of its new password.
std::optional<VaultKey> open_pending(const journal::Pending& pending, std::string_view name,
                                     const DerivedKeys& keys) {
  if (!pending.commit) return std::nullopt;
  auto opened = crypto::keys::open_vault_key(name, *pending.commit, keys, pending.key_version);
  if (!opened.ok()) return std::nullopt;
  auto verifier = crypto::kdf::base64_decode(pending.master_verifier);
  if (!verifier.ok() || !crypto::verify::matches_from(*verifier, keys, *opened)) {
    return std::nullopt;
  }
  return std::move(opened).value();
}

}  // namespace

namespace {

// The login once the server has answered it for `keys`: opens the vault key
// from the answer, checks it against the local verifier, settles an
// unfinished operation and writes the binding, all in one transaction.
// `client` is needed only to settle `pending`; a login without an unfinished
// operation writes its answer with none.
CommandResult<Session> open_online(Backend* client, const std::string& server_url,
                                   store::Store& store, std::string name, const DerivedKeys& keys,
                                   const AuthResponse& answer,
                                   const std::optional<journal::Pending>& pending) {
  const KeyCommit commit = commit_of(answer);
  TUQ_TRY(VaultKey vault_key, crypto::keys::open_vault_key(name, commit, keys, answer.key_version));

  TUQ_TRY(std::optional<std::string> stored, store.get_meta(store::meta_key::kMasterVerifier));
  bool write_verifier = !stored.has_value();
  if (stored) {
    TUQ_TRY(std::vector<std::uint8_t> verifier, crypto::kdf::base64_decode(*stored));
    if (!crypto::verify::matches_from(verifier, keys, vault_key)) {
      // This device's own unfinished change, which the server took: the
      // stored verifier is still the old password's.
      const bool own_change = pending && pending->server_holds(commit);
      if (!own_change) {
        TUQ_TRY(store::Meta meta, store.meta());
        TUQ_TRY(bool taken_over,
                is_password_changed_elsewhere(store, meta, name, server_url, answer, vault_key));
        if (!taken_over) return fail(CommandError("密码不对，或者这个账号绑的是另一个密码库"));
      }
      write_verifier = true;
    }
  }

  const Settlement settled =
      pending && client ? settle_after_login(*client, pending, answer, vault_key) : Settlement{};
  std::optional<WipingString> verifier;
  if (write_verifier) verifier.emplace(verifier_text(keys, vault_key));
  TUQ_TRY_VOID(commit_login(store, binding_of(server_url, name, answer),
                            verifier ? &*verifier : nullptr, settled, vault_key));
  return new_session(std::move(name), server_url, std::move(vault_key), answer.key_version,
                     answer.token.str());
}

// The server refused the typed password while a password change of this
// device is unfinished. Either the typed password is the new one, which the
// server then never took (the change is undone and the person told so), or
// it is the old one and the server may have taken the new one, whose
// authentication hash the journal holds: then the change is finished with
// it. None when neither applies and the refusal stands.
CommandResult<std::optional<Session>> settle_refused_login(Backend& client, store::Store& store,
                                                           const journal::Pending& pending,
                                                           const std::string& name,
                                                           const DerivedKeys& keys,
                                                           const DeviceInfo& device) {
  if (!pending.commit) return std::optional<Session>();
  if (open_pending(pending, name, keys)) {
    TUQ_TRY_VOID(journal::erase(store));
    return fail(CommandError(std::string(undone_sentence(pending.op)) + "请用原来的密码登录。"));
  }
  TUQ_TRY(store::Meta meta, store.meta());
  auto old_key = open_stored(meta, name, keys);
  if (!old_key.ok()) return std::optional<Session>();
  auto secrets = journal::open(pending, *old_key);
  if (!secrets.ok() || secrets->auth_hash.str().empty()) return std::optional<Session>();
  auto answered = client.login(name, secrets->auth_hash.str(), device);
  if (!answered.ok() || !pending.server_holds(commit_of(*answered))) {
    return std::optional<Session>();
  }
  Settlement settled = finish(client, pending, *old_key);
  const std::string taken =
      "上次的改密码其实已经在服务器上生效了：这次用旧密码进来了，从现在起请用新密码。";
  if (settled.code) {
    settled.notice = taken + "新的恢复码请现在抄下来。";
  } else if (settled.erase) {
    settled.notice = taken + settled.notice;
  }
  const WipingString verifier(std::string(pending.master_verifier));
  const std::string server_url = client.base_url();
  TUQ_TRY_VOID(
      commit_login(store, binding_of(server_url, name, *answered), &verifier, settled, *old_key));
  TUQ_TRY(Session session, new_session(name, server_url, std::move(old_key).value(),
                                       answered->key_version, answered->token.str()));
  return std::optional<Session>(std::move(session));
}

}  // namespace

CommandResult<LoginAnswer> login_request(Backend& client, std::string_view login_name,
                                         std::string_view master_password,
                                         std::string_view device_uuid, KdfWork work) {
  const Secret password(master_password);
  LoginAnswer asked;
  TUQ_TRY(asked.login_name, crypto::kdf::normalize_login_name(login_name));
  TUQ_TRY(asked.keys, crypto::kdf::derive(asked.login_name, password, work));
  asked.server_url = client.base_url();

  const WipingString auth_hash = auth_hash_of(asked.keys);
  const DeviceInfo device = DeviceInfo::local(device_uuid);
  auto answered = client.login(asked.login_name, auth_hash.str(), device);
  if (!answered.ok()) {
    // Only a missing connection unlocks offline; a refusal stays a refusal.
    if (answered.error().is_transport()) return asked;
    return fail(CommandError(answered.error()));
  }
  asked.answer.emplace(std::move(answered).value());
  return asked;
}

CommandResult<Session> login_finish(store::Store& store, const LoginAnswer& asked) {
  if (!asked.answer) {
    return unlock_from_local_material(store, asked.login_name, asked.keys, asked.server_url);
  }
  return open_online(nullptr, asked.server_url, store, asked.login_name, asked.keys, *asked.answer,
                     std::nullopt);
}

CommandResult<bool> has_unfinished_operation(store::Store& store, std::string_view login_name,
                                             std::string_view server_url) {
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  TUQ_TRY(std::optional<journal::Pending> pending, pending_of(store, name, server_url));
  return pending.has_value();
}

CommandResult<Session> login(Backend& client, store::Store& store, std::string_view login_name,
                             std::string_view master_password, std::string_view device_uuid,
                             KdfWork work) {
  const Secret password(master_password);
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  TUQ_TRY(DerivedKeys keys, crypto::kdf::derive(name, password, work));

  const WipingString auth_hash = auth_hash_of(keys);
  const DeviceInfo device = DeviceInfo::local(device_uuid);
  TUQ_TRY(std::optional<journal::Pending> pending, pending_of(store, name, client.base_url()));
  auto answered = client.login(name, auth_hash.str(), device);
  if (!answered.ok()) {
    // Only a missing connection unlocks offline; a refusal stays a refusal.
    if (answered.error().is_transport()) {
      return unlock_from_local_material(store, name, keys, client.base_url());
    }
    if (pending && answered.error().is_status() && answered.error().status_code() == 401) {
      TUQ_TRY(std::optional<Session> settled,
              settle_refused_login(client, store, *pending, name, keys, device));
      if (settled) return std::move(*settled);
    }
    return fail(CommandError(answered.error()));
  }
  return open_online(&client, client.base_url(), store, std::move(name), keys, *answered, pending);
}

CommandResult<Session> unlock_local(store::Store& store, std::string_view login_name,
                                    std::string_view master_password, std::string_view server_url,
                                    KdfWork work) {
  const Secret password(master_password);
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  TUQ_TRY(DerivedKeys keys, crypto::kdf::derive(name, password, work));
  return unlock_from_local_material(store, name, keys, server_url);
}

CommandResult<Session> unlock_from_local_material(store::Store& store,
                                                  std::string_view normalized_login_name,
                                                  const DerivedKeys& keys,
                                                  std::string_view server_url) {
  TUQ_TRY(store::Meta meta, store.meta());
  if (!meta.is_bound()) {
    return fail(CommandError("这台设备还没有完成过联网登录，首次登录需要连接网络"));
  }
  if (!meta.login_name) return fail(CommandError("本机账号资料不完整，请联网登录一次后再试"));
  if (*meta.login_name != normalized_login_name) {
    return fail(error_text("这台设备保存的是「{}」，账号「{}」首次登录需要连接网络",
                           {*meta.login_name, normalized_login_name}));
  }
  if (!meta.commit_tag || !meta.master_verifier) {
    return fail(CommandError("本机离线解锁资料不完整，请联网登录一次后再试"));
  }
  // Until an unfinished password change is settled, its new password opens
  // the vault too: the server may already hold it.
  auto wrong_password = [&]() -> CommandResult<Session> {
    TUQ_TRY(std::optional<journal::Pending> pending,
            pending_of(store, normalized_login_name, server_url));
    if (pending) {
      if (std::optional<VaultKey> key = open_pending(*pending, normalized_login_name, keys)) {
        return Session::with_key_version(std::string(normalized_login_name),
                                         std::string(server_url), std::move(*key),
                                         pending->key_version);
      }
    }
    return fail(CommandError("密码不对，无法解锁这台设备上的本地库"));
  };
  const KeyCommit commit{*meta.wrap_salt, *meta.key_commit, *meta.commit_tag, meta.key_version};
  auto opened = crypto::keys::open_vault_key(normalized_login_name, commit, keys, meta.key_version);
  if (!opened.ok()) return wrong_password();
  auto verifier = crypto::kdf::base64_decode(*meta.master_verifier);
  if (!verifier.ok()) return fail(CommandError("本机离线解锁资料已损坏，请联网登录后修复"));
  if (!crypto::verify::matches_from(*verifier, keys, *opened)) return wrong_password();
  return Session::with_key_version(std::string(normalized_login_name), std::string(server_url),
                                   std::move(opened).value(), meta.key_version);
}

CommandResult<Session> register_account(Backend& client, store::Store& store,
                                        std::string_view login_name,
                                        std::string_view master_password,
                                        std::string_view recovery_code,
                                        std::string_view device_uuid, KdfWork work) {
  const Secret password(master_password);
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  {
    // A new vault key under the binding of another account would leave the
    // local records and queued changes sealed under a key nobody can open.
    TUQ_TRY(store::Meta meta, store.meta());
    if (bound_to_other_name(meta, name)) {
      return fail(
          error_text("这台设备上的库属于「{}」，不能再用它注册「{}」。如果你确定要注册「{}"
                     "」，请先导出备份，再清空本地数据。",
                     {*meta.login_name, name, name}));
    }
    // The same name again, at this server or another: the new vault key
    // would orphan what the vault holds, and the old password would no
    // longer unlock it offline.
    TUQ_TRY(bool holds_entries, holds_sealed_entries(store));
    if (meta.is_bound() && holds_entries) {
      return fail(error_text(
          "这台设备上的库已经绑定了「{}」（{}）的账号，里面的条目只有那个账号的密钥打得开，"
          "不能再用它注册「{}」。如果你确定要注册「{}」，请先导出备份，再清空本地数据。",
          {meta.login_name.value_or(""), meta.server_url.value_or(""), name, name}));
    }
  }
  TUQ_TRY(DerivedKeys keys, crypto::kdf::derive(name, password, work));
  TUQ_TRY(crypto::RecoveryCode code, crypto::recovery::parse_code(recovery_code));
  const std::string server_url = client.base_url();
  const DeviceInfo device = DeviceInfo::local(device_uuid);
  const WipingString auth_hash = auth_hash_of(keys);
  constexpr std::int64_t kFirstVersion = 1;

  // An earlier registration of this name from this device may have reached
  // the server without its answer reaching here: the server's own state
  // tells, by whether the password logs in to the very vault key written
  // down then. Then it is finished with the code shown this time.
  TUQ_TRY(std::optional<journal::Pending> earlier, pending_of(store, name, server_url));
  std::optional<VaultKey> earlier_key;
  if (earlier && earlier->op == journal::Operation::Register) {
    earlier_key = open_pending(*earlier, name, keys);
  }
  if (earlier_key) {
    auto answered = client.login(name, auth_hash.str(), device);
    if (!answered.ok() && !refused(answered.error())) return fail(CommandError(answered.error()));
    if (answered.ok() && earlier->server_holds(commit_of(*answered))) {
      TUQ_TRY(PreparedRecovery prepared,
              prepare_recovery(client, name, *earlier_key, answered->key_version, std::move(code),
                               work));
      const UploadOutcome up = upload_outcome(client, prepared.material);
      if (up.kind != Upload::Done) return fail(unsettled(*up.error));
      const WipingString verifier(std::string(earlier->master_verifier));
      TUQ_TRY_VOID(commit_login(store, binding_of(server_url, name, *answered), &verifier,
                                Settlement{true, std::nullopt, std::string()}, *earlier_key));
      return new_session(std::move(name), server_url, std::move(*earlier_key), kFirstVersion,
                         answered->token.str());
    }
    // The server never made that account: the row is spent.
    TUQ_TRY_VOID(journal::erase(store));
  }

  VaultKey vault_key = VaultKey::generate();
  TUQ_TRY(KeyCommit commit, crypto::keys::commit_vault_key(name, vault_key, keys, kFirstVersion));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault_key, kFirstVersion, std::move(code), work));
  // The code itself is not kept once its sealed material exists: the page
  // has shown it already.
  { crypto::RecoveryCode spent = std::move(prepared.code); }

  TUQ_TRY(crypto::Key32 salt, crypto::kdf::account_salt(name));
  const std::string salt_text = crypto::kdf::base64_encode(salt);
  const RegisterRequest request{name,
                                salt_text,
                                auth_hash.str(),
                                commit.wrap_salt,
                                commit.key_commit,
                                commit.commit_tag,
                                device.platform};

  // Written before the server is told, so that a registration whose answer
  // is lost is finished by the next try or login rather than left without
  // its recovery material.
  const journal::Pending pending{
      journal::Operation::Register,         name, server_url, kFirstVersion, commit,
      verifier_text(keys, vault_key).str(), ""};
  journal::Secrets secrets{WipingString(std::string(auth_hash.str())), WipingString(),
                           prepared.material};
  TUQ_TRY_VOID(journal::write(store, pending, secrets, vault_key));

  auto registered = client.register_account(request, device);
  if (!registered.ok() && refused(registered.error())) {
    (void)journal::erase(store);
    return fail(CommandError(registered.error()));
  }
  if (!registered.ok()) {
    // Whether the account now exists is the server's to say.
    auto probed = client.login(name, auth_hash.str(), device);
    if (!probed.ok() || !pending.server_holds(commit_of(*probed))) {
      if (probed.ok() || refused(probed.error())) (void)journal::erase(store);
      return fail(probed.ok() || refused(probed.error())
                      ? CommandError(registered.error())
                      : unsettled(CommandError(registered.error())));
    }
    registered = std::move(probed);
  }
  const AuthResponse& answer = *registered;
  const UploadOutcome up = upload_outcome(client, prepared.material);
  if (up.kind != Upload::Done) {
    // The account exists: the device is bound to it now, and the next login
    // sends the recovery material up again.
    const WipingString verifier = verifier_text(keys, vault_key);
    (void)commit_login(store, binding_of(server_url, name, answer), &verifier, Settlement{},
                       vault_key);
    return fail(
        CommandError(up.error->message() +
                     "。账号已经注册好了，但恢复码还没能传到服务器：下次登录时会自动补传。"));
  }
  const WipingString verifier = verifier_text(keys, vault_key);
  auto written = commit_login(store, binding_of(server_url, name, answer), &verifier,
                              Settlement{true, std::nullopt, std::string()}, vault_key);
  if (!written.ok()) {
    return fail(CommandError(written.error().message() +
                             "。账号已经注册好了，但这台设备没能记下它：请用刚才的密码登录一次，"
                             "会自动补上。"));
  }
  return new_session(std::move(name), server_url, std::move(vault_key), kFirstVersion,
                     answer.token.str());
}

CommandResult<PreparedRecovery> prepare_recovery(Backend& client, std::string_view login_name,
                                                 const VaultKey& vault_key,
                                                 std::int64_t key_version,
                                                 std::optional<crypto::RecoveryCode> code,
                                                 KdfWork work) {
  TUQ_TRY(std::string salt, client.recovery_salt(std::nullopt));
  crypto::RecoveryCode chosen = code ? std::move(*code) : crypto::RecoveryCode::generate();
  code.reset();
  TUQ_TRY(crypto::SealedRecovery material,
          crypto::recovery::seal_recovery(login_name, chosen, salt, vault_key, work, key_version));
  return PreparedRecovery{std::move(chosen), std::move(material)};
}

CommandResult<void> upload_recovery(Backend& client, const crypto::SealedRecovery& material) {
  TUQ_TRY(std::int64_t server_version,
          client.put_recovery(material.proof, material.rec_salt, material.rec_commit));
  if (server_version != material.key_version) {
    return fail(version_mismatch(server_version, material.key_version));
  }
  return {};
}

CommandResult<void> relogin(Backend& client, std::string_view login_name,
                            const DerivedKeys& new_keys, std::int64_t expected_version,
                            std::string_view device_uuid) {
  const WipingString auth_hash = auth_hash_of(new_keys);
  TUQ_TRY(AuthResponse answer,
          client.login(login_name, auth_hash.str(), DeviceInfo::local(device_uuid)));
  if (answer.key_version != expected_version) {
    return fail(
        error_text("服务端报的密钥材料版本（{}）和本地刚写上去的（{}"
                   "）对不上。密码已经改了，但本地状态需要重新同步一次。",
                   {std::to_string(answer.key_version), std::to_string(expected_version)}));
  }
  return {};
}

namespace {

// An unfinished operation settled while the vault is open, before another
// one starts.
struct Settled {
  journal::Pending pending;
  bool finished = false;
};

// Settles this account's unfinished operation with the open vault's key: a
// password change by logging in with the new authentication hash it wrote
// down, a new recovery code by sending it up again with the session's
// token. Fails, telling so, when the server cannot say.
CommandResult<std::optional<Settled>> settle_unlocked(Backend& client, store::Store& store,
                                                      const std::string& name,
                                                      const VaultKey& vault_key,
                                                      std::string_view device_uuid) {
  TUQ_TRY(std::optional<journal::Pending> pending, pending_of(store, name, client.base_url()));
  if (!pending) return std::optional<Settled>();
  auto secrets = journal::open(*pending, vault_key);
  if (!secrets.ok()) {
    TUQ_TRY_VOID(journal::erase(store));
    return std::optional<Settled>();
  }
  const auto settle = [&](const Settlement& s) -> CommandResult<void> {
    return store.transaction([&](store::Store& st) -> CommandResult<void> {
      if (s.erase) TUQ_TRY_VOID(journal::erase(st));
      if (s.code) TUQ_TRY_VOID(journal::keep_code(st, vault_key, s.code->str()));
      if (!s.notice.empty()) TUQ_TRY_VOID(journal::set_notice(st, s.notice));
      return {};
    });
  };
  if (pending->op == journal::Operation::RegenerateRecovery) {
    UploadOutcome up = upload_outcome(client, secrets->material);
    if (up.kind == Upload::Unknown) return fail(unsettled(*up.error));
    const bool done = up.kind == Upload::Done;
    Settlement s{true, std::nullopt,
                 std::string(done ? finished_sentence(pending->op) : undone_sentence(pending->op))};
    if (done) s.code = std::move(secrets->code);
    TUQ_TRY_VOID(settle(s));
    return std::optional<Settled>(Settled{std::move(*pending), done});
  }
  auto answered = client.login(name, secrets->auth_hash.str(), DeviceInfo::local(device_uuid));
  if (!answered.ok() && !refused(answered.error())) {
    return fail(unsettled(CommandError(answered.error())));
  }
  if (!answered.ok() || !pending->server_holds(commit_of(*answered))) {
    TUQ_TRY_VOID(settle(Settlement{true, std::nullopt, std::string(undone_sentence(pending->op))}));
    return std::optional<Settled>(Settled{std::move(*pending), false});
  }
  const Settlement s = finish(client, *pending, vault_key);
  if (!s.erase) return fail(CommandError("上次没做完的操作还差恢复码没传上去，请稍后再试一次。"));
  const WipingString verifier(std::string(pending->master_verifier));
  TUQ_TRY_VOID(
      commit_login(store, binding_of(client.base_url(), name, *answered), &verifier, s, vault_key));
  return std::optional<Settled>(Settled{std::move(*pending), true});
}

// A retry of the very password change (or recovery) that was just finished:
// the code it made is the answer.
CommandResult<std::optional<PasswordChangeResult>> retried(store::Store& store,
                                                           const std::optional<Settled>& settled,
                                                           journal::Operation op,
                                                           const DerivedKeys& new_keys,
                                                           const VaultKey& vault_key) {
  if (!settled || !settled->finished || settled->pending.op != op) {
    return std::optional<PasswordChangeResult>();
  }
  if (verifier_text(new_keys, vault_key).str() != settled->pending.master_verifier) {
    return std::optional<PasswordChangeResult>();
  }
  TUQ_TRY(std::optional<WipingString> code, journal::waiting_code(store, vault_key));
  if (!code) return std::optional<PasswordChangeResult>();
  PasswordChangeResult result;
  result.recovery_code = std::move(*code);
  return std::optional<PasswordChangeResult>(std::move(result));
}

// A new password for the vault key, under key version + 1, with a new
// recovery code, as a password change or a completed recovery sets it.
struct NewPassword {
  journal::Operation op;
  const std::string& name;
  std::int64_t version;
  const DerivedKeys& keys;
  KeyCommit commit;
  PreparedRecovery prepared;
  std::string_view mismatch;  // the text for a server that reports another version
};

// The steps after the preparation, in this order: write down what is about
// to happen; tell the server; whatever it answered, log in with the new
// password, which tells whether it took it; send the new recovery material;
// then write the binding, the verifier and the new code in one transaction
// and drop the row. A step that leaves the server's side unknown keeps the
// row for the next unlock or login.
CommandResult<PasswordChangeResult> set_new_password(
    Backend& client, store::Store& store, const VaultKey& vault_key, NewPassword& np,
    const std::function<HttpResult<void>(std::string_view new_hash, std::string_view salt)>& send,
    std::string_view device_uuid) {
  const std::string server_url = client.base_url();
  const WipingString new_hash = auth_hash_of(np.keys);
  const WipingString verifier = verifier_text(np.keys, vault_key);
  const journal::Pending pending{np.op,     np.name,        server_url, np.version,
                                 np.commit, verifier.str(), ""};
  journal::Secrets secrets{WipingString(std::string(new_hash.str())),
                           WipingString(np.prepared.code.to_display()), np.prepared.material};
  TUQ_TRY(crypto::Key32 salt, crypto::kdf::account_salt(np.name));
  const std::string salt_text = crypto::kdf::base64_encode(salt);
  TUQ_TRY_VOID(journal::write(store, pending, secrets, vault_key));

  auto sent = send(new_hash.str(), salt_text);
  if (!sent.ok() && refused(sent.error())) {
    (void)journal::erase(store);
    return fail(CommandError(sent.error()));
  }
  auto answered = client.login(np.name, new_hash.str(), DeviceInfo::local(device_uuid));
  if (!answered.ok()) {
    const CommandError cause =
        sent.ok() ? CommandError(answered.error()) : CommandError(sent.error());
    if (refused(answered.error())) {
      (void)journal::erase(store);
      return fail(cause);
    }
    return fail(unsettled(cause));
  }
  if (answered->key_version != np.version) {
    return fail(error_text(np.mismatch,
                           {std::to_string(answered->key_version), std::to_string(np.version)}));
  }
  const UploadOutcome up = upload_outcome(client, secrets.material);
  if (up.kind == Upload::Unknown) {
    return fail(
        CommandError(up.error->message() +
                     "。密码已经在服务器上改好了，新恢复码还不确定传上去了没有：下次用新密码"
                     "登录时会自动补传，并把新恢复码显示出来。"));
  }
  Settlement settled{true, std::nullopt, std::string()};
  if (up.kind == Upload::Done) settled.code = WipingString(std::string(secrets.code.str()));
  auto written = commit_login(store, binding_of(server_url, np.name, *answered), &verifier, settled,
                              vault_key);
  if (!written.ok()) {
    return fail(CommandError(written.error().message() +
                             "。密码已经在服务器上改好了，但这台设备没能写下新的资料：下次解锁时会"
                             "自动补上，新恢复码也会在那时显示。"));
  }
  if (up.kind == Upload::Refused) {
    return fail(CommandError(up.error->message() +
                             "。密码已经改好了，但新恢复码没有生效：请重新生成一次恢复码。"));
  }
  PasswordChangeResult result;
  result.recovery_code = std::move(secrets.code);
  return result;
}

}  // namespace

CommandResult<PasswordChangeResult> change_password(Backend& client, store::Store& store,
                                                    const VaultSession& vault,
                                                    std::string_view current_password,
                                                    std::string_view new_password,
                                                    std::string_view device_uuid, KdfWork work) {
  const Secret current(current_password);
  const Secret next(new_password);
  if (current.view() == next.view()) {
    return fail(CommandError("新密码和现在的一样，没有必要换"));
  }
  if (next.size() < kMinPasswordBytes) return fail(CommandError("新密码太短了，至少 8 个字符"));

  const std::string& name = vault.login_name;
  TUQ_TRY(std::optional<Settled> settled,
          settle_unlocked(client, store, name, vault.vault_key, device_uuid));
  TUQ_TRY(store::Meta meta, store.meta());
  TUQ_TRY(DerivedKeys new_keys, crypto::kdf::derive(name, next, work));
  TUQ_TRY(std::optional<PasswordChangeResult> again,
          retried(store, settled, journal::Operation::ChangePassword, new_keys, vault.vault_key));
  if (again) return std::move(*again);

  TUQ_TRY(DerivedKeys current_keys, crypto::kdf::derive(name, current, work));
  if (meta.master_verifier) {
    TUQ_TRY(std::vector<std::uint8_t> verifier, crypto::kdf::base64_decode(*meta.master_verifier));
    const KeyCommit stored{meta.wrap_salt.value_or(""), meta.key_commit.value_or(""),
                           meta.commit_tag.value_or(""), meta.key_version};
    TUQ_TRY(VaultKey opened,
            crypto::keys::open_vault_key(name, stored, current_keys, meta.key_version));
    if (!crypto::verify::matches_from(verifier, current_keys, opened)) {
      return fail(CommandError("当前密码不对"));
    }
  }

  const std::int64_t new_version = vault.key_version + 1;
  TUQ_TRY(KeyCommit commit,
          crypto::keys::commit_vault_key(name, vault.vault_key, new_keys, new_version));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault.vault_key, new_version, std::nullopt, work));

  const WipingString current_hash = auth_hash_of(current_keys);
  NewPassword np{journal::Operation::ChangePassword,
                 name,
                 new_version,
                 new_keys,
                 commit,
                 std::move(prepared),
                 "服务端报的密钥材料版本（{}）和本地刚写上去的（{}"
                 "）对不上。密码已经改了，但本地状态需要重新同步一次。"};
  TUQ_TRY(PasswordChangeResult result, set_new_password(
                                           client, store, vault.vault_key, np,
                                           [&](std::string_view new_hash, std::string_view salt) {
                                             const ChangeAuthRequest request{name,
                                                                             current_hash.str(),
                                                                             new_hash,
                                                                             salt,
                                                                             commit.wrap_salt,
                                                                             commit.key_commit,
                                                                             commit.commit_tag};
                                             return client.change_auth(request);
                                           },
                                           device_uuid));
  // The vault key stays, so the pass keeps every payload as it is.
  TUQ_TRY(std::uint64_t rekeyed,
          store.rekey_payloads([](const store::Blob&) { return std::optional<store::Blob>(); }));
  result.rekeyed_records = rekeyed;
  return result;
}

CommandResult<WipingString> regenerate_recovery(Backend& client, const StoreAccess& with_store,
                                                const VaultSession& vault, KdfWork work) {
  const VaultKey& vault_key = vault.vault_key;
  // A new code is sealed for the key version the server holds; one this
  // device already knows to be stale is not sent at all.
  std::optional<journal::Pending> earlier;
  TUQ_TRY_VOID(with_store([&](store::Store& store) -> CommandResult<void> {
    TUQ_TRY(store::Meta meta, store.meta());
    if (meta.is_bound() && meta.key_version != vault.key_version) {
      return fail(version_mismatch(meta.key_version, vault.key_version));
    }
    TUQ_TRY(earlier, pending_of(store, vault.login_name, client.base_url()));
    return {};
  }));
  if (earlier && earlier->op != journal::Operation::RegenerateRecovery) {
    return fail(CommandError(
        "上次改密码还没有做完：请先锁定，再用密码登录一次，让它做完或撤销，然后再生成新恢复码。"));
  }
  if (earlier) {
    // A new code made before whose answer never came: sent up once more
    // (which repeats harmlessly) and shown now, instead of a third one.
    auto secrets = journal::open(*earlier, vault_key);
    if (secrets.ok()) {
      const UploadOutcome up = upload_outcome(client, secrets->material);
      if (up.kind == Upload::Unknown) return fail(unsettled(*up.error));
      if (up.kind == Upload::Done) {
        TUQ_TRY_VOID(with_store([&](store::Store& store) {
          return store.transaction([&](store::Store& s) -> CommandResult<void> {
            TUQ_TRY_VOID(journal::erase(s));
            TUQ_TRY_VOID(journal::keep_code(s, vault_key, secrets->code.str()));
            return {};
          });
        }));
        return std::move(secrets->code);
      }
    }
    TUQ_TRY_VOID(with_store([&](store::Store& store) { return journal::erase(store); }));
  }

  TUQ_TRY(PreparedRecovery prepared, prepare_recovery(client, vault.login_name, vault_key,
                                                      vault.key_version, std::nullopt, work));
  const journal::Pending pending{journal::Operation::RegenerateRecovery,
                                 vault.login_name,
                                 client.base_url(),
                                 vault.key_version,
                                 std::nullopt,
                                 "",
                                 ""};
  journal::Secrets secrets{WipingString(), WipingString(prepared.code.to_display()),
                           prepared.material};
  TUQ_TRY_VOID(with_store([&](store::Store& store) -> CommandResult<void> {
    return journal::write(store, pending, secrets, vault_key);
  }));
  const UploadOutcome up = upload_outcome(client, secrets.material);
  if (up.kind == Upload::Unknown) return fail(unsettled(*up.error));
  if (up.kind == Upload::Refused) {
    (void)with_store([&](store::Store& store) { return journal::erase(store); });
    return fail(*up.error);
  }
  auto written = with_store([&](store::Store& store) {
    return store.transaction([&](store::Store& s) -> CommandResult<void> {
      TUQ_TRY_VOID(journal::erase(s));
      TUQ_TRY_VOID(journal::keep_code(s, vault_key, secrets.code.str()));
      return {};
    });
  });
  if (!written.ok()) {
    return fail(CommandError(written.error().message() +
                             "。新恢复码已经在服务器上生效了，但这台设备没能记下它：下次登录时会"
                             "再显示一次。"));
  }
  return std::move(secrets.code);
}

CommandResult<RecoveryOpening> open_with_recovery(Backend& client, store::Store& store,
                                                  std::string_view login_name,
                                                  std::string_view recovery_code,
                                                  std::string_view device_uuid, KdfWork work) {
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  TUQ_TRY(crypto::RecoveryCode code, crypto::recovery::parse_code(recovery_code));
  {
    // Checked before the code is redeemed: a refusal must not spend it.
    TUQ_TRY(store::Meta meta, store.meta());
    if (bound_to_other_name(meta, name)) {
      return fail(
          error_text("这台设备上的库属于「{}」，不是「{}」。如果你确定要用「{}"
                     "」这个账号的库，请先导出备份，再清空本地数据。",
                     {*meta.login_name, name, name}));
    }
  }
  TUQ_TRY(std::string salt, client.recovery_salt(std::string_view(name)));
  TUQ_TRY(std::string proof_text, crypto::recovery::prove_recovery(name, code, salt, work));
  const WipingString proof(std::move(proof_text));
  TUQ_TRY(RecoveryRedemption redeemed,
          client.redeem_recovery(name, proof.str(), DeviceInfo::local(device_uuid)));
  const crypto::RecoveryMaterial material{redeemed.rec_salt, redeemed.rec_commit,
                                          redeemed.key_version};
  TUQ_TRY(VaultKey vault_key,
          crypto::recovery::open_recovery(name, code, material, work, redeemed.key_version));
  // The code may belong to the same name's vault at another server: its key
  // opens none of the entries here, and completing the recovery would rebind
  // this vault to it, leaving every entry (unsynced ones too) sealed under a
  // key that neither account has any more. Nothing local is written before
  // this point.
  TUQ_TRY(bool ours, seals_this_vault(store, vault_key));
  if (!ours) {
    return fail(CommandError(
        "这个恢复码打开的是另一个密码库：它的密钥打不开这台设备上的条目。本地库原样没动。"
        "如果你确定要换用那个库，请先导出备份，再清空本地数据。"));
  }
  return RecoveryOpening{std::move(vault_key), redeemed.key_version, std::move(redeemed.token)};
}

CommandResult<PasswordChangeResult> complete_recovery(Backend& client, store::Store& store,
                                                      const VaultSession& vault,
                                                      std::string_view new_password,
                                                      std::string_view device_uuid, KdfWork work) {
  const Secret next(new_password);
  if (next.size() < kMinPasswordBytes) return fail(CommandError("新密码太短了，至少 8 个字符"));

  const std::string& name = vault.login_name;
  const std::int64_t new_version = vault.key_version + 1;
  TUQ_TRY(DerivedKeys new_keys, crypto::kdf::derive(name, next, work));
  // A retry after the answer was lost: the server may hold this password
  // already.
  TUQ_TRY(std::optional<Settled> settled,
          settle_unlocked(client, store, name, vault.vault_key, device_uuid));
  TUQ_TRY(std::optional<PasswordChangeResult> again,
          retried(store, settled, journal::Operation::CompleteRecovery, new_keys, vault.vault_key));
  if (again) return std::move(*again);
  TUQ_TRY(KeyCommit commit,
          crypto::keys::commit_vault_key(name, vault.vault_key, new_keys, new_version));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault.vault_key, new_version, std::nullopt, work));

  NewPassword np{journal::Operation::CompleteRecovery,
                 name,
                 new_version,
                 new_keys,
                 commit,
                 std::move(prepared),
                 "服务端报的密钥材料版本（{}）和本地刚写上去的（{}"
                 "）对不上。密码已经改了，请用新密码重新登录一次。"};
  TUQ_TRY(PasswordChangeResult result, set_new_password(
                                           client, store, vault.vault_key, np,
                                           [&](std::string_view new_hash, std::string_view salt) {
                                             const CompleteRecoveryRequest request{
                                                 new_hash, salt, commit.wrap_salt,
                                                 commit.key_commit, commit.commit_tag};
                                             return client.complete_recovery(request);
                                           },
                                           device_uuid));
  result.rekeyed_records = 0;
  return result;
}

CommandResult<WipingString> relogin_after_password_change(Backend& client,
                                                          std::string_view login_name,
                                                          std::string_view new_password,
                                                          std::string_view device_uuid,
                                                          KdfWork work) {
  const Secret password(new_password);
  TUQ_TRY(DerivedKeys keys, crypto::kdf::derive(login_name, password, work));
  TUQ_TRY(std::string name, crypto::kdf::normalize_login_name(login_name));
  const WipingString auth_hash = auth_hash_of(keys);
  TUQ_TRY(AuthResponse answer, client.login(name, auth_hash.str(), DeviceInfo::local(device_uuid)));
  return WipingString(std::string(answer.token.str()));
}

}  // namespace account
}  // namespace tuq::client
