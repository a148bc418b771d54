/*
 * Runs single synchronisation rounds and checks what each leaves in its report, the local store
 * and the poll clock. The first tests hand `sync::sync_once` a backend made of scripted callbacks
 * and a locked in-memory store; the later ones go through an `AppState` and a fake HTTP server,
 * where a second device supplies the changes to pull. Between them the rebuild of search texts is
 * called directly on a store. Store guards are confined to inner scopes before a round starts,
 * because the round takes the same lock itself.
 */
#include "tuq/client/sync_round.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_fixture.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/poll.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::client {
namespace {

namespace ss = store::sync;
using fixture::entry;
using fixture::uuid_n;

// A server client whose three sync answers are scripted; the account calls
// are never made by a round.
class ScriptedBackend final : public Backend {
 public:
  // A test fills in only the answers its round should ask for. Calling an empty `std::function`
  // throws `std::bad_function_call`, so a round that pulls or pushes when it should not fails the
  // test.
  std::function<Result<ss::StateResponse, ss::SyncError>()> on_state;
  std::function<Result<ss::PullResponse, ss::SyncError>(std::int64_t)> on_pull;
  std::function<Result<ss::PushResponse, ss::SyncError>(std::vector<ss::RecordChange>)> on_push;

  const std::string& base_url() const override { return url_; }
  // The token is dropped, and `token()` answers with none: the scripted answers do not depend on a
  // sign-in.
  void set_token(std::optional<std::string_view>) override {}
  std::optional<std::string_view> token() const override { return std::nullopt; }
  HttpResult<AuthResponse> register_account(const RegisterRequest&, const DeviceInfo&) override {
    return unused<AuthResponse>();
  }
  HttpResult<AuthResponse> login(std::string_view, std::string_view, const DeviceInfo&) override {
    return unused<AuthResponse>();
  }
  HttpResult<std::string> recovery_salt(std::optional<std::string_view>) override {
    return unused<std::string>();
  }
  HttpResult<std::int64_t> put_recovery(std::string_view, std::string_view,
                                        std::string_view) override {
    return unused<std::int64_t>();
  }
  HttpResult<RecoveryRedemption> redeem_recovery(std::string_view, std::string_view,
                                                 const DeviceInfo&) override {
    return unused<RecoveryRedemption>();
  }
  HttpResult<void> change_auth(const ChangeAuthRequest&) override { return unused<void>(); }
  HttpResult<void> complete_recovery(const CompleteRecoveryRequest&) override {
    return unused<void>();
  }
  HttpResult<std::vector<DeviceView>> devices() override {
    return unused<std::vector<DeviceView>>();
  }
  HttpResult<void> revoke_device(std::int64_t) override { return unused<void>(); }
  // The second argument is ignored; a script gets just the position to pull from and answers with
  // its whole page.
  Result<ss::PullResponse, ss::SyncError> pull(std::int64_t since, std::uint32_t) override {
    return on_pull(since);
  }
  // The changes are handed on to the script so that its answer can name the uuid the round really
  // sent.
  Result<ss::PushResponse, ss::SyncError> push(std::vector<ss::RecordChange> changes) override {
    return on_push(std::move(changes));
  }
  Result<ss::StateResponse, ss::SyncError> state() override { return on_state(); }

