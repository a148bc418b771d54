// Account, device and sync commands against the in-process fake server,
// with fast password derivations.
#include "tuq/commands/account_commands.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tuq/store/clock.hpp"
#include "tuq/store/meta_keys.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Host;
using testing::kName;
using testing::kNormalizedName;
using testing::kPassword;
using testing::log_in;
using testing::register_account;
using testing::save_password;

// Successive passwords of one account, all different, so that a login with an earlier one can be
// shown to fail after a change.
constexpr const char* kNewPassword = "new staple 2024!";
constexpr const char* kThirdPassword = "third time lucky";

// Gives each test its own fake server and one device that may go online. The host is declared
// after the server and is therefore destroyed first, while the server it talks to still exists.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a server that did not start.
    ASSERT_TRUE(server_.running());
    host_ = testing::online_device(server_);
  }

  test::FakeServer server_;
  std::unique_ptr<Host> host_;
};

// One account's life from start to finish. The steps build on each other: the entry saved early is
// what later shows that a login, a password change and a recovery still reach the same vault, so
// the order matters.
TEST_F(AccountCommands, RegisterLockLoginSyncDevicesChangePasswordRecover) {
  Host& host = *host_;
  ordered_json s = register_account(host);
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(s["server_authenticated"], true);
  EXPECT_EQ(s["bound"], true);
  EXPECT_EQ(s["login_name"], kNormalizedName);

  const std::string uuid =
      host.ok("save_entry",
              {{"kind", "login"}, {"title", "Mail"}, {"fields", {{"password", "pw-1"}}}})["uuid"];
  ordered_json report = host.ok("sync_now");
  // A round reports its own failure as text inside the report, so a successful call alone proves
  // little; the error must be empty too.
  EXPECT_EQ(report["pushed"], 1);
  EXPECT_EQ(report["error"], "");
  EXPECT_EQ(host.ok("status")["pending"], 0);
  EXPECT_EQ(host.ok("list_entries")[0]["sync_state"], "synced");

  s = host.ok("lock");
  EXPECT_EQ(s["unlocked"], false);
  EXPECT_EQ(s["login_name"], kNormalizedName);
  // Locking a locked vault answers the status again and is no error.
  EXPECT_EQ(host.ok("lock")["unlocked"], false);

  EXPECT_FALSE(host.error("login", {{"loginName", kName}, {"password", "wrong"}}).empty());
  EXPECT_FALSE(host.ok("status")["unlocked"]);
  s = host.ok("login", {{"loginName", kName}, {"password", kPassword}});
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(s["server_authenticated"], true);
  // The first version the server gave the entry. A copy still waiting to be pushed would read 0.
  EXPECT_EQ(host.ok("get_entry", {{"uuid", uuid}})["version"], 1);

  // A second device of the account, then revoked from this one.
  server_.issue_token(kNormalizedName, "other-device");
  ordered_json devices = host.ok("devices");
  ASSERT_EQ(devices.size(), 2u);
  // Zero means that no other device was found, and the assertion after the loop stops the test
  // before a wrong id is revoked.
  std::int64_t other = 0;
  for (const auto& d : devices) {
    // Pins the number of members in a device row, so adding or dropping one has to be done here as
    // well.
    EXPECT_EQ(d.size(), 6u);
    if (!d["current"].get<bool>()) other = d["device_id"];
  }
  ASSERT_NE(other, 0);
  // A command with nothing to answer gives JSON null.
  EXPECT_EQ(host.ok("revoke_device", {{"device_id", other}}), nullptr);
  for (const auto& d : host.ok("devices")) {
    if (d["device_id"] == other) {
      EXPECT_EQ(d["revoked"], true);
    }
  }

  ordered_json changed =
      host.ok("change_password", {{"old_password", kPassword}, {"new_password", kNewPassword}});
  const std::string code = changed["recovery_code"];
  EXPECT_EQ(code.size(), 47u);
  // The change of password re-sealed no record.
  EXPECT_EQ(changed["rekeyed_records"], 0);
  s = host.ok("status");
  // The change leaves the person signed in, both to the vault and to the server.
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(s["server_authenticated"], true);
  // The code stays sealed in the vault, also across a lock, until the
  // person says they have it; then it is gone.
  EXPECT_EQ(s["recovery_code_waiting"], true);
  host.ok("lock");
  // While locked, the code cannot be read back: the command asks for an unlock before anything
  // else.
  EXPECT_EQ(host.error("waiting_recovery_code"), "还没有解锁");
  host.ok("login", {{"loginName", kName}, {"password", kNewPassword}});
  EXPECT_EQ(host.ok("waiting_recovery_code"), code);
  s = host.ok("acknowledge_recovery_code");
  EXPECT_EQ(s["recovery_code_waiting"], false);
  EXPECT_EQ(s["account_notice"], nullptr);
  EXPECT_EQ(host.ok("waiting_recovery_code"), nullptr);
  EXPECT_EQ(host.ok("sync_now")["error"], "");  // the new token works
  auto key_version = host.state().with_session([](client::Session& s) { return s.key_version(); });
  ASSERT_TRUE(key_version.ok());
  // The open session must carry the key version that the server now has for the account.
  EXPECT_EQ(*key_version, server_.account(kNormalizedName)->key_version);

  host.ok("lock");
  // The first password is refused after the change, so the login after a lock needs the new one.
  EXPECT_FALSE(host.error("login", {{"loginName", kName}, {"password", kPassword}}).empty());

  // The password is lost: open with the code from the change, set a new one.
  s = host.ok("open_vault_with_recovery", {{"login_name", kName}, {"recovery_code", code}});
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(host.ok("get_entry", {{"uuid", uuid}})["title"], "Mail");
  ordered_json completed = host.ok("complete_recovery", {{"new_password", kThirdPassword}});
  EXPECT_EQ(completed["recovery_code"].get<std::string>().size(), 47u);
  // Completing a recovery replaces the code that was used for it with a new one.
  EXPECT_NE(completed["recovery_code"], code);
  EXPECT_EQ(host.ok("status")["unlocked"], true);

  // A new code can also be made without touching the password: the login below still goes through
  // with the third one.
  const std::string fresh = host.ok("regenerate_recovery");
  EXPECT_TRUE(fresh.starts_with("TQ-"));
  EXPECT_EQ(fresh.size(), 47u);

  host.ok("lock");
  EXPECT_EQ(host.ok("login", {{"loginName", kName}, {"password", kThirdPassword}})["unlocked"],
            true);
}

