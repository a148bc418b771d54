#include "tuq/client/account.hpp"

#include <utility>
#include <vector>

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

CommandResult<void> store_verifier(store::Store& store, const DerivedKeys& keys,
                                   const VaultKey& vault_key) {
  WipingString text = verifier_text(keys, vault_key);
  TUQ_TRY_VOID(store.set_meta(store::meta_key::kMasterVerifier, text.str()));
  return {};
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
  const std::string& name = asked.login_name;
  const DerivedKeys& keys = asked.keys;
  if (!asked.answer) return unlock_from_local_material(store, name, keys, asked.server_url);
  const AuthResponse& answer = *asked.answer;
  const std::string& server_url = asked.server_url;

  const KeyCommit commit{answer.wrap_salt, answer.key_commit, answer.commit_tag,
                         answer.key_version};
  TUQ_TRY(VaultKey vault_key, crypto::keys::open_vault_key(name, commit, keys, answer.key_version));

  TUQ_TRY(std::optional<std::string> stored, store.get_meta(store::meta_key::kMasterVerifier));
  bool write_verifier = !stored.has_value();
  if (stored) {
    TUQ_TRY(std::vector<std::uint8_t> verifier, crypto::kdf::base64_decode(*stored));
    if (!crypto::verify::matches_from(verifier, keys, vault_key)) {
      TUQ_TRY(store::Meta meta, store.meta());
      TUQ_TRY(bool taken_over,
              is_password_changed_elsewhere(store, meta, name, server_url, answer, vault_key));
      if (!taken_over) return fail(CommandError("密码不对，或者这个账号绑的是另一个密码库"));
      write_verifier = true;
    }
  }

  const store::AccountBinding binding{server_url,        name,
                                      answer.wrap_salt,  answer.key_commit,
                                      answer.commit_tag, answer.account_id,
                                      answer.device_id,  answer.key_version};
  TUQ_TRY_VOID(store.save_account(binding));
  if (write_verifier) TUQ_TRY_VOID(store_verifier(store, keys, vault_key));

  return new_session(name, server_url, std::move(vault_key), answer.key_version,
                     answer.token.str());
}

CommandResult<Session> login(Backend& client, store::Store& store, std::string_view login_name,
                             std::string_view master_password, std::string_view device_uuid,
                             KdfWork work) {
  TUQ_TRY(LoginAnswer asked, login_request(client, login_name, master_password, device_uuid, work));
  return login_finish(store, asked);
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
  const CommandError wrong_password("密码不对，无法解锁这台设备上的本地库");
  const KeyCommit commit{*meta.wrap_salt, *meta.key_commit, *meta.commit_tag, meta.key_version};
  auto opened = crypto::keys::open_vault_key(normalized_login_name, commit, keys, meta.key_version);
  if (!opened.ok()) return fail(wrong_password);
  auto verifier = crypto::kdf::base64_decode(*meta.master_verifier);
  if (!verifier.ok()) return fail(CommandError("本机离线解锁资料已损坏，请联网登录后修复"));
  if (!crypto::verify::matches_from(*verifier, keys, *opened)) return fail(wrong_password);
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

  constexpr std::int64_t kFirstVersion = 1;
  VaultKey vault_key = VaultKey::generate();
  TUQ_TRY(KeyCommit commit, crypto::keys::commit_vault_key(name, vault_key, keys, kFirstVersion));
  TUQ_TRY(crypto::RecoveryCode code, crypto::recovery::parse_code(recovery_code));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault_key, kFirstVersion, std::move(code), work));
  // The code itself is not kept once its sealed material exists.
  { crypto::RecoveryCode spent = std::move(prepared.code); }

  const DeviceInfo device = DeviceInfo::local(device_uuid);
  TUQ_TRY(crypto::Key32 salt, crypto::kdf::account_salt(name));
  const std::string salt_text = crypto::kdf::base64_encode(salt);
  const WipingString auth_hash = auth_hash_of(keys);
  const RegisterRequest request{name,
                                salt_text,
                                auth_hash.str(),
                                commit.wrap_salt,
                                commit.key_commit,
                                commit.commit_tag,
                                device.platform};
  TUQ_TRY(AuthResponse answer, client.register_account(request, device));
  TUQ_TRY_VOID(upload_recovery(client, prepared.material));

  const std::string server_url = client.base_url();
  const store::AccountBinding binding{server_url,        name,
                                      answer.wrap_salt,  answer.key_commit,
                                      answer.commit_tag, answer.account_id,
                                      answer.device_id,  answer.key_version};
  TUQ_TRY_VOID(store.save_account(binding));
  TUQ_TRY_VOID(store_verifier(store, keys, vault_key));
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
    return fail(
        error_text("服务端记下的密钥材料版本（{}）和这次封进恢复码的版本（{}"
                   "）对不上，新恢复码不会生效。这个账号的密钥材料多半在别的设备上改过了 —— "
                   "请重新同步（或重新登录）之后再生成一次恢复码。",
                   {std::to_string(server_version), std::to_string(material.key_version)}));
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
  TUQ_TRY(store::Meta meta, store.meta());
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

  TUQ_TRY(DerivedKeys new_keys, crypto::kdf::derive(name, next, work));
  const std::int64_t new_version = vault.key_version + 1;
  TUQ_TRY(KeyCommit commit,
          crypto::keys::commit_vault_key(name, vault.vault_key, new_keys, new_version));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault.vault_key, new_version, std::nullopt, work));

  const WipingString current_hash = auth_hash_of(current_keys);
  const WipingString new_hash = auth_hash_of(new_keys);
  TUQ_TRY(crypto::Key32 salt, crypto::kdf::account_salt(name));
  const std::string salt_text = crypto::kdf::base64_encode(salt);
  const ChangeAuthRequest request{name,
                                  current_hash.str(),
                                  new_hash.str(),
                                  salt_text,
                                  commit.wrap_salt,
                                  commit.key_commit,
                                  commit.commit_tag};
  TUQ_TRY_VOID(client.change_auth(request));
  TUQ_TRY_VOID(relogin(client, name, new_keys, new_version, device_uuid));
  TUQ_TRY_VOID(upload_recovery(client, prepared.material));

  const std::string server_url = client.base_url();
  const store::AccountBinding binding{server_url,
                                      name,
                                      commit.wrap_salt,
                                      commit.key_commit,
                                      commit.commit_tag,
                                      meta.account_id.value_or(0),
                                      meta.device_id.value_or(0),
                                      new_version};
  TUQ_TRY_VOID(store.save_account(binding));
  TUQ_TRY_VOID(store_verifier(store, new_keys, vault.vault_key));
  // The vault key stays, so the pass keeps every payload as it is.
  TUQ_TRY(std::uint64_t rekeyed,
          store.rekey_payloads([](const store::Blob&) { return std::optional<store::Blob>(); }));

  PasswordChangeResult result;
  result.recovery_code = WipingString(prepared.code.to_display());
  result.rekeyed_records = rekeyed;
  return result;
}