 private:
  // A template, since the account calls differ in their result type, `void` included; the one
  // error value converts to each of them.
  template <class T>
  static HttpResult<T> unused() {
    // `ADD_FAILURE` marks the test as failed but does not leave the function, so an error still
    // has to be returned to the caller.
    ADD_FAILURE() << "a round makes no account call";
    return fail(HttpError::transport("unused"));
  }
  std::string url_ = "https://scripted.test";
};

// `EXPECT_TRUE` rather than `ASSERT_TRUE`: the latter returns without a value and so compiles only
// in functions returning void.
Poisonable<store::Store> open_store() {
  auto s = store::Store::open_in_memory();
  EXPECT_TRUE(s.ok());
  return Poisonable<store::Store>(std::move(s).value());
}

// The vault key of the scripted rounds: what they pull is sealed under it.
const crypto::VaultKey& round_key() {
  // Generated once per process. `server_record` seals with it and the rounds open with it; a new
  // key on each call would make every pulled record unreadable.
  static const crypto::VaultKey key = crypto::VaultKey::generate();
  return key;
}

// A live record that the round can really open: the payload is a sealed entry titled with its own
// uuid. `seq` is its place in the server's order, which the pull answer's closing position has to
// match.
ss::ServerRecord server_record(const std::string& uuid, std::int64_t seq) {
  ss::ServerRecord r;
  r.record_uuid = uuid;
  r.kind = "login";
  r.payload = ss::encode_base64(
      tuq::entry::record::seal_payload(round_key(), fixture::entry(uuid, uuid)).value());
  r.version = 1;
  r.updated_at = 1000;
  r.server_seq = seq;
  return r;
}

TEST(SyncRound, MapsEveryEngineResult) {
  // Differs from the uuids the pull case delivers (1 and 2) and from the conflict filed beforehand
  // (99), so the counts cannot merge.
  const std::string queued = uuid_n(7);
  const struct {
    const char* name;
    // Called on a new backend for each case; what it leaves unset must not be called.
    std::function<void(ScriptedBackend&)> script;
    bool queue_change;
    PollOutcome outcome;
    std::string error;
    std::uint64_t pulled, pushed;
    std::int64_t cursor;
    bool noop;
    std::uint64_t conflicts;  // open conflicts after the round, one filed earlier included
  } cases[] = {
      {"nothing changed",
       [](ScriptedBackend& b) { b.on_state = [] {
                                  // Sequence 0 equals the empty store's cursor and nothing is
                                  // queued, so the round ends here; `on_pull` and `on_push` stay
                                  // unset.
                                  return ss::StateResponse{0, 5, 0};
                                }; }, false,
       PollOutcome::Noop, "", 0, 0, 0, true, 1},
      {"pulled",
       [](ScriptedBackend& b) {
         // The server is at 2 and the store at 0, so the round pulls. Both records open under
         // `round_key()`, which gives `pulled` 2 and moves the cursor to 2.
         b.on_state = [] { return ss::StateResponse{2, 5, 2}; };
         b.on_pull = [](std::int64_t) {
           return ss::PullResponse{
               {server_record(uuid_n(1), 1), server_record(uuid_n(2), 2)}, false, 2, 2};
         };
       },
       false, PollOutcome::Synced, "", 2, 0, 2, false, 1},
      {"pushed",
       [&](ScriptedBackend& b) {
         b.on_state = [] { return ss::StateResponse{0, 5, 0}; };
         // An empty page is scripted too, so that a round with a queued change may pull before it
         // pushes.
         b.on_pull = [](std::int64_t) { return ss::PullResponse{{}, false, 0, 0}; };
         b.on_push = [](std::vector<ss::RecordChange> changes) {
           // Accepts the one queued change at version 1. The answer's closing 1 does not move the
           // cursor: the expected value is still 0, as nothing was pulled. `at(0)` throws if the
           // push came empty.
           return ss::PushResponse{{{changes.at(0).record_uuid, 1}}, {}, 1};
         };
       },
       true, PollOutcome::Synced, "", 0, 1, 0, false, 1},
      {"conflict filed and passed",
       [&](ScriptedBackend& b) {
         b.on_state = [] { return ss::StateResponse{0, 5, 0}; };
         b.on_pull = [](std::int64_t) { return ss::PullResponse{{}, false, 0, 0}; };
         b.on_push =
             [](std::vector<ss::RecordChange> changes) -> Result<ss::PushResponse, ss::SyncError> {
           // The server refuses the queued change. The round files it and ends without an error
           // text, so the open conflicts go from 1 to 2 while `pushed` stays 0.
           return fail(ss::SyncError::conflict({{{changes.at(0).record_uuid, std::nullopt}}, 3}));
         };
       },
       true, PollOutcome::Conflict, "", 0, 0, 0, false, 2},
      {"unauthorized",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           // The text shown is a fixed sentence, as this error carries no detail of its own.
           return fail(ss::SyncError::unauthorized());
         };
       },
       false, PollOutcome::Unauthorized,
       "登录状态已失效，请重新登录（这台设备的令牌已经过期或被踢了）", 0, 0, 0, false, 1},
      {"conflict error",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           // The same outcome as the filed conflict, but raised by the state call: no record is
           // named, so nothing is filed, the count stays 1 and an error text is set.
           return fail(ss::SyncError::conflict({}));
         };
       },
       false, PollOutcome::Conflict, "有冲突要处理：到设置页里选保留哪一份", 0, 0, 0, false, 1},
      {"retryable",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           // The error's own detail is kept behind a prefix saying that the round will be retried.
           return fail(ss::SyncError::retryable("服务端错误 503：busy"));
         };
       },
       false, PollOutcome::Retryable, "暂时同步不了，稍后会自动重试：服务端错误 503：busy", 0, 0, 0,
       false, 1},
      {"fatal",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           return fail(ss::SyncError::fatal("未预期的状态码 426（upgrade_required）：必须更新"));
         };
       },
       false, PollOutcome::Fatal, "同步无法继续：未预期的状态码 426（upgrade_required）：必须更新",
       0, 0, 0, false, 1},
      {"store",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           // A store error that comes up through the engine lands in the report as a fatal
           // outcome; the call itself still succeeds.
           return fail(ss::SyncError::store(store::StoreError::sqlite("disk I/O error")));
         };
       },
       false, PollOutcome::Fatal, "本地库出错：disk I/O error", 0, 0, 0, false, 1},
      {"store, a text without the prefix",
       [](ScriptedBackend& b) {
         b.on_state = []() -> Result<ss::StateResponse, ss::SyncError> {
           // This error's own message has no prefix, while an SQLite one already has it. The two
           // cases together show that the report carries the prefix exactly once.
           return fail(ss::SyncError::store(store::StoreError::poisoned()));
         };
       },
       false, PollOutcome::Fatal, "本地库出错：本地库的内部锁坏了（有线程在持锁时 panic）", 0, 0, 0,
       false, 1},
  };
  // Each case gets a new store, so cursors, queued changes and conflicts do not carry over.
  for (const auto& c : cases) {
    auto db = open_store();
    {
      auto guard = db.lock();
      ASSERT_TRUE(guard.ok());
      // An older conflict: the report counts every open one.
      ASSERT_TRUE((*guard)->mark_conflict(uuid_n(99), {}, "login", {}, "login", 1, 1, false).ok());
      if (c.queue_change) {
        store::RecordPatch patch;
        patch.record_uuid = queued;
        patch.kind = "login";
        // Not a sealed entry. The two cases that queue it expect a push and a filed conflict, so
        // the round must send the bytes without opening them.
        patch.payload_blob = {9, 9, 9};
        ASSERT_TRUE((*guard)->stage_change(patch).ok());
      }
    }
    ScriptedBackend backend;
    c.script(backend);
    // Taken from the store's clock, as `report->at` is. The bounds are inclusive because the whole
    // round can pass within one tick.
    const std::int64_t before = store::sync::now();
    auto report = sync::sync_once(backend, db, &round_key());
    // Holds for the failing cases too: a failed exchange is described inside the report, not by a
    // failed result.
    ASSERT_TRUE(report.ok()) << c.name;
    EXPECT_EQ(report->outcome, c.outcome) << c.name;
    EXPECT_EQ(report->error, c.error) << c.name;
    EXPECT_EQ(report->pulled, c.pulled) << c.name;
    EXPECT_EQ(report->pushed, c.pushed) << c.name;
    EXPECT_EQ(report->cursor, c.cursor) << c.name;
    EXPECT_EQ(report->noop, c.noop) << c.name;
    EXPECT_EQ(report->conflicts, c.conflicts) << c.name;
    EXPECT_GE(report->at, before) << c.name;
    EXPECT_LE(report->at, store::sync::now()) << c.name;
  }
}

