/*
 * Runs the account flows (register, login, offline unlock, password change, recovery) end to end
 * against an in-process fake server. Each in-memory store plays one device, so a test with two
 * stores shows what a change on one device means for the other. A typical test registers a name,
 * snapshots the bound metadata, drives a flow, then compares the store, the server's account
 * record and the request log. The server can be scripted to refuse, fail or lose an answer, and
 * stopped to force the offline path. Refusals are checked by exact message and often by the
 * absence of any request, so wording and order of checks are part of what is pinned here.
 */
#include "tuq/client/account.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.hpp"
#include "tuq/client/account_journal.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/crypto/verify.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client {
namespace {

using crypto::KdfWork;

constexpr const char* kName = "alice@example.com";
constexpr const char* kPassword = "correct horse battery";
constexpr const char* kNewPassword = "new staple 2024!";

// Defines what a snapshot covers. A comparison of snapshots says nothing about keys outside this
// list, such as account_journal, account_notice and recovery_code_waiting, which the tests read
// directly.
const char* const kMetaKeys[] = {"server_url",  "login_name",      "account_id", "device_id",
                                 "device_uuid", "wrap_salt",       "key_commit", "commit_tag",
                                 "key_version", "master_verifier", "sync_cursor"};

// Every call gives a new, empty store, that is, a device with no account bound. EXPECT is used
// because gtest's ASSERT macros need a function returning void.
store::Store open_store() {
  auto s = store::Store::open_in_memory();
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

std::string device_of(store::Store& s) {
  return *s.device_uuid();
}

// Each listed key gets an entry, with nullopt for one that is not stored. Comparing two maps
// therefore catches a key that appeared or vanished as well as one whose value changed.
std::map<std::string, std::optional<std::string>> meta_of(store::Store& s) {
  std::map<std::string, std::optional<std::string>> out;
  for (const char* key : kMetaKeys)
    out[key] = *s.get_meta(key);
  return out;
}

// Recomputes the stored verifier from its inputs, so the tests compare master_verifier with an
// independent value rather than with itself. The work setting has to be the one passed to the
// flows, or the derived keys would differ.
std::string verifier_for(std::string_view name, std::string_view password,
                         const crypto::VaultKey& key) {
  auto keys = crypto::kdf::derive(name, crypto::Secret(password), KdfWork::Test);
  EXPECT_TRUE(keys.ok());
  return crypto::kdf::base64_encode(crypto::verify::compute_from(*keys, key));
}

std::string base64_of_key(const crypto::VaultKey& key) {
  return crypto::kdf::base64_encode(key.bytes());
}

// Stages one entry sealed under `key`, so the vault holds a payload.
void stage_entry(store::Store& s, const crypto::VaultKey& key, std::string uuid) {
  // The ASSERTs below end only this helper, not the test that called it; a failure is still
  // recorded, but the caller carries on without the entry.
  entry::EntryPayload payload;
  payload.uuid = uuid;
  payload.kind = entry::EntryKind::Login;
  payload.title = "mail";
  auto sealed = entry::record::seal_payload(key, payload);
  ASSERT_TRUE(sealed.ok());
  store::RecordPatch patch;
  patch.record_uuid = uuid;
  // The kind is given twice: inside the sealed payload and here in plain text beside it. The two
  // should agree.
  patch.kind = "login";
  patch.payload_blob = *sealed;
  ASSERT_TRUE(s.stage_change(patch).ok());
}

// The store as a flow that takes it only for its local writes reaches it.
account::StoreAccess access(store::Store& s) {
  // The callable keeps a reference to the store, so the store must outlive it. It runs the
  // function at once and passes its result through unchanged.
  return [&s](const std::function<CommandResult<void>(store::Store&)>& fn) { return fn(s); };
}

// gtest builds a new fixture for each test, so accounts, scripts and logged requests never carry
// over from one test to the next. Within a test, all stores share this one server.
class AccountFlow : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no flow runs against a server that
  // did not start and then reads as an offline case.
  void SetUp() override { ASSERT_TRUE(server_.running()); }

  // An empty url means the fixture's own server. Tests pass one explicitly to reach a second
  // server, or to keep using the address of this one after it was stopped.
  BackendClient client(std::string url = {}) {
    auto made = BackendClient::new_with_version(url.empty() ? server_.base_url() : url, "1.0.1");
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }

  // Registers kName on `s` with a fresh code; returns the session and code.
  std::pair<Session, std::string> register_on(store::Store& s, std::string_view name = kName,
                                              std::string_view password = kPassword) {
    // The code is made here rather than by the flow, so the test holds the exact text that was
    // registered and can use it later to open the vault.
    const std::string code = crypto::RecoveryCode::generate().to_display();
    BackendClient c = client();
    auto session =
        account::register_account(c, s, name, password, code, device_of(s), KdfWork::Test);
    EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error().message());
    // The client used for registering ends with this function. A test that continues online builds
    // its own client and, where the flow needs it, hands over the session's token with set_token.
    return {std::move(session).value(), code};
  }

  CommandResult<Session> login_on(store::Store& s, std::string_view password,
                                  std::string_view name = kName) {
    // A new client per call means no token from an earlier login can influence this one; name and
    // password alone have to carry it.
    BackendClient c = client();
    return account::login(c, s, name, password, device_of(s), KdfWork::Test);
  }

  // Takes no client, so the outcome depends only on what the store holds. The server address is
  // passed as a plain argument.
  CommandResult<Session> unlock(store::Store& s, std::string_view password,
                                std::string_view name = kName) {
    return account::unlock_local(s, name, password, server_.base_url(), KdfWork::Test);
  }