// The device holds vault 1 of server 1, with an entry never synced. At
// server 2 the same login name holds another vault. Its recovery code opens
// that vault's key, which opens nothing here: the opening is refused, the
// local files stay as they were, and server 1's password still opens the
// vault, online and offline, with the unsynced entry in it.
TEST_F(AccountCommands, ARecoveryCodeOfAnotherVaultIsRefused) {
  Host& b = *host_;
  register_account(b);
  // An empty uuid makes a new entry. It is not synced here, so this device has the only copy and a
  // lost local file could not be made good by a pull.
  const std::string unsynced = save_password(b, "", "只在这台设备上", "only-here-1");
  // The account's keys in meta, but the server address, which the user moves.
  const auto account_meta = [&] {
    // The values are gathered by name into a map, so one comparison at the end covers a changed, a
    // removed and an added value alike.
    std::map<std::string, std::optional<std::string>> kept;
    b.with_store([&](store::Store& s) {
      for (const store::MetaKey& key : store::meta_key::kAll) {
        if (key.name == store::meta_key::kServerUrl.name) continue;
        kept[std::string(key.name)] = s.get_meta(key).value();
      }
    });
    return kept;
  };
  const auto meta_before = account_meta();
  // Guards the comparison further down: two snapshots without account keys would also be equal.
  ASSERT_TRUE(meta_before.at("master_verifier").has_value());

  // The second account uses the same login name with another password and its own recovery code,
  // so the name alone cannot tell the two vaults apart.
  test::FakeServer other_server;
  ASSERT_TRUE(other_server.running());
  auto c = testing::online_device(other_server);
  const std::string other_code = c->ok("generate_recovery_code");
  c->ok("register", {{"loginName", kName},
                     {"password", "another vault's password"},
                     {"recoveryCode", other_code}});

  b.ok("lock");
  b.ok("set_server_url", {{"url", other_server.base_url()}});
  b.state().set_online_allowed(true);
  // Server 2 knows this name under a different password, so the login with server 1's password has
  // to fail there.
  EXPECT_FALSE(b.error("login", {{"loginName", kName}, {"password", kPassword}}).empty());
  // The text has to say three things: that the code belongs to another vault, that the local one
  // was left alone, and that a backup comes before clearing it.
  EXPECT_EQ(
      b.error("open_vault_with_recovery", {{"login_name", kName}, {"recovery_code", other_code}}),
      "这个恢复码打开的是另一个密码库：它的密钥打不开这台设备上的条目。本地库原样没动。"
      "如果你确定要换用那个库，请先导出备份，再清空本地数据。");
  EXPECT_FALSE(b.ok("status")["unlocked"]);
  // The refused opening left no session, so there is no recovery to complete.
  EXPECT_FALSE(b.error("complete_recovery", {{"new_password", kNewPassword}}).empty());
  (void)b.call("sync_now");
  // Whatever the round answered, nothing from this vault may turn up in the other account.
  EXPECT_TRUE(other_server.records(kNormalizedName).empty());
  EXPECT_EQ(account_meta(), meta_before);

  // Server 1's password opens it offline, then online at server 1.
  b.state().set_online_allowed(false);
  // Offline first, so that the opening rests on the local files alone, with no help from server 1.
  EXPECT_EQ(b.ok("login", {{"loginName", kName}, {"password", kPassword}})["unlocked"], true);
  EXPECT_EQ(testing::password_of(b.ok("get_entry", {{"uuid", unsynced}})), "only-here-1");
  b.ok("lock");
  b.ok("set_server_url", {{"url", server_.base_url()}});
  b.state().set_online_allowed(true);
  EXPECT_EQ(b.ok("login", {{"loginName", kName}, {"password", kPassword}})["unlocked"], true);
  // The entry was still queued after the detour and now reaches the account it belongs to.
  EXPECT_EQ(b.ok("sync_now")["pushed"], 1);
  EXPECT_EQ(server_.records(kNormalizedName).size(), 1u);
}