TEST(SyncRoundPoison, PoisonedStoreLockFailsTheRound) {
  auto db = open_store();
  db.poison();
  ScriptedBackend backend;
  // Answers with nothing new, so the failure can come only from the lock.
  backend.on_state = [] { return ss::StateResponse{0, 0, 0}; };
  auto report = sync::sync_once(backend, db, &round_key());
  // Without the store no report can be made, so the result itself fails, unlike the scripted store
  // errors, and its message comes without the prefix.
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message(), "本地库的内部锁坏了（有线程在持锁时 panic）");
}

TEST(SyncReport, JsonAndSummary) {
  SyncReport r;
  r.cursor = 4;
  r.noop = true;
  r.at = 1700000000000;
  // Comparing the dump checks the key order as well. The keys are not alphabetical, which is how a
  // plain `nlohmann::json` object would print them.
  EXPECT_EQ(r.to_json().dump(),
            R"({"pulled":0,"pushed":0,"conflicts":0,"noop":true,"cursor":4,"error":"",)"
            R"("at":1700000000000,"outcome":"noop","brought_back":0})");
  // With `noop` set the counts are left out; once it is cleared, 3 pulled and 1 pushed appear in
  // the sentence.
  EXPECT_EQ(r.summary(), "没有变化");
  r.noop = false;
  r.pulled = 3;
  r.pushed = 1;
  r.outcome = PollOutcome::Synced;
  EXPECT_EQ(r.summary(), "拉取 3 条，推送 1 条");
  // A round that was refused before it began: `at` stays 0 and the outcome reads "noop" although
  // the `noop` flag is false. The summary is the error text itself.
  const SyncReport failed = SyncReport::not_started("当前版本策略尚未确认，联网功能暂时不可用");
  EXPECT_EQ(failed.summary(), "当前版本策略尚未确认，联网功能暂时不可用");
  EXPECT_EQ(failed.to_json().dump(),
            R"({"pulled":0,"pushed":0,"conflicts":0,"noop":false,"cursor":0,)"
            R"("error":"当前版本策略尚未确认，联网功能暂时不可用","at":0,"outcome":"noop",)"
            R"("brought_back":0})");
}