  // Duplicates the vault key so the session keeps its own. The key version is copied as it was
  // when the session was made: after a password change the result still says 1, and tests that go
  // on from there set 2 by hand.
  VaultSession vault_of(const Session& s) {
    return VaultSession{s.login_name(), s.server_url(), s.key_version(), s.vault_key().duplicate()};
  }

  test::FakeServer server_;
};

TEST_F(AccountFlow, RegisterBindsTheVaultAndUploadsRecovery) {
  store::Store s = open_store();
  // Typed with blanks and capitals on purpose: the session, the server's account and the stored
  // metadata must all end up under the normalised name.
  auto [session, code] = register_on(s, "  Alice@Example.COM ");

  EXPECT_EQ(session.login_name(), kName);
  EXPECT_EQ(session.server_url(), server_.base_url());
  EXPECT_EQ(session.key_version(), 1);
  ASSERT_TRUE(session.has_token());

  const auto account = server_.account(kName);
  // Has to be fatal, because the account is dereferenced from here on.
  ASSERT_TRUE(account);
  const auto devices = server_.devices(kName);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(account->proof.empty());
  EXPECT_EQ(account->key_version, 1);

  // Full expected binding. Salt, commitment and tag must be the very values the server holds, the
  // ids are stored as decimal text, and the verifier is recomputed from the password and vault
  // key. sync_cursor stays unset, since registering alone syncs nothing.
  const std::map<std::string, std::optional<std::string>> expected = {
      {"server_url", server_.base_url()},
      {"login_name", kName},
      {"account_id", std::to_string(account->id)},
      {"device_id", std::to_string(devices[0].id)},
      {"device_uuid", device_of(s)},
      {"wrap_salt", account->wrap_salt},
      {"key_commit", account->key_commit},
      {"commit_tag", account->commit_tag},
      {"key_version", "1"},
      {"master_verifier", verifier_for(kName, kPassword, session.vault_key())},
      {"sync_cursor", std::nullopt},
  };
  EXPECT_EQ(meta_of(s), expected);

  // The vault opens offline with the password, and only with it.
  auto offline = unlock(s, kPassword, "ALICE@example.com");
  ASSERT_TRUE(offline.ok()) << offline.error().message();
  EXPECT_FALSE(offline->has_token());
  EXPECT_EQ(offline->vault_key().bytes(), session.vault_key().bytes());
  EXPECT_EQ(unlock(s, "wrong password").error().message(), "密码不对，无法解锁这台设备上的本地库");
}