CommandResult<WipingString> regenerate_recovery(Backend& client, const VaultSession& vault,
                                                KdfWork work) {
  TUQ_TRY(PreparedRecovery prepared, prepare_recovery(client, vault.login_name, vault.vault_key,
                                                      vault.key_version, std::nullopt, work));
  TUQ_TRY_VOID(upload_recovery(client, prepared.material));
  return WipingString(prepared.code.to_display());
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
  TUQ_TRY(KeyCommit commit,
          crypto::keys::commit_vault_key(name, vault.vault_key, new_keys, new_version));
  TUQ_TRY(PreparedRecovery prepared,
          prepare_recovery(client, name, vault.vault_key, new_version, std::nullopt, work));

  const WipingString new_hash = auth_hash_of(new_keys);
  TUQ_TRY(crypto::Key32 salt, crypto::kdf::account_salt(name));
  const std::string salt_text = crypto::kdf::base64_encode(salt);
  const CompleteRecoveryRequest request{new_hash.str(), salt_text, commit.wrap_salt,
                                        commit.key_commit, commit.commit_tag};
  TUQ_TRY_VOID(client.complete_recovery(request));

  TUQ_TRY(AuthResponse answer, client.login(name, new_hash.str(), DeviceInfo::local(device_uuid)));
  if (answer.key_version != new_version) {
    return fail(
        error_text("服务端报的密钥材料版本（{}）和本地刚写上去的（{}"
                   "）对不上。密码已经改了，请用新密码重新登录一次。",
                   {std::to_string(answer.key_version), std::to_string(new_version)}));
  }
  TUQ_TRY_VOID(upload_recovery(client, prepared.material));

  const std::string server_url = client.base_url();
  const store::AccountBinding binding{server_url,        name,
                                      answer.wrap_salt,  answer.key_commit,
                                      answer.commit_tag, answer.account_id,
                                      answer.device_id,  answer.key_version};
  TUQ_TRY_VOID(store.save_account(binding));
  TUQ_TRY_VOID(store_verifier(store, new_keys, vault.vault_key));

  PasswordChangeResult result;
  result.recovery_code = WipingString(prepared.code.to_display());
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