TEST(SyncRound, RebuildFillsMissingSearchTexts) {
  auto opened = store::Store::open_in_memory();
  ASSERT_TRUE(opened.ok());
  store::Store db = std::move(opened).value();
  const crypto::VaultKey key = crypto::VaultKey::generate();

  const auto a = entry(uuid_n(1), "Alpha");
  const auto b = entry(uuid_n(2), "Bravo");
  const auto c = entry(uuid_n(3), "Charlie");
  for (const auto* e : {&a, &b}) {
    auto sealed = entry::record::seal_payload(key, *e);
    ASSERT_TRUE(sealed.ok());
    store::RemoteRecord r{e->uuid, "login", *sealed, 1, 1000, false, ""};
    ASSERT_TRUE(db.apply_remote(r).ok());
  }
  // A pending change without a search text, one that does not open, and one
  // that already has its text.
  fixture::stage(db, key, c, false);
  ASSERT_TRUE(db.apply_remote({uuid_n(4), "login", {1, 2, 3, 4}, 1, 1000, false, ""}).ok());
  ASSERT_TRUE(db.apply_remote({uuid_n(5), "login", {5}, 1, 1000, false, "kept"}).ok());

  auto changed = sync::rebuild_indexes(key, db);
  ASSERT_TRUE(changed.ok());
  // Alpha, Bravo and Charlie's pending copy. The payload that does not open is passed over without
  // ending the rebuild, and the record with a text is left as it is.
  EXPECT_EQ(*changed, 3);
  EXPECT_EQ((*db.get_record(a.uuid))->search_text, a.search_blob());
  EXPECT_EQ((*db.get_record(b.uuid))->search_text, b.search_blob());
  EXPECT_EQ((*db.pending_change(c.uuid))->search_text, c.search_blob());
  EXPECT_EQ((*db.get_record(uuid_n(4)))->search_text, "");
  EXPECT_EQ((*db.get_record(uuid_n(5)))->search_text, "kept");
  // Record 4 still has no text, yet it adds nothing: the count is of texts written, not of texts
  // missing.
  EXPECT_EQ(*sync::rebuild_indexes(key, db), 0);
}