TEST_F(AccountFlow, RegisterRefusesBeforeSendingAnything) {
  store::Store bound = open_store();
  register_on(bound, "bob");
  // Bob's registration went to the same server, so its requests are dropped here; otherwise the
  // count of zero at the end could not hold.
  server_.clear_requests();

  std::string bad_code = crypto::RecoveryCode::generate().to_display();
  // Damages the last two characters while keeping the code well formed. A code ending in "A7"
  // becomes one ending in "B0": each replacement is picked to differ from what stood there, so the
  // damage is real for any generated code. That is why this case fails on the check characters and
  // not on the format.
  bad_code.back() = bad_code.back() == '0' ? '1' : '0';
  bad_code[bad_code.size() - 2] = bad_code[bad_code.size() - 2] == 'A' ? 'B' : 'A';

  store::Store fresh = open_store();
  // Each row has a single reason to be refused: the first two use an unbound store with a bad
  // code, the third a good code on a store that belongs to someone else.
  const struct {
    store::Store* store;
    std::string code;
    std::string error;
  } cases[] = {
      {&fresh, bad_code, "恢复码校验位对不上，请检查是否抄错"},
      {&fresh, "TQ-1234", "恢复码格式不正确"},
      // The vault here belongs to bob: a new account would mix two vaults.
      {&bound, crypto::RecoveryCode::generate().to_display(),
       "这台设备上的库属于「bob」，不能再用它注册「alice@example.com」。如果你确定要注册「alice@"
       "example.com」，请先导出备份，再清空本地数据。"},
  };
  for (const auto& c : cases) {
    BackendClient cl = client();
    auto got = account::register_account(cl, *c.store, kName, kPassword, c.code,
                                         device_of(*c.store), KdfWork::Test);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Counted after all three cases, so a single request from any of them fails the test.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(server_.account(kName));
  EXPECT_EQ(*bound.get_meta("login_name"), "bob");
}

// Registering anew puts a new vault key in place of the bound one: whatever
// the vault holds under the old key would no longer open, and the old
// password would no longer unlock it offline.
TEST_F(AccountFlow, RegisterRefusesToOrphanAVaultThatHoldsEntries) {
  // A second server lets the same name be registered again without the server objecting, which
  // leaves the local vault as the only possible reason for a refusal.
  test::FakeServer other;
  ASSERT_TRUE(other.running());
  // The name is the same on both sides, so the server address in the message is what tells the two
  // accounts apart.
  const std::string refused = "这台设备上的库已经绑定了「alice@example.com」（" +
                              server_.base_url() +
                              "）的账号，里面的条目只有那个账号的密钥打得开，不能再用它注册「"
                              "alice@example.com」。如果你确定要注册「alice@example.com」，"
                              "请先导出备份，再清空本地数据。";
  // Covers three places where content can sit: a change not yet sent, a record received from the
  // server, and an open conflict. The allowed row has the same binding but no content. That
  // leniency needs the same name: in the test above, bob's vault is refused although it is empty
  // too.
  const struct {
    const char* name;
    std::function<void(store::Store&, const crypto::VaultKey&)> fill;
    bool allowed;
  } cases[] = {
      {"queued change",
       [](store::Store& s, const crypto::VaultKey& k) { stage_entry(s, k, "u-1"); }, false},
      {"synced record",
       [](store::Store& s, const crypto::VaultKey&) {
         // Three arbitrary bytes, not a sealed payload: the refusal has to follow from the record
         // being there, not from an attempt to open it.
         ASSERT_TRUE(s.apply_remote({"u-2", "login", {1, 2, 3}, 1, 1000, false, ""}).ok());
       },
       false},
      {"conflict",
       [](store::Store& s, const crypto::VaultKey&) {
         const store::Blob local{1}, remote{2};
         ASSERT_TRUE(s.mark_conflict("u-3", local, "login", remote, "login", 1, 1, false).ok());
       },
       false},
      // Nothing sealed under the old key: registering elsewhere loses nothing.
      {"empty vault", [](store::Store&, const crypto::VaultKey&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case registers the same name again, which only works on a server that no longer holds
    // it. Resetting the second server as well keeps the cases independent of their order.
    server_.reset();
    other.reset();
    other.clear_requests();
    store::Store s = open_store();
    auto [session, code] = register_on(s);
    c.fill(s, session.vault_key());
    // Taken after the content is put in, so that metadata changed by the fill itself does not
    // count as a change made by the refused registration.
    const auto before = meta_of(s);

    BackendClient elsewhere = client(other.base_url());
    auto got = account::register_account(elsewhere, s, kName, kPassword,
                                         crypto::RecoveryCode::generate().to_display(),
                                         device_of(s), KdfWork::Test);
    if (c.allowed) {
      EXPECT_TRUE(got.ok()) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), refused);
    // The refusal must come before the second server hears of it. An account created there with
    // the local binding left as it was would leave the two sides disagreeing.
    EXPECT_EQ(other.request_count(), 0u);
    EXPECT_EQ(meta_of(s), before);
    EXPECT_TRUE(unlock(s, kPassword).ok());
  }
}

TEST_F(AccountFlow, LoginOnANewDeviceBindsItForOfflineUse) {
  store::Store first = open_store();
  auto [registered, code] = register_on(first);

  store::Store second = open_store();
  auto session = login_on(second, kPassword, "  ALICE@EXAMPLE.COM");
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_EQ(session->login_name(), kName);
  EXPECT_TRUE(session->has_token());
  // The second device must arrive at the key made during registration, not at a new one; otherwise
  // entries sealed on the first device would not open here.
  EXPECT_EQ(session->vault_key().bytes(), registered.vault_key().bytes());

  const auto account = server_.account(kName);
  auto meta = meta_of(second);
  EXPECT_EQ(meta["login_name"], kName);
  EXPECT_EQ(meta["account_id"], std::to_string(account->id));
  EXPECT_EQ(meta["key_version"], "1");
  EXPECT_EQ(meta["key_commit"], account->key_commit);
  // The verifier is stored by the login itself. Without it the offline unlock below would be
  // refused as incomplete.
  EXPECT_EQ(meta["master_verifier"], verifier_for(kName, kPassword, registered.vault_key()));
  EXPECT_TRUE(unlock(second, kPassword).ok());

  // A second login keeps the verifier it found.
  ASSERT_TRUE(login_on(second, kPassword).ok());
  EXPECT_EQ(meta_of(second), meta);
}

TEST_F(AccountFlow, LoginAnswerWithAnEmptyTokenIsNoToken) {
  store::Store s = open_store();
  register_on(s);
  const auto account = server_.account(kName);
  // Built from the server's real account data so that everything except the token passes the
  // login's checks; the empty token is then the only thing under test.
  nlohmann::json answer = {{"token", ""},
                           {"accountId", account->id},
                           {"deviceId", server_.devices(kName)[0].id},
                           {"keyVersion", account->key_version},
                           {"wrapSalt", account->wrap_salt},
                           {"keyCommit", account->key_commit},
                           {"commitTag", account->commit_tag}};
  test::ScriptedReply reply;
  reply.status = 200;
  reply.body = answer.dump();
  server_.script("POST /v1/login", reply);
  auto session = login_on(s, kPassword);
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_FALSE(session->has_token());
  // An empty token must surface as no value, so code that asks whether there is a token cannot
  // take "" for one and send it.
  EXPECT_EQ(session->token(), std::nullopt);
}

TEST_F(AccountFlow, LoginFallsBackOfflineOnlyWithoutAConnection) {
  store::Store s = open_store();
  register_on(s);

  // A refusal is an error, not a reason to unlock offline.
  server_.script("POST /v1/login",
                 {.status = 401, .body = R"({"error":"invalid_credentials","message":"no"})"});
  // The store is bound and the password is right, so an offline unlock would have succeeded.
  // Getting the server's 401 back shows that an answer, even a refusal, rules out the fallback.
  auto refused = login_on(s, kPassword);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "服务器返回 401（invalid_credentials）：no");
  server_.clear_scripts();

  // Read before the server stops, because the clients below must aim at the address where it used
  // to listen. For the same reason the login helper, which asks the fixture for the address, is
  // not used from here on.
  const std::string url = server_.base_url();
  server_.stop();
  BackendClient c = client(url);
  auto offline = account::login(c, s, kName, kPassword, device_of(s), KdfWork::Test);
  ASSERT_TRUE(offline.ok()) << offline.error().message();
  EXPECT_FALSE(offline->has_token());
  EXPECT_EQ(offline->server_url(), url);

  // The offline answer is the offline unlock's, not the transport text.
  BackendClient c2 = client(url);
  EXPECT_EQ(
      account::login(c2, s, kName, "wrong password", device_of(s), KdfWork::Test).error().message(),
      "密码不对，无法解锁这台设备上的本地库");
  // A store that was never bound has nothing to unlock with, so being offline here ends in the
  // first-login message.
  store::Store fresh = open_store();
  BackendClient c3 = client(url);
  EXPECT_EQ(account::login(c3, fresh, kName, kPassword, device_of(fresh), KdfWork::Test)
                .error()
                .message(),
            "这台设备还没有完成过联网登录，首次登录需要连接网络");
}

TEST_F(AccountFlow, LoginRefusesAnotherVaultAndStoresNothing) {
  store::Store s = open_store();
  auto [first, code] = register_on(s);
  // The entry is what a later login can test a vault key against. It is sealed under the first
  // registration's key.
  stage_entry(s, first.vault_key(), "00000000-0000-4000-8000-000000000001");
  const auto before = meta_of(s);

  // The server now holds a different vault under the same name and password.
  server_.reset();
  // Same name and password as before, but registering makes a new vault key. Password checks alone
  // cannot tell this account from the one bound on the first store.
  store::Store elsewhere = open_store();
  register_on(elsewhere);

  auto got = login_on(s, kPassword);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "密码不对，或者这个账号绑的是另一个密码库");
  EXPECT_EQ(meta_of(s), before);

  // Even a newer key version of an account with the very id bound here is
  // not taken over when its vault key does not open the local entry.
  auto on_elsewhere = login_on(elsewhere, kPassword);
  ASSERT_TRUE(on_elsewhere.ok());
  // Raises the server's account to key version 2 while the first store is still at 1, so the next
  // login there looks just like a password change made on another device.
  BackendClient c = client();
  ASSERT_TRUE(account::change_password(c, elsewhere, vault_of(*on_elsewhere), kPassword,
                                       kNewPassword, device_of(elsewhere), KdfWork::Test)
                  .ok());
  ASSERT_TRUE(s.set_meta("account_id", std::to_string(server_.account(kName)->id)).ok());
  // Snapshotted again because the test itself has just written account_id. With the id matching
  // and the version newer, only the failure to open the local entry is left to stop the takeover.
  const auto rebound = meta_of(s);
  auto newer = login_on(s, kNewPassword);
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().message(), "密码不对，或者这个账号绑的是另一个密码库");
  EXPECT_EQ(meta_of(s), rebound);
}