// Goes through both halves of the permission: a device that has not logged in online yet can do
// nothing, while one that has can open its vault without sending a request.
TEST_F(AccountCommands, OfflineWhileThePermissionIsWithdrawn) {
  Host& host = *host_;
  host.state().set_online_allowed(false);
  // Offline login needs what an earlier online login left on the device, and this one has none.
  EXPECT_EQ(host.error("login", {{"loginName", kName}, {"password", kPassword}}),
            "这台设备还没有完成过联网登录，首次登录需要连接网络");
  EXPECT_EQ(host.ok("status")["unlocked"], false);
  for (const char* name :
       {"register", "devices", "revoke_device", "sync_now", "open_vault_with_recovery"}) {
    // One set of arguments serves the five commands, with the login name and the recovery code in
    // both spellings they use. The equal text shows that the refusal comes from the permission and
    // not from an argument.
    EXPECT_EQ(host.error(name, {{"loginName", kName},
                                {"password", kPassword},
                                {"recoveryCode", "TQ"},
                                {"device_id", 1},
                                {"login_name", kName},
                                {"recovery_code", "TQ"}}),
              "当前版本策略尚未确认，联网功能暂时不可用")
        << name;
  }
  // The commands must be stopped before the network, not merely answer an error afterwards.
  EXPECT_EQ(server_.request_count(), 0u);

  host.state().set_online_allowed(true);
  register_account(host);
  host.ok("lock");
  host.state().set_online_allowed(false);
  // Registering has sent requests of its own, so the count is compared with this mark and not with
  // zero.
  const std::size_t sent = server_.request_count();
  ordered_json s = host.ok("login", {{"loginName", kName}, {"password", kPassword}});
  EXPECT_EQ(s["unlocked"], true);
  // The vault is open but the server has not confirmed the session: the two flags are independent.
  EXPECT_EQ(s["server_authenticated"], false);
  EXPECT_EQ(server_.request_count(), sent);
}