TEST(SyncRound, RebuildOneEntryPrefersItsPendingCopy) {
  auto opened = store::Store::open_in_memory();
  ASSERT_TRUE(opened.ok());
  store::Store db = std::move(opened).value();
  const crypto::VaultKey key = crypto::VaultKey::generate();

  const auto synced = entry(uuid_n(1), "Old title");
  auto sealed = entry::record::seal_payload(key, synced);
  ASSERT_TRUE(sealed.ok());
  // The text is wrong rather than missing. `rebuild_indexes` would leave it alone; the rebuild of
  // a single entry replaces it.
  ASSERT_TRUE(db.apply_remote({synced.uuid, "login", *sealed, 1, 1000, false, "stale"}).ok());
  ASSERT_TRUE(sync::rebuild_entry_index(key, db, synced.uuid).ok());
  EXPECT_EQ((*db.get_record(synced.uuid))->search_text, synced.search_blob());

  const auto edited = entry(uuid_n(1), "New title");
  // The same uuid now has a synced row and a pending copy without a text. The next call must take
  // the title from the pending payload and write to the pending row.
  fixture::stage(db, key, edited, false);
  ASSERT_TRUE(sync::rebuild_entry_index(key, db, synced.uuid).ok());
  EXPECT_EQ((*db.pending_change(synced.uuid))->search_text, edited.search_blob());

  // Nothing to do for an unknown uuid or a payload that does not open.
  EXPECT_TRUE(sync::rebuild_entry_index(key, db, uuid_n(8)).ok());
  // Two bytes cannot be opened, so the call succeeds and the text stays empty.
  ASSERT_TRUE(db.apply_remote({uuid_n(9), "login", {1, 2}, 1, 1000, false, ""}).ok());
  EXPECT_TRUE(sync::rebuild_entry_index(key, db, uuid_n(9)).ok());
  EXPECT_EQ((*db.get_record(uuid_n(9)))->search_text, "");
}

class ManualRound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    // The state starts with no session and without permission to go online; tests that need them
    // add them.
    state_ = fixture::make_state(server_.base_url());
  }
  test::FakeServer server_;
  // Declared after the server, so it is destroyed first and the server outlives its client.
  std::unique_ptr<AppState> state_;
};

TEST_F(ManualRound, RefusedWhileOfflineAndRecordsNothing) {
  auto refused = state_->sync_once();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "当前版本策略尚未确认，联网功能暂时不可用");
  // The refusal comes before a round exists, so the poll clock is untouched and a round remains
  // due at once.
  EXPECT_EQ(state_->poll_gate().failures(), 0u);
  EXPECT_TRUE(state_->poll_gate().due(PollPolicy(5)));
}

TEST_F(ManualRound, LockedVaultSendsNothingAndCountsAFailure) {
  // Permission alone is not enough: with no session the round starts and fails before the first
  // request. Unlike the offline refusal, that gives a report and counts as a failure.
  state_->set_online_allowed(true);
  auto report = state_->sync_once();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->error, "暂时同步不了，稍后会自动重试：还没有登录");
  EXPECT_EQ(report->outcome, PollOutcome::Retryable);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(state_->poll_gate().failures(), 1u);
}