TEST_F(AccountFlow, LoginTakesOverAPasswordChangedOnAnotherDevice) {
  store::Store here = open_store();
  auto [registered, code] = register_on(here);
  // Gives the takeover its evidence: the key opened by the new password can be tried on an entry
  // that already exists on this device.
  stage_entry(here, registered.vault_key(), "00000000-0000-4000-8000-000000000002");

  store::Store other = open_store();
  auto on_other = login_on(other, kPassword);
  ASSERT_TRUE(on_other.ok());
  BackendClient c = client();
  ASSERT_TRUE(account::change_password(c, other, vault_of(*on_other), kPassword, kNewPassword,
                                       device_of(other), KdfWork::Test)
                  .ok());

  // The old password no longer passes the server; the new one is taken over
  // here because the vault key it opens is the one the entry is sealed under.
  EXPECT_FALSE(login_on(here, kPassword).ok());
  auto taken = login_on(here, kNewPassword);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_EQ(taken->key_version(), 2);
  EXPECT_EQ(*here.get_meta("key_version"), "2");
  // New password, old vault key: a password change wraps the same key anew, so the expected
  // verifier mixes the new password with the key from registration.
  EXPECT_EQ(*here.get_meta("master_verifier"),
            verifier_for(kName, kNewPassword, registered.vault_key()));
  EXPECT_TRUE(unlock(here, kNewPassword).ok());
  EXPECT_FALSE(unlock(here, kPassword).ok());
}