// The passwords here are nonsense on purpose. The missing session has to be noticed first, before
// a password is checked or a request goes out.
TEST_F(AccountCommands, SecretChangesNeedASession) {
  Host& host = *host_;
  EXPECT_EQ(host.error("change_password", {{"old_password", "a"}, {"new_password", "b"}}),
            "还没有解锁");
  EXPECT_EQ(host.error("complete_recovery", {{"new_password", "b"}}), "还没有解锁");
  EXPECT_EQ(host.error("regenerate_recovery"), "还没有解锁");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountCommands, ServerErrorsReachThePageWithTheirText) {
  Host& host = *host_;
  register_account(host);
  // The scripted answer carries a code and a message. Both must appear in the text, next to the
  // status number.
  server_.script("GET /v1/devices",
                 {.status = 500, .body = R"({"error":"boom","message":"坏了"})"});
  EXPECT_EQ(host.error("devices"), "服务器返回 500（boom）：坏了");
}

TEST_F(AccountCommands, RememberedLoginRoundTrip) {
  Host& host = *host_;
  register_account(host);
  host.ok("lock");
  // Nothing remembered is null, not an error, so a page can ask without handling a failure.
  EXPECT_EQ(host.ok("remembered_login"), nullptr);
  ordered_json saved =
      host.ok("remember_password", {{"loginName", kName}, {"password", kPassword}});
  // The name comes back as it was given to the command.
  EXPECT_EQ(saved["login_name"], kName);
  EXPECT_EQ(saved.size(), 2u);  // never the password
  EXPECT_EQ(host.ok("remembered_login"), saved);
  EXPECT_EQ(host.ok("login_with_remembered")["unlocked"], true);
  EXPECT_EQ(host.ok("remembered_login"), saved);  // the file stays after a success
  // True when there was something to delete; the second call finds nothing and answers false,
  // again without an error.
  EXPECT_EQ(host.ok("forget_password"), true);
  EXPECT_EQ(host.ok("forget_password"), false);
  EXPECT_EQ(host.error("login_with_remembered"), "这台机器上没有记住密码 —— 请直接输密码登录");
}

// A remembered password that the login refuses must not be tried again at the next start, so the
// failed attempt deletes it and says so.
TEST_F(AccountCommands, AStaleRememberedPasswordIsTriedOnceAndDeleted) {
  Host& host = *host_;
  register_account(host);
  host.ok("lock");
  host.ok("remember_password", {{"loginName", kName}, {"password", "not the password"}});
  const std::string message = host.error("login_with_remembered");
  // The login's own error stands between the parentheses, so just the fixed text before and after
  // it is compared.
  EXPECT_TRUE(message.starts_with("用记住的密码登录失败（")) << message;
  EXPECT_TRUE(message.ends_with("）—— 这台机器上记住的那一份已经删掉了，请手动输一次密码"));
  EXPECT_EQ(host.ok("remembered_login"), nullptr);
  // The second attempt fails for another reason than the first: there is nothing left to try.
  EXPECT_EQ(host.error("login_with_remembered"), "这台机器上没有记住密码 —— 请直接输密码登录");
}

// The counterpart of the test above. Here the failure says nothing about the password, so it must
// not cost the person what they had remembered.
TEST_F(AccountCommands, AFailureBeforeTheLoginFlowKeepsTheRememberedFile) {
  Host& host = *host_;
  host.ok("remember_password", {{"loginName", kName}, {"password", kPassword}});
  host.state().store_mutex().poison();  // the store lock cannot be taken
  EXPECT_EQ(host.error("login_with_remembered"), "内部状态锁坏了");
  EXPECT_NE(host.ok("remembered_login"), nullptr);
  // The error arose before the server was asked, which is why the password counts as untested.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AccountCommands, RememberingRefusesWhatItCannotKeep) {
  Host& host = *host_;
  // A blank name is refused. The reason follows the fixed beginning, and nothing may have been
  // written by then.
  EXPECT_TRUE(host.error("remember_password", {{"loginName", "  "}, {"password", "x"}})
                  .starts_with("记不住这次登录："));
  EXPECT_EQ(host.ok("remembered_login"), nullptr);
}