TEST_F(ManualRound, NoopPullWithRebuildAndExpiredToken) {
  fixture::register_and_sign_in(*state_);

  auto quiet = state_->sync_once();
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->outcome, PollOutcome::Noop);
  EXPECT_TRUE(quiet->noop);
  EXPECT_EQ(quiet->error, "");
  EXPECT_EQ(quiet->to_json()["error"], "");
  EXPECT_EQ(quiet->cursor, 0);

  const auto a = entry(uuid_n(1), "Alpha");
  const auto b = entry(uuid_n(2), "Bravo");
  // Signs in to the same account from a store of its own, so the entries are sealed under the
  // shared vault key and a second device appears on the server.
  fixture::push_from_other_device(server_.base_url(), {a, b});
  auto pulled = state_->sync_once();
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(pulled->outcome, PollOutcome::Synced);
  EXPECT_EQ(pulled->pulled, 2u);
  EXPECT_EQ(pulled->cursor, server_.account(fixture::kLogin)->server_seq);
  {
    auto guard = state_->store();
    ASSERT_TRUE(guard.ok());
    // A pull stores records without a search text; finding one here shows that the same round also
    // ran the rebuild.
    EXPECT_EQ((*(*guard)->get_record(a.uuid))->search_text, a.search_blob());
    EXPECT_EQ((*(*guard)->get_record(b.uuid))->search_text, b.search_blob());
  }

  // The pull ran as this installation, after the other device had pushed:
  // the server saw this one last.
  std::string device_uuid;
  {
    auto guard = state_->store();
    ASSERT_TRUE(guard.ok());
    device_uuid = *(*guard)->device_uuid();
  }
  const auto devices = server_.devices(fixture::kLogin);
  ASSERT_EQ(devices.size(), 2u);
  // The server's listing order is not assumed; the two devices are told apart by uuid.
  const bool ours_first = devices[0].uuid == device_uuid;
  const auto& ours = devices[ours_first ? 0 : 1];
  const auto& theirs = devices[ours_first ? 1 : 0];
  EXPECT_EQ(ours.uuid, device_uuid);
  EXPECT_NE(theirs.uuid, device_uuid);
  // Not strictly greater, since both devices may be seen within the same tick.
  EXPECT_GE(ours.last_seen_at, theirs.last_seen_at);
  EXPECT_FALSE(ours.revoked);

  // An expired token: the report says so, the failure count rises, the
  // session stays.
  std::string token;
  ASSERT_TRUE(state_->with_session([&](Session& s) { token = std::string(*s.token()); }).ok());
  server_.revoke_token(token);
  auto expired = state_->sync_once();
  ASSERT_TRUE(expired.ok());
  EXPECT_EQ(expired->outcome, PollOutcome::Unauthorized);
  EXPECT_EQ(expired->error, "登录状态已失效，请重新登录（这台设备的令牌已经过期或被踢了）");
  // The report of a failed round has cursor 0, not the position that the pull above reached.
  EXPECT_EQ(expired->cursor, 0);
  EXPECT_EQ(state_->poll_gate().failures(), 1u);
  EXPECT_TRUE(state_->is_server_authenticated());
}