TEST_F(AccountFlow, OfflineUnlockChecksInOrder) {
  store::Store source = open_store();
  auto [session, code] = register_on(source);
  const auto meta = meta_of(source);

  // Each row starts from an intact binding and spoils one thing; nullopt drops a key. The tampered
  // tag and the other verifier are well-formed values with the wrong content, so they read as a
  // wrong password. "not base64!" cannot be decoded at all and gets the separate message about
  // damaged data. The last row changes nothing and proves that the copied binding does unlock.
  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> changes;
    const char* password;
    std::string error;  // empty: unlocks
  } cases[] = {
      {"unbound",
       {{"account_id", std::nullopt}},
       kPassword,
       "这台设备还没有完成过联网登录，首次登录需要连接网络"},
      {"no login name",
       {{"login_name", std::nullopt}},
       kPassword,
       "本机账号资料不完整，请联网登录一次后再试"},
      {"another name",
       {{"login_name", "bob"}},
       kPassword,
       "这台设备保存的是「bob」，账号「alice@example.com」首次登录需要连接网络"},
      {"no commit tag",
       {{"commit_tag", std::nullopt}},
       kPassword,
       "本机离线解锁资料不完整，请联网登录一次后再试"},
      {"no verifier",
       {{"master_verifier", std::nullopt}},
       kPassword,
       "本机离线解锁资料不完整，请联网登录一次后再试"},
      {"wrong password", {}, "not the password", "密码不对，无法解锁这台设备上的本地库"},
      {"tampered tag",
       {{"commit_tag", verifier_for("x", "y", session.vault_key())}},
       kPassword,
       "密码不对，无法解锁这台设备上的本地库"},
      {"corrupted verifier",
       {{"master_verifier", "not base64!"}},
       kPassword,
       "本机离线解锁资料已损坏，请联网登录后修复"},
      {"other verifier",
       {{"master_verifier", verifier_for(kName, "other", session.vault_key())}},
       kPassword,
       "密码不对，无法解锁这台设备上的本地库"},
      {"intact", {}, kPassword, ""},
  };
  for (const auto& c : cases) {
    store::Store s = open_store();
    auto values = meta;
    for (const auto& [key, value] : c.changes)
      values[key] = value;
    for (const auto& [key, value] : values) {
      // Keys without a value are left out, which is how a row removes one. device_uuid is skipped
      // because it belongs to the source store, and the new store has its own.
      if (!value || key == "device_uuid") continue;
      ASSERT_TRUE(s.set_meta(key, *value).ok());
    }
    auto got = unlock(s, c.password);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->key_version(), 1);
      EXPECT_EQ(got->server_url(), server_.base_url());
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST_F(AccountFlow, ChangePasswordRewrapsAndRenewsTheRecoveryCode) {
  store::Store s = open_store();
  auto [session, old_code] = register_on(s);
  // Copied before the change, since the account record on the server is about to be replaced.
  const std::string old_proof = server_.account(kName)->proof;
  BackendClient c = client();
  c.set_token(session.token());

  auto changed = account::change_password(c, s, vault_of(session), kPassword, kNewPassword,
                                          device_of(s), KdfWork::Test);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  // The store holds no entries and the vault key stays the same, so nothing is sealed again.
  EXPECT_EQ(changed->rekeyed_records, 0u);
  EXPECT_EQ(changed->recovery_code.str().size(), 47u);
  EXPECT_NE(changed->recovery_code.str(), old_code);
  // Compares the whole text, so an added, renamed or reordered field shows up here.
  EXPECT_EQ(changed->to_json().dump(),
            R"({"recovery_code":")" + changed->recovery_code.str() + R"(","rekeyed_records":0})");
  ASSERT_TRUE(c.token().has_value());
  // The flow puts a new token into the client it was given. The session object still carries the
  // old one, so later requests should go through this client.
  EXPECT_NE(*c.token(), *session.token());

  const auto account = server_.account(kName);
  EXPECT_EQ(account->key_version, 2);
  EXPECT_NE(account->proof, old_proof);
  auto meta = meta_of(s);
  EXPECT_EQ(meta["key_version"], "2");
  EXPECT_EQ(meta["key_commit"], account->key_commit);
  EXPECT_EQ(meta["commit_tag"], account->commit_tag);
  EXPECT_EQ(meta["master_verifier"], verifier_for(kName, kNewPassword, session.vault_key()));

  auto offline = unlock(s, kNewPassword);
  ASSERT_TRUE(offline.ok()) << offline.error().message();
  EXPECT_EQ(offline->key_version(), 2);
  // The key itself must survive the change; were it replaced, entries sealed earlier would stop
  // opening.
  EXPECT_EQ(offline->vault_key().bytes(), session.vault_key().bytes());
  EXPECT_EQ(unlock(s, kPassword).error().message(), "密码不对，无法解锁这台设备上的本地库");

  // The new recovery code opens the vault.
  store::Store fresh = open_store();
  BackendClient rc = client();
  auto opened = account::open_with_recovery(rc, fresh, kName, changed->recovery_code.str(),
                                            device_of(fresh), KdfWork::Test);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->key_version, 2);
}