// A listing keeps what it opened; an edit that another device pushed and a
// round pulled shows in the next one, and so does the status's count.
TEST_F(AccountCommands, APulledEditShowsInTheNextListing) {
  Host& a = *host_;
  register_account(a);
  const std::string uuid = a.ok("save_entry", {{"kind", "login"}, {"title", "Before"}})["uuid"];
  a.ok("sync_now");

  Host b(server_.base_url());
  b.state().set_online_allowed(true);
  log_in(b);
  EXPECT_EQ(b.ok("sync_now")["pulled"], 1);
  // This listing is what fills the cache on the second device. Without it the later one would have
  // nothing outdated to show and the test would prove nothing.
  ASSERT_EQ(b.ok("list_entries")[0]["title"], "Before");
  EXPECT_EQ(b.ok("status")["entries"], 1);

  a.ok("save_entry", {{"uuid", uuid}, {"kind", "login"}, {"title", "After"}});
  a.ok("set_entry_favorite", {{"uuid", uuid}, {"favorite", true}});
  a.ok("save_entry", {{"kind", "login"}, {"title", "Second"}});
  a.ok("sync_now");
  // Three commands but two entries: the edit and the favourite mark fell on the same entry before
  // the round and travel as one change.
  EXPECT_EQ(b.ok("sync_now")["pulled"], 2);
  ordered_json rows = b.ok("list_entries");
  ASSERT_EQ(rows.size(), 2u);
  // The order of the rows is not what is tested, so the edited one is picked by its uuid.
  ordered_json edited = rows[0]["uuid"] == uuid ? rows[0] : rows[1];
  EXPECT_EQ(edited["title"], "After");
  EXPECT_EQ(edited["favorite"], true);
  EXPECT_EQ(b.ok("status")["entries"], 2);

  a.ok("delete_entry", {{"uuid", uuid}});
  a.ok("sync_now");
  // A deletion is pulled like any other change and counts as one, yet the entry leaves both the
  // list and the count.
  EXPECT_EQ(b.ok("sync_now")["pulled"], 1);
  ASSERT_EQ(b.ok("list_entries").size(), 1u);
  EXPECT_EQ(b.ok("status")["entries"], 1);
}

// Two devices of one account editing the same entry.
TEST_F(AccountCommands, ConflictsListWhileLockedAndResolveBackToTheirTitle) {
  Host& a = *host_;
  register_account(a);
  const std::string uuid =
      a.ok("save_entry", {{"kind", "login"}, {"title", "Shared"}, {"notes", "v1"}})["uuid"];
  a.ok("sync_now");

  Host b(server_.base_url());
  b.state().set_online_allowed(true);
  log_in(b);
  EXPECT_EQ(b.ok("sync_now")["pulled"], 1);
  ASSERT_EQ(b.ok("list_entries").size(), 1u);

  // The first device pushes version 2 while the second still edits on top of version 1, so the
  // second one's push cannot be accepted and is filed as a conflict.
  a.ok("save_entry", {{"uuid", uuid}, {"kind", "login"}, {"title", "Shared"}, {"notes", "a"}});
  a.ok("sync_now");
  b.ok("save_entry", {{"uuid", uuid}, {"kind", "login"}, {"title", "Shared"}, {"notes", "b"}});
  EXPECT_EQ(b.ok("sync_now")["conflicts"], 1);

  b.ok("lock");
  ordered_json conflicts = b.ok("conflicts");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["uuid"], uuid);
  EXPECT_EQ(conflicts[0]["title"], "shared");  // the search text's first line
  EXPECT_EQ(conflicts[0]["server_version"], 2);
  EXPECT_EQ(conflicts[0]["server_deleted"], false);
  // Listing works while locked, but resolving needs the vault key, so it waits for the unlock.
  EXPECT_EQ(b.error("resolve_conflict", {{"uuid", uuid}, {"use_local", true}}), "还没有解锁");

  log_in(b);
  // An unknown uuid is an error and must leave the real conflict in place for the next line.
  EXPECT_FALSE(b.error("resolve_conflict", {{"uuid", "no-such"}, {"use_local", true}}).empty());
  EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", true}}), nullptr);
  EXPECT_EQ(b.ok("conflicts"), ordered_json::array());
  ordered_json rows = b.ok("list_entries");
  ASSERT_EQ(rows.size(), 1u);
  // Once unlocked, the title comes from the opened payload and has its capital back.
  EXPECT_EQ(rows[0]["title"], "Shared");
  // Keeping the local copy makes it a change to push, not a synced entry.
  EXPECT_EQ(rows[0]["sync_state"], "dirty");
  EXPECT_EQ(b.ok("get_entry", {{"uuid", uuid}})["notes"], "b");
  EXPECT_EQ(b.ok("sync_now")["pushed"], 1);
  // Resolving rebuilt the entry's search text itself, so a full rebuild finds nothing left to fill
  // in.
  EXPECT_EQ(b.ok("rebuild_indexes"), 0);
}