// A server that answers pulls with payloads that do not open, at higher
// versions, destroys nothing: the round fails naming how many it refused,
// the local copies and the cursor stay, and once the server answers soundly
// again the next round brings in what it holds.
TEST_F(ManualRound, AHostileServerCannotReplaceLocalCopies) {
  fixture::register_and_sign_in(*state_);
  const auto a = entry(uuid_n(1), "Alpha");
  const auto b = entry(uuid_n(2), "Bravo");
  fixture::push_from_other_device(server_.base_url(), {a, b});
  ASSERT_EQ(state_->sync_once()->pulled, 2u);
  // Takes the store lock and gives it up on return, so a round can run between two snapshots.
  // Record 3 is included while still absent, to show that nothing gets added either.
  const auto snapshot = [&] {
    auto guard = state_->store();
    EXPECT_TRUE(guard.ok());
    return std::make_tuple(*(*guard)->get_record(a.uuid), *(*guard)->get_record(b.uuid),
                           *(*guard)->get_record(uuid_n(3)), *(*guard)->sync_cursor());
  };
  const auto before = snapshot();

  const std::int64_t seq = server_.account(fixture::kLogin)->server_seq;
  nlohmann::json records = nlohmann::json::array();
  // A fixed seed gives the same bytes on every run.
  std::mt19937 noise(24);
  for (const std::string& uuid : {a.uuid, b.uuid, uuid_n(3)}) {
    std::vector<std::uint8_t> garbage(120);
    for (auto& byte : garbage)
      byte = static_cast<std::uint8_t>(noise());
    // The size is read before the record is appended, so the three get sequences `seq` + 1, + 2
    // and + 3. Version 99 is far above the local copies, so the version alone would let them win.
    records.push_back({{"recordUuid", uuid},
                       {"kind", "login"},
                       {"payload", ss::encode_base64(garbage)},
                       {"version", 99},
                       {"updatedAt", 5},
                       {"deleted", false},
                       {"serverSeq", seq + 1 + static_cast<std::int64_t>(records.size())}});
  }
  const nlohmann::json page = {
      {"records", records}, {"hasMore", false}, {"nextSince", seq + 10}, {"serverSeq", seq + 10}};
  const nlohmann::json state = {{"serverSeq", seq + 10}, {"serverTime", 1}, {"liveRecords", 3}};
  server_.script("POST /v1/records/pull", {.status = 200, .body = page.dump()});
  // The state has to be ahead of the cursor as well; at the true sequence the round could end as a
  // no-op without pulling.
  server_.script("GET /v1/state", {.status = 200, .body = state.dump()});

  auto hostile = state_->sync_once();
  ASSERT_TRUE(hostile.ok());
  EXPECT_EQ(hostile->outcome, PollOutcome::Fatal);
  EXPECT_EQ(hostile->error,
            "同步无法继续：服务端发来的 3 条记录解不开（密钥不对或数据已被篡改），已拒收");
  EXPECT_EQ(hostile->pulled, 0u);
  // Covers the cursor too: had it moved to `seq` + 10, later records with lower sequences would be
  // skipped.
  EXPECT_EQ(snapshot(), before);

  // Cleared before the other device pushes, because its round talks to the same server and would
  // be given the scripted answers.
  server_.clear_scripts();
  const auto c = entry(uuid_n(3), "Charlie");
  fixture::push_from_other_device(server_.base_url(), {c});
  auto healed = state_->sync_once();
  ASSERT_TRUE(healed.ok());
  EXPECT_EQ(healed->error, "");
  EXPECT_EQ(healed->outcome, PollOutcome::Synced);
  // Only Charlie: the kept cursor is already past Alpha and Bravo.
  EXPECT_EQ(healed->pulled, 1u);
  auto guard = state_->store();
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(*(*guard)->get_record(a.uuid), std::get<0>(before));
  const auto charlie = *(*guard)->get_record(c.uuid);
  ASSERT_TRUE(charlie);
  EXPECT_EQ(charlie->search_text, c.search_blob());
}

// A record on the server that does not open is refused at every round, and
// every round says so; but while this device's own changes go out, the poll
// schedule keeps its interval, so that they reach the server within it. A
// round whose push failed as well backs off as before.
struct BadRecordRound {
  // Used as the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  bool edits_here;         // a change is queued before each round
  bool push_fails;         // the server refuses every push
  std::uint32_t failures;  // the poll clock's count after two rounds
};

// `WithParamInterface` adds just the parameter; `TestWithParam` would bring in a second `Test`
// base beside the one from `ManualRound`.
class BadRecordOnServer : public ManualRound,
                          public ::testing::WithParamInterface<BadRecordRound> {};