// A change whose server side stayed unknown (no answer to the change, none
// to the login that would have told) is settled at the next login by
// whichever password the person types, never answered as their mistake.
TEST_F(AccountFlow, UnfinishedChangeIsSettledByWhicheverPasswordIsTyped) {
  // Pairs what the server did with which password is typed next. Only a new password the server
  // never received is refused. An old password still opens when the server already took the
  // change, because this login settles it, and the notice then tells the person to switch.
  const struct {
    bool server_takes_it;
    const char* typed;
    bool opens;
    std::string said;  // the answer's error, or the notice kept for the page
  } cases[] = {
      {true, kPassword, true,
       "上次的改密码其实已经在服务器上生效了：这次用旧密码进来了，从现在起请用新密码。"
       "新的恢复码请现在抄下来。"},
      {true, kNewPassword, true,
       "上次没做完的改密码已经在这次登录时做完了：服务器上是新密码，旧密码从此不能再用。"
       "新的恢复码请现在抄下来。"},
      {false, kNewPassword, false,
       "上次的改密码服务器没有收到，已经撤销：密码还是原来的。请用原来的密码登录。"},
      {false, kPassword, true, "上次的改密码服务器没有收到，已经撤销：密码还是原来的。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.server_takes_it ? ", taken" : ", not taken"));
    server_.reset();
    store::Store s = open_store();
    auto [session, code] = register_on(s);
    if (c.server_takes_it) {
      // The server carries out the request and only its answer is lost. In the other branch the
      // scripted 502 stands in for the handling, so the change never happens. To the client both
      // leave the result open.
      server_.script("POST /v1/change-auth", {.times = 1, .lose_answer = true});
    } else {
      server_.script("POST /v1/change-auth", {.status = 502, .times = 1});
    }
    // Also loses the login the flow makes to find out which side the server is on, so the change
    // cannot be settled at once. With times set to 1, the login further down gets a real answer.
    server_.script("POST /v1/login", {.times = 1, .lose_answer = true});
    BackendClient cl = client();
    cl.set_token(session.token());
    auto changed = account::change_password(cl, s, vault_of(session), kPassword, kNewPassword,
                                            device_of(s), KdfWork::Test);
    ASSERT_FALSE(changed.ok());
    EXPECT_NE(changed.error().message().find("下次联网登录时会自动做完或撤销"), std::string::npos)
        << changed.error().message();
    // Until it is settled, both passwords open the vault offline.
    EXPECT_TRUE(unlock(s, kPassword).ok());
    EXPECT_TRUE(unlock(s, kNewPassword).ok());

    auto logged = login_on(s, c.typed);
    // What decides is what the server did, not what was typed. In the first case the old password
    // opens this login, yet afterwards it must no longer unlock the store offline.
    const char* stays = c.server_takes_it ? kNewPassword : kPassword;
    const char* gone = c.server_takes_it ? kPassword : kNewPassword;
    if (c.opens) {
      ASSERT_TRUE(logged.ok()) << logged.error().message();
      EXPECT_EQ(logged->vault_key().bytes(), session.vault_key().bytes());
      EXPECT_EQ(s.get_meta("account_notice")->value_or(""), c.said);
    } else {
      ASSERT_FALSE(logged.ok());
      EXPECT_EQ(logged.error().message(), c.said);
    }
    // The journal must be gone in every case, including the one where the login itself fails:
    // undoing the change counts as settling it.
    EXPECT_FALSE(s.get_meta("account_journal")->has_value());
    EXPECT_TRUE(unlock(s, stays).ok());
    EXPECT_FALSE(unlock(s, gone).ok());
    // A new recovery code is kept for showing only when the change took effect; after an undone
    // change the code from registration remains the right one.
    EXPECT_EQ(s.get_meta("recovery_code_waiting")->has_value(), c.server_takes_it);
  }
}

// The person tries again after an answer was lost: the server's own state
// is asked first, and the change (or the new code) that already went
// through is finished and answered with the code it made, not made twice.
TEST_F(AccountFlow, ARetryAfterALostAnswerFinishesTheFirstTry) {
  store::Store s = open_store();
  auto [session, code] = register_on(s);
  // Loses the answer to the recovery upload, the step after the password change. By then the
  // server is at key version 2 and already holds the new proof, while the caller sees a failure.
  server_.script("POST /v1/recovery", {.times = 1, .lose_answer = true});
  BackendClient c = client();
  c.set_token(session.token());
  auto lost = account::change_password(c, s, vault_of(session), kPassword, kNewPassword,
                                       device_of(s), KdfWork::Test);
  ASSERT_FALSE(lost.ok());
  const std::string proof = server_.account(kName)->proof;

  BackendClient again_client = client();
  again_client.set_token(session.token());
  // Repeats the first try's arguments, including the old password and a session at version 1, as a
  // person pressing the button again would. The flow has to notice for itself that the server has
  // moved on.
  auto again = account::change_password(again_client, s, vault_of(session), kPassword, kNewPassword,
                                        device_of(s), KdfWork::Test);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // A change made a second time would leave version 3 here.
  EXPECT_EQ(server_.account(kName)->key_version, 2);
  EXPECT_EQ(server_.account(kName)->proof, proof);  // the first try's code, sent once more
  EXPECT_EQ(*s.get_meta("key_version"), "2");
  EXPECT_FALSE(s.get_meta("account_journal")->has_value());
  store::Store third = open_store();
  BackendClient tc = client();
  // Opening a new device with the returned code proves that the caller was given the code the
  // server holds, not just some valid one.
  EXPECT_TRUE(account::open_with_recovery(tc, third, kName, again->recovery_code.str(),
                                          device_of(third), KdfWork::Test)
                  .ok());

  // The same for a new code whose answer was lost.
  VaultSession now = vault_of(session);
  // The session dates from registration and still says 1. Without this the new code would be
  // refused as sealed for an outdated key version.
  now.key_version = 2;
  auto relogged = login_on(s, kNewPassword);
  ASSERT_TRUE(relogged.ok());
  server_.script("POST /v1/recovery", {.times = 1, .lose_answer = true});
  BackendClient rc = client();
  rc.set_token(relogged->token());
  ASSERT_FALSE(account::regenerate_recovery(rc, access(s), now, KdfWork::Test).ok());
  auto renewed = account::regenerate_recovery(rc, access(s), now, KdfWork::Test);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message();
  store::Store fourth = open_store();
  BackendClient fc = client();
  EXPECT_TRUE(account::open_with_recovery(fc, fourth, kName, renewed->str(), device_of(fourth),
                                          KdfWork::Test)
                  .ok());
  // The code kept in the store, readable with the vault key, must be the one just returned, so
  // that showing it later does not hand out a code that fails.
  EXPECT_EQ(journal::waiting_code(s, session.vault_key())->value().str(), renewed->str());
}

TEST_F(AccountFlow, ChangePasswordRefusals) {
  store::Store s = open_store();
  auto [session, code] = register_on(s);
  // All three are settled on the device. "seven77" has seven characters, one below the minimum;
  // the unchanged password is long enough, so only the comparison can stop it; the wrong current
  // password is caught through the stored verifier.
  const struct {
    const char* current;
    const char* next;
    std::string error;
  } cases[] = {
      {kPassword, kPassword, "新密码和现在的一样，没有必要换"},
      {kPassword, "seven77", "新密码太短了，至少 8 个字符"},
      {"wrong current", kNewPassword, "解密失败：密钥不对或数据已被篡改"},
  };
  for (const auto& c : cases) {
    server_.clear_requests();
    BackendClient cl = client();
    auto got = account::change_password(cl, s, vault_of(session), c.current, c.next, device_of(s),
                                        KdfWork::Test);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(server_.request_count(), 0u) << c.error;
  }

  // Without a stored verifier the server alone judges the current password.
  ASSERT_TRUE(s.delete_meta("master_verifier").ok());
  // With the verifier deleted, the same wrong password that was stopped locally above now reaches
  // the server, and the error changes from a decryption failure to its 401.
  BackendClient cl = client();
  auto judged = account::change_password(cl, s, vault_of(session), "wrong current", kNewPassword,
                                         device_of(s), KdfWork::Test);
  ASSERT_FALSE(judged.ok());
  EXPECT_EQ(judged.error().message(), "服务器返回 401（bad_credentials）：账号名或密码不正确");

  // Three CJK characters are nine bytes: long enough.
  BackendClient ok_client = client();
  ok_client.set_token(session.token());
  // Nothing in the test has put the verifier back, so this also shows that a change can go through
  // without one when the current password is right.
  auto cjk = account::change_password(ok_client, s, vault_of(session), kPassword, "密码好",
                                      device_of(s), KdfWork::Test);
  ASSERT_TRUE(cjk.ok()) << cjk.error().message();
}

TEST_F(AccountFlow, RegenerateRecoveryChecksTheServersKeyVersion) {
  store::Store s = open_store();
  auto [session, code] = register_on(s);
  const std::string old_proof = server_.account(kName)->proof;

  BackendClient c = client();
  c.set_token(session.token());
  auto renewed = account::regenerate_recovery(c, access(s), vault_of(session), KdfWork::Test);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message();
  EXPECT_EQ(renewed->str().size(), 47u);
  EXPECT_NE(server_.account(kName)->proof, old_proof);
  // Taken after the successful renewal, so the comparison below covers only what the refused
  // attempt might have written.
  const auto before = meta_of(s);

  // The password was changed elsewhere: the server holds key version 2.
  store::Store other = open_store();
  auto on_other = login_on(other, kPassword);
  BackendClient oc = client();
  auto changed = account::change_password(oc, other, vault_of(*on_other), kPassword, kNewPassword,
                                          device_of(other), KdfWork::Test);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  BackendClient stale = client();
  stale.set_token(session.token());
  // The session says version 1 and the server says 2. A code sealed for version 1 would not match
  // the account's key material, so the flow refuses and names both versions.
  auto refused = account::regenerate_recovery(stale, access(s), vault_of(session), KdfWork::Test);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().message(),
      "服务端记下的密钥材料版本（2）和这次封进恢复码的版本（1）对不上，新恢复码不会生效。这个"
      "账号的密钥材料多半在别的设备上改过了 —— 请重新同步（或重新登录）之后再生成一次恢复码。");
  EXPECT_EQ(meta_of(s), before);
  // The stale code never replaced the one the other device showed.
  store::Store third = open_store();
  BackendClient tc = client();
  auto opened = account::open_with_recovery(tc, third, kName, changed->recovery_code.str(),
                                            device_of(third), KdfWork::Test);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->key_version, 2);
  // A session this device already knows to be stale sends nothing at all.
  ASSERT_TRUE(login_on(s, kNewPassword).ok());
  // The login just before brought this store to version 2, so the old session can now be
  // recognised as outdated by comparing it with local data. Clearing the log makes the zero count
  // mean this last call alone.
  server_.clear_requests();
  BackendClient known_stale = client();
  known_stale.set_token(session.token());
  EXPECT_FALSE(
      account::regenerate_recovery(known_stale, access(s), vault_of(session), KdfWork::Test).ok());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountFlow, RecoveryOpensAndCompletes) {
  store::Store first = open_store();
  auto [session, code] = register_on(first);

  store::Store s = open_store();
  // Asks for the device id before the snapshot, so that the snapshot is taken from a store that
  // already has one.
  ASSERT_FALSE(device_of(s).empty());
  const auto untouched = meta_of(s);
  BackendClient c = client();
  auto opened =
      account::open_with_recovery(c, s, " Alice@Example.com ", code, device_of(s), KdfWork::Test);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->vault_key.bytes(), session.vault_key().bytes());
  EXPECT_EQ(opened->key_version, 1);
  EXPECT_FALSE(opened->token.str().empty());
  // Opening with a code only hands back key, version and token. The store stays unbound until a
  // new password is set, so a person who stops here leaves no half-made binding behind.
  EXPECT_EQ(meta_of(s), untouched);

  BackendClient rc = client();
  rc.set_token(opened->token.str());
  const VaultSession vault{kName, server_.base_url(), opened->key_version,
                           opened->vault_key.duplicate()};
  // Five characters, refused for length. The call below reuses the same client, vault and
  // code-based token and succeeds, so a rejected password does not use up the recovery.
  EXPECT_EQ(account::complete_recovery(rc, s, vault, "short", device_of(s), KdfWork::Test)
                .error()
                .message(),
            "新密码太短了，至少 8 个字符");
  auto done = account::complete_recovery(rc, s, vault, kNewPassword, device_of(s), KdfWork::Test);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->rekeyed_records, 0u);
  EXPECT_EQ(done->recovery_code.str().size(), 47u);

  const auto account = server_.account(kName);
  EXPECT_EQ(account->key_version, 2);
  auto meta = meta_of(s);
  // First binding of this store: it never registered or logged in, so all of these values were
  // written by completing the recovery.
  EXPECT_EQ(meta["login_name"], kName);
  EXPECT_EQ(meta["account_id"], std::to_string(account->id));
  EXPECT_EQ(meta["key_version"], "2");
  EXPECT_EQ(meta["key_commit"], account->key_commit);
  EXPECT_EQ(meta["master_verifier"], verifier_for(kName, kNewPassword, session.vault_key()));
  EXPECT_TRUE(unlock(s, kNewPassword).ok());
  EXPECT_FALSE(unlock(s, kPassword).ok());
  // The first device still holds a binding for the old password, but the server answers and
  // refuses, so there is no offline fallback. With the new password it takes over version 2.
  EXPECT_FALSE(login_on(first, kPassword).ok());
  EXPECT_TRUE(login_on(first, kNewPassword).ok());
}