// Both devices change the same password offline; whichever side the user
// keeps, the other side's password stays in the kept entry's history on
// every device, with the time of the resolution, and neither history loses
// an entry.
TEST_F(AccountCommands, ResolvingAConflictLosesNoPassword) {
  Host& a = *host_;
  register_account(a);
  // Two entries, so that one conflict can be settled in favour of each side within the same run.
  const std::string mine_kept = save_password(a, "", "Kept Mine", "p0");
  const std::string theirs_kept = save_password(a, "", "Kept Theirs", "q0");
  a.ok("sync_now");

  Host b(server_.base_url());
  b.state().set_online_allowed(true);
  log_in(b);
  ASSERT_EQ(b.ok("sync_now")["pulled"], 2);

  save_password(a, mine_kept, "Kept Mine", "a-1");
  save_password(a, theirs_kept, "Kept Theirs", "a-2");
  ASSERT_EQ(a.ok("sync_now")["pushed"], 2);
  save_password(b, mine_kept, "Kept Mine", "b-1");
  save_password(b, theirs_kept, "Kept Theirs", "b-2");
  ASSERT_EQ(b.ok("sync_now")["conflicts"], 2);

  // Taken on both sides of the two calls: the time stamped on the dropped password has to lie
  // between them.
  const std::int64_t before = store::sync::now();
  EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", mine_kept}, {"use_local", true}}), nullptr);
  EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", theirs_kept}, {"use_local", false}}), nullptr);
  const std::int64_t after = store::sync::now();

  struct Expected {
    // A reference to a uuid declared above, which outlives the table.
    const std::string& uuid;
    const char* password;
    const char* dropped;  // the other side's password, now first in the history
    const char* older;    // the password both sides replaced
  };
  // For the first entry, "p0" became "a-1" on one device and "b-1" on the other. Keeping the local
  // side leaves "b-1" as the password, with "a-1" first in the history and "p0" behind it.
  const Expected expected[] = {{mine_kept, "b-1", "a-1", "p0"}, {theirs_kept, "a-2", "b-2", "q0"}};
  const auto check = [&](Host& h, const char* device) {
    for (const Expected& e : expected) {
      // The same checks run for two devices and two entries, so a failure has to name which pair
      // it came from.
      SCOPED_TRACE(std::string(device) + " " + e.uuid);
      const ordered_json detail = h.ok("get_entry", {{"uuid", e.uuid}});
      EXPECT_EQ(testing::password_of(detail), e.password);
      const ordered_json& history = detail["password_history"];
      // Exactly two: a third would mean that the replaced password, which both sides had recorded,
      // was filed twice.
      ASSERT_EQ(history.size(), 2u) << history.dump();
      EXPECT_EQ(history[0]["field_key"], "password");
      EXPECT_EQ(history[0]["value"], e.dropped);
      EXPECT_GE(history[0]["changed_at"].get<std::int64_t>(), before);
      EXPECT_LE(history[0]["changed_at"].get<std::int64_t>(), after);
      EXPECT_EQ(history[1]["value"], e.older);
    }
  };
  // Checked here before the round, and on the other device after it, so a history lost on the way
  // would show up on the second check.
  check(b, "B");
  for (const auto& row : b.ok("list_entries"))
    EXPECT_EQ(row["sync_state"], "dirty");

  // The resolved copies have to go through without raising the same conflict again; this includes
  // the entry where the other side was kept, since its history has grown.
  ordered_json pushed = b.ok("sync_now");
  EXPECT_EQ(pushed["error"], "");
  EXPECT_EQ(pushed["pushed"], 2);
  EXPECT_EQ(pushed["conflicts"], 0);
  EXPECT_EQ(a.ok("sync_now")["pulled"], 2);
  check(a, "A");
}