TEST_P(BadRecordOnServer, BacksOffOnlyWhenThePushFailed) {
  const BadRecordRound& c = GetParam();
  fixture::register_and_sign_in(*state_);
  std::vector<std::uint8_t> garbage(120);
  std::mt19937 noise(7);
  for (auto& byte : garbage)
    byte = static_cast<std::uint8_t>(noise());
  // Put straight into the server's records, so no device has to push a payload that does not open.
  server_.put_record(
      fixture::kLogin,
      {.record_uuid = uuid_n(70), .payload = ss::encode_base64(garbage), .updated_at = 5});
  // Only pushes are scripted; state and pull still answer from the server's real records.
  if (c.push_fails) {
    server_.script("POST /v1/records/push",
                   {.status = 500, .body = R"({"error":"internal","message":"down"})"});
  }
  // A copy of the session's key, so that the edits can be staged under the store lock alone,
  // without asking the session again.
  auto key = state_->with_vault_key([](const crypto::VaultKey& k) { return k.duplicate(); });
  ASSERT_TRUE(key.ok());

  // Two rounds, so that the refusal is seen to repeat and a counted failure can reach 2.
  for (int round = 1; round <= 2; ++round) {
    const auto edit = entry(uuid_n(round), "Written here " + std::to_string(round));
    if (c.edits_here) {
      auto guard = state_->store();
      ASSERT_TRUE(guard.ok());
      fixture::stage(**guard, *key, edit);
    }
    auto report = state_->sync_once();
    ASSERT_TRUE(report.ok());
    // The refused record decides the outcome in all three cases, even where the push failed as
    // well.
    EXPECT_EQ(report->outcome, PollOutcome::Fatal) << "round " << round;
    EXPECT_TRUE(report->error.starts_with("同步无法继续：")) << report->error;
    bool on_server = false;
    for (const auto& r : server_.records(fixture::kLogin))
      on_server = on_server || r.record_uuid == edit.uuid;
    EXPECT_EQ(on_server, c.edits_here && !c.push_fails) << "round " << round;
  }
  EXPECT_EQ(state_->poll_gate().failures(), c.failures);
  // What is left of the delay shrinks as time passes, hence bounds instead of exact values. With
  // no failure it is at most the 5-second interval; two failures stretch the delay well beyond it.
  const std::uint64_t left = state_->poll_gate().remaining_ms(PollPolicy(5), store::sync::now());
  if (c.failures == 0) {
    EXPECT_LE(left, 5000u);
  } else {
    EXPECT_GT(left, 5000u);
  }
}

// With nothing queued there is no push to fail, so that case keeps the interval as well; only the
// failed push raises the count, once per round.
INSTANTIATE_TEST_SUITE_P(Rounds, BadRecordOnServer,
                         ::testing::Values(BadRecordRound{"changes_go_out", true, false, 0},
                                           BadRecordRound{"nothing_queued", false, false, 0},
                                           BadRecordRound{"push_fails_too", true, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The schedule: a round that failed after its push keeps the interval; the
// others back off as before.
TEST(PollSchedule, ARoundThatFailedAfterItsPushKeepsTheInterval) {
  PollClock clock;
  SyncReport refused;
  refused.outcome = PollOutcome::Fatal;
  refused.failed_after_push = true;
  EXPECT_FALSE(refused.backs_off());
  // The outcome is fatal, but the third argument decides: the failure count stays 0 and the delay
  // is the plain 5 seconds.
  clock.record(1000, refused.outcome, refused.backs_off());
  EXPECT_EQ(clock.failures, 0u);
  EXPECT_EQ(clock.delay_ms(PollPolicy(5)), 5000u);

  SyncReport failed;
  failed.outcome = PollOutcome::Fatal;
  EXPECT_TRUE(failed.backs_off());
  // The first counted failure doubles the delay, from 5000 to 10000 ms. `failed_after_push` is
  // left at its default here, so the same fatal outcome backs off.
  clock.record(2000, failed.outcome, failed.backs_off());
  EXPECT_EQ(clock.delay_ms(PollPolicy(5)), 10000u);
  SyncReport offline;
  offline.outcome = PollOutcome::Retryable;
  EXPECT_TRUE(offline.backs_off());
  SyncReport synced;
  synced.outcome = PollOutcome::Synced;
  EXPECT_FALSE(synced.backs_off());
}

}  // namespace
}  // namespace tuq::client