TEST_F(AccountFlow, RecoveryRefusalsDoNotSpendTheCode) {
  store::Store first = open_store();
  auto [session, code] = register_on(first);
  store::Store bobs = open_store();
  register_on(bobs, "bob");
  server_.clear_requests();

  // The first row uses a correct code on a device bound to bob, so the local binding alone is the
  // reason. The second uses the right device with text that is not a code.
  const struct {
    store::Store* store;
    std::string code;
    std::string error;
  } cases[] = {
      {&bobs, code,
       "这台设备上的库属于「bob」，不是「alice@example.com」。如果你确定要用「alice@example."
       "com」这个账号的库，请先导出备份，再清空本地数据。"},
      {&first, "TQ-not-a-code", "恢复码格式不正确"},
  };
  for (const auto& c : cases) {
    BackendClient cl = client();
    auto got = account::open_with_recovery(cl, *c.store, kName, c.code, device_of(*c.store),
                                           KdfWork::Test);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
  // A code that was never sent cannot have been used up; the opening below then confirms that it
  // still works.
  EXPECT_EQ(server_.request_count(), 0u);

  // The code still works on a device it may open.
  store::Store fresh = open_store();
  BackendClient cl = client();
  EXPECT_TRUE(
      account::open_with_recovery(cl, fresh, kName, code, device_of(fresh), KdfWork::Test).ok());
}

// The server keeps only what a zero-knowledge design allows: no request
// carries a password, the vault key or a recovery code in any form.
TEST_F(AccountFlow, NoSecretEverReachesTheServer) {
  // Goes through register, login, password change, new recovery code, and opening and completing a
  // recovery, so that the log scanned at the end has requests from each of these flows.
  store::Store s = open_store();
  auto [session, code] = register_on(s);
  store::Store other = open_store();
  auto logged = login_on(other, kPassword);
  ASSERT_TRUE(logged.ok());
  BackendClient c = client();
  auto changed = account::change_password(c, other, vault_of(*logged), kPassword, kNewPassword,
                                          device_of(other), KdfWork::Test);
  ASSERT_TRUE(changed.ok());
  VaultSession after = vault_of(*logged);
  after.key_version = 2;
  // The test never sets a token on this client; it continues with the state the password change
  // left in it. The version was raised to 2 by hand because the login's session still says 1.
  auto renewed = account::regenerate_recovery(c, access(other), after, KdfWork::Test);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message();
  store::Store third = open_store();
  BackendClient rc = client();
  auto opened = account::open_with_recovery(rc, third, kName, renewed->str(), device_of(third),
                                            KdfWork::Test);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  rc.set_token(opened->token.str());
  const VaultSession vault{kName, server_.base_url(), opened->key_version,
                           opened->vault_key.duplicate()};
  ASSERT_TRUE(account::complete_recovery(rc, third, vault, "third password!", device_of(third),
                                         KdfWork::Test)
                  .ok());

  std::vector<std::string> secrets = {kPassword, kNewPassword, "third password!",
                                      base64_of_key(session.vault_key())};
  // Adds each of the three codes in four forms: as shown, as the text keys are derived from, and
  // its bytes in base32 and base64. With three passwords and two forms of the vault key that makes
  // 17 strings to look for.
  for (const std::string& shown : {code, changed->recovery_code.str(), renewed->str()}) {
    auto parsed = crypto::recovery::parse_code(shown);
    ASSERT_TRUE(parsed.ok());
    secrets.push_back(shown);
    secrets.push_back(parsed->derivation_text());
    secrets.push_back(crypto::recovery::base32_encode(parsed->bytes()));
    secrets.push_back(crypto::kdf::base64_encode(parsed->bytes()));
  }
  std::string hex;
  for (std::uint8_t b : session.vault_key().bytes()) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first, then low: the byte 0xAF gives index 10 and then 15, so "af".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  secrets.push_back(hex);

  const auto log = server_.requests();
  // Guards the loops below, which would pass without checking anything if the log were empty.
  ASSERT_GT(log.size(), 10u);
  for (const test::LoggedRequest& r : log) {
    // Looks in both the body and the target, so a secret placed in the path or query is caught as
    // well.
    for (const std::string& secret : secrets) {
      // The failure message names the request, never the secret.
      EXPECT_EQ(r.body.find(secret), std::string::npos) << r.method << " " << r.path;
      EXPECT_EQ(r.target.find(secret), std::string::npos) << r.method << " " << r.path;
    }
  }
}

}  // namespace
}  // namespace tuq::client