// Search texts a rebuild still owed when the vault was locked are filled in
// at the next unlock, offline, with no round to run.
TEST_F(AccountCommands, SearchTextsStillOwedAreFilledInAtTheNextUnlock) {
  Host& host = *host_;
  register_account(host);
  for (const char* title : {"Alpha", "Bravo", "Charlie"})
    host.ok("save_entry", {{"kind", "login"}, {"title", title}});
  ASSERT_EQ(host.ok("sync_now")["pushed"], 3);
  host.ok("lock");
  // Emptying the texts directly in the store gives the state that an interrupted rebuild leaves
  // behind.
  host.with_store([](store::Store& s) {
    auto listed = s.list_records(std::nullopt, std::nullopt, true);
    ASSERT_TRUE(listed.ok());
    for (const auto& r : *listed)
      ASSERT_TRUE(s.set_search_text(r.record_uuid, "").ok());
  });

  host.state().set_online_allowed(false);
  host.ok("login", {{"loginName", kName}, {"password", kPassword}});
  // A keyword is matched against the search text, so the entry can be found only if the login has
  // filled it in. The keyword is in lower case, the title is not.
  EXPECT_EQ(host.ok("list_entries", {{"keyword", "bravo"}}).size(), 1u);
  EXPECT_EQ(host.ok("rebuild_indexes"), 0);
}

TEST_F(AccountCommands, AConflictWithoutASyncedRecordIsTitledByItsUuid) {
  Host& host = *host_;
  // Filed straight into the store with bytes that are no sealed payload, and without an account.
  // There is no title to open and no record whose search text could be used, which leaves the
  // uuid.
  host.with_store([](store::Store& s) {
    const store::Blob blob{1, 2, 3};
    ASSERT_TRUE(s.mark_conflict("33333333-3333-4333-8333-333333333333", blob, "login", blob,
                                "login", 4, 5, true)
                    .ok());
  });
  ordered_json conflicts = host.ok("conflicts");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["title"], "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(conflicts[0]["server_deleted"], true);
  EXPECT_EQ(host.ok("status")["conflicts"], 1);
}

// ---- a failure after the vault opened ----

// Breaks the root page of every table and index that holds entries, leaving
// the meta table whole: the account flows still open the vault, and the
// first count of entries after them reads "database disk image is malformed".
void damage_entry_pages(const std::filesystem::path& db) {
  // Root pages are looked up in the schema, because their numbers depend on the order in which the
  // tables and indexes were created.
  std::vector<std::int64_t> roots;
  std::int64_t page_size = 0;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // An assertion inside this lambda leaves the lambda only, so the results are checked again
  // before the file is written.
  const auto each_row = [raw](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      row(stmt);
    sqlite3_finalize(stmt);
  };
  // An index carries the name of its table in tbl_name, so one condition finds both. Page 1 is
  // left out because it holds the file header and the schema, and without it the database would
  // not open at all.
  each_row(
      "SELECT rootpage FROM sqlite_master WHERE tbl_name IN ('records', 'outbox', 'conflicts') "
      "AND rootpage > 1",
      [&](sqlite3_stmt* s) { roots.push_back(sqlite3_column_int64(s, 0)); });
  each_row("PRAGMA page_size", [&](sqlite3_stmt* s) { page_size = sqlite3_column_int64(s, 0); });
  // Closed before the file is changed underneath it.
  sqlite3_close(raw);
  // With no page found, the file would stay whole and the tests using it would fail for a
  // misleading reason.
  ASSERT_FALSE(roots.empty());
  ASSERT_GT(page_size, 0);
  std::fstream file(db, std::ios::binary | std::ios::in | std::ios::out);
  for (std::int64_t root : roots) {
    // Pages are numbered from 1: with pages of 4096 bytes, page 3 begins at byte 8192.
    file.seekp((root - 1) * page_size);
    file.put('\0');  // no b-tree page has type 0
  }
  ASSERT_TRUE(file.good());
}

struct OpenAfterDamage {
  // Becomes part of the test's name, so letters, digits and underscores only. The value "register"
  // also decides how the file is prepared.
  const char* name;
  bool online;
  // Opens the vault on a damaged file and answers the command's error.
  std::function<std::string(Host& host, const std::string& recovery_code)> open;
};

class OpenAfterDamageTest : public AccountCommands,
                            public ::testing::WithParamInterface<OpenAfterDamage> {};

// A command that opened the vault and then failed answers the error and
// leaves no session: the entries stay shut and the poller has no token.
TEST_P(OpenAfterDamageTest, AnErrorLeavesNoSessionBehind) {
  const OpenAfterDamage& c = GetParam();
  const std::filesystem::path db = host_->data_dir().parent_path() / "vault.db";
  std::string code;
  std::string uuid;
  {
    // The block closes this host before the file is damaged, and the vault is then opened by a new
    // one that has nothing in memory.
    Host before(server_.base_url(), db);
    // Registering needs a vault without an account, so in that case the host merely creates the
    // file, and the code and the uuid stay empty.
    if (std::string(c.name) != "register") {
      before.state().set_online_allowed(true);
      code = before.ok("generate_recovery_code");
      before.ok("register",
                {{"loginName", kName}, {"password", kPassword}, {"recoveryCode", code}});
      uuid = before.ok("save_entry", {{"kind", "login"}, {"title", "Mail"}})["uuid"];
      before.ok("lock");
    }
  }
  damage_entry_pages(db);

  Host host(server_.base_url(), db);
  host.state().set_online_allowed(c.online);
  const std::string message = c.open(host, code);
  // The five ways in must give the same text: what failed is the reading of the entries after the
  // opening, not the opening itself.
  EXPECT_EQ(
      message,
      "本地库出错：本地库文件已经损坏。请先别再改动，从备份恢复 tuq.db；已经同步到服务器的条目，"
      "重新登录后还能取回（database disk image is malformed）");
  EXPECT_FALSE(host.state().is_unlocked());
  // Checked apart from the vault, since a token left behind would let background rounds go on
  // while the page shows an error.
  EXPECT_FALSE(host.state().is_server_authenticated());
  if (!uuid.empty()) EXPECT_EQ(host.error("get_entry", {{"uuid", uuid}}), "还没有解锁");
}

INSTANTIATE_TEST_SUITE_P(
    Opening, OpenAfterDamageTest,
    ::testing::Values(
        OpenAfterDamage{"login", true,
                        [](Host& h, const std::string&) {
                          return h.error("login", {{"loginName", kName}, {"password", kPassword}});
                        }},
        OpenAfterDamage{"unlock_offline", false,
                        [](Host& h, const std::string&) {
                          // The same command as in the case before; withdrawn permission is what
                          // sends it down the offline path.
                          return h.error("login", {{"loginName", kName}, {"password", kPassword}});
                        }},
        OpenAfterDamage{
            "remembered", true,
            [](Host& h, const std::string&) {
              // Remembering still works on the damaged file, so the error comes from the login
              // that follows.
              h.ok("remember_password", {{"loginName", kName}, {"password", kPassword}});
              return h.error("login_with_remembered");
            }},
        OpenAfterDamage{"recovery", true,
                        [](Host& h, const std::string& code) {
                          return h.error("open_vault_with_recovery",
                                         {{"login_name", kName}, {"recovery_code", code}});
                        }},
        OpenAfterDamage{"register", true,
                        [](Host& h, const std::string&) {
                          const std::string fresh = h.ok("generate_recovery_code");
                          return h.error("register", {{"loginName", kName},
                                                      {"password", kPassword},
                                                      {"recoveryCode", fresh}});
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuq::commands
