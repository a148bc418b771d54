// The account operations under faults, as a table. Each operation is run
// once to count its server calls, then once for every call with: the
// process killed just before it, killed just after the server carried it
// out, its answer lost on the way back (the server commits, the connection
// ends), and the disk full at the local writes that follow it; and once
// with the answer never shown (the page gone). After each row the vault
// file is opened again from disk, as after a restart, and the person's way
// back must work: the device opens offline and online with the password
// the server holds, a second device logs in with it and gets every entry
// (the one still queued too), no unfinished operation is left over, and the
// recovery code the person was shown opens the vault on a third device.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_test_support.hpp"
#include "fake_server/fake_server.hpp"
#include "tuq/client/account.hpp"
#include "tuq/client/account_journal.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/meta_keys.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client {
namespace {

using crypto::KdfWork;

// Accounts are registered with kOld, and only the password change and the recovery send kNew. The
// auth hash the server ends up with therefore tells which of the two passwords must work
// afterwards.
constexpr const char* kName = "alice";
constexpr const char* kOld = "correct horse battery";
constexpr const char* kNew = "new staple 2024!";
constexpr const char* kSynced = "00000000-0000-4000-8000-000000000001";
constexpr const char* kQueued = "00000000-0000-4000-8000-000000000002";

// Thrown where the process is killed: nothing after it runs, and what the
// store had not committed is gone when the file is opened again.
struct Killed {};

// What each value does is defined in FaultyBackend::call. A DiskFull row may also start with the
// disk already full, before any call.
enum class Fault { KillBefore, KillAfter, LoseAnswer, DiskFull };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::KillBefore:
      return "killed before";
    case Fault::KillAfter:
      return "killed after";
    case Fault::LoseAnswer:
      return "answer lost of";
    case Fault::DiskFull:
      return "disk full after";
  }
  return "";
}

// The real client, counting its calls and injecting the row's fault at one.
class FaultyBackend final : public Backend {
 public:
  // The server is held by reference and must outlive this object. An `at` of -1 matches no call,
  // and an empty `fault` injects nothing, which is how the counting run and the page-gone row use
  // it.
  FaultyBackend(BackendClient inner, test::FakeServer& server, std::optional<Fault> fault, int at,
                std::function<void()> fill_disk)
      : inner_(std::move(inner)),
        server_(server),
        fault_(fault),
        at_(at),
        fill_disk_(std::move(fill_disk)) {}

  int calls() const { return calls_; }
  // Endpoints in the order they were called, so the entry at the fault's index names the row.
  const std::vector<std::string>& endpoints() const { return endpoints_; }

  const std::string& base_url() const override { return inner_.base_url(); }
  void set_token(std::optional<std::string_view> token) override { inner_.set_token(token); }
  std::optional<std::string_view> token() const override { return inner_.token(); }

  HttpResult<AuthResponse> register_account(const RegisterRequest& r,
                                            const DeviceInfo& d) override {
    // The endpoint string has two uses: it is the key given to the fake server's script when an
    // answer is to be lost, and it appears in the row's name. It has to match the request that the
    // wrapped call makes.
    return call("POST /v1/register", [&] { return inner_.register_account(r, d); });
  }
  HttpResult<AuthResponse> login(std::string_view n, std::string_view h,
                                 const DeviceInfo& d) override {
    return call("POST /v1/login", [&] { return inner_.login(n, h, d); });
  }
  HttpResult<std::string> recovery_salt(std::optional<std::string_view> n) override {
    return call("GET /v1/recovery/code", [&] { return inner_.recovery_salt(n); });
  }
  HttpResult<std::int64_t> put_recovery(std::string_view p, std::string_view s,
                                        std::string_view c) override {
    return call("POST /v1/recovery", [&] { return inner_.put_recovery(p, s, c); });
  }
  HttpResult<RecoveryRedemption> redeem_recovery(std::string_view n, std::string_view p,
                                                 const DeviceInfo& d) override {
    return call("POST /v1/recovery/redeem", [&] { return inner_.redeem_recovery(n, p, d); });
  }
  HttpResult<void> change_auth(const ChangeAuthRequest& r) override {
    return call("POST /v1/change-auth", [&] { return inner_.change_auth(r); });
  }
  HttpResult<void> complete_recovery(const CompleteRecoveryRequest& r) override {
    return call("POST /v1/complete-recovery", [&] { return inner_.complete_recovery(r); });
  }
  // From here on the calls go straight through, uncounted and without faults, so a fault's index
  // refers to the account calls above alone.
  HttpResult<std::vector<DeviceView>> devices() override { return inner_.devices(); }
  HttpResult<void> revoke_device(std::int64_t id) override { return inner_.revoke_device(id); }
  Result<store::sync::PullResponse, store::sync::SyncError> pull(std::int64_t since,
                                                                 std::uint32_t limit) override {
    return inner_.pull(since, limit);
  }
  Result<store::sync::PushResponse, store::sync::SyncError> push(
      std::vector<store::sync::RecordChange> changes) override {
    return inner_.push(std::move(changes));
  }
  Result<store::sync::StateResponse, store::sync::SyncError> state() override {
    return inner_.state();
  }

 private:
  template <class F>
  auto call(const std::string& endpoint, F&& f) -> decltype(f()) {
    // Counting and recording come before any fault, so a call that is killed before it starts
    // still has its index and its endpoint. Indexes start at 0.
    const int index = calls_++;
    endpoints_.push_back(endpoint);
    const bool here = fault_ && index == at_;
    // Thrown before f() runs, so the server never sees the request. The KillAfter throw below
    // comes once the server has answered, and the answer is dropped with it.
    if (here && *fault_ == Fault::KillBefore) throw Killed{};
    if (here && *fault_ == Fault::LoseAnswer) {
      // The script covers one request, so a later call to the same endpoint in this operation is
      // answered normally.
      server_.script(endpoint, {.times = 1, .lose_answer = true});
    }
    auto result = f();
    if (here && *fault_ == Fault::KillAfter) throw Killed{};
    // The disk fills between the server's answer and the caller's next local write. The answer
    // itself is still returned, so the operation goes on and meets the failure in its own store
    // code.
    if (here && *fault_ == Fault::DiskFull) fill_disk_();
    return result;
  }

  BackendClient inner_;
  test::FakeServer& server_;
  std::optional<Fault> fault_;
  int at_;
  std::function<void()> fill_disk_;
  int calls_ = 0;
  std::vector<std::string> endpoints_;
};

// The scratch directory of one row: memory-backed when the machine has it.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    // The writability test matters because the directory can exist and still refuse new files; the
    // system's temporary directory is used then. The error code keeps the lookup from throwing.
    const bool shm = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0;
    const std::filesystem::path root = shm ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (root / "tuq-fault-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. If it fails,
    // path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Not copyable: two copies would share one directory, and the first to be destroyed would delete
  // it under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

enum class Op { Register, Login, ChangePassword, Recovery, Regenerate };

const char* op_name(Op op) {
  switch (op) {
    case Op::Register:
      return "register";
    case Op::Login:
      return "login";
    case Op::ChangePassword:
      return "change_password";
    case Op::Recovery:
      return "open_vault_with_recovery + complete_recovery";
    case Op::Regenerate:
      return "regenerate_recovery";
  }
  return "";
}

// Yields the hash the server should hold for this password, to compare with its account record.
// The name and the work setting must be those used by the operations, or the same password would
// give a different hash.
std::string auth_hash(std::string_view password) {
  auto keys = crypto::kdf::derive(kName, crypto::Secret(password), KdfWork::Test);
  EXPECT_TRUE(keys.ok());
  return crypto::kdf::base64_encode(keys->auth);
}

entry::EntryPayload entry_of(const std::string& uuid) {
  entry::EntryPayload payload;
  payload.uuid = uuid;
  payload.kind = entry::EntryKind::Login;
  // The last character of the uuid makes the titles differ: "entry 1" for kSynced and "entry 2"
  // for kQueued. An empty uuid would make substr throw.
  payload.title = "entry " + uuid.substr(uuid.size() - 1);
  payload.created_at = 1'700'000'000'000;
  payload.updated_at = payload.created_at;
  return payload;
}

// One row's world: the server and device A, whose vault file survives a kill.
class World {
 public:
  explicit World(Op op) : op_(op) {
    EXPECT_TRUE(server_.running());
    open_a();
  }

  test::FakeServer& server() { return server_; }
  AppState& a() { return *a_; }
  const std::string& code0() const { return code0_; }

  // The file is opened again, as after a restart: what was not committed
  // is gone.
  void restart_a() {
    // The old state goes first, so its hold on the file has ended before the file is opened again.
    a_.reset();
    open_a();
  }

  // Every write of the vault file fails from now on, as on a full disk.
  void fill_disk() {
    // A second connection is used, and the triggers are stored in the file itself. They therefore
    // bind the connection AppState already has open, and would outlast a restart. Without the
    // create flag, a missing file is an error and not a new empty database.
    auto raw = store::sqlite::Connection::open(dir_.file("a.db"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok());
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      for (const char* table : {"meta", "records", "outbox"}) {
        // Nine triggers in all, three events on each of three tables. Each raises an error before
        // the row is touched, while reads go on working, so the code under test can still look at
        // its old state.
        const std::string sql = std::string("CREATE TRIGGER full_") + event + "_" + table +
                                " BEFORE " + event + " ON " + table +
                                " BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;";
        ASSERT_TRUE(raw->exec(sql.c_str()).ok()) << sql;
      }
    }
  }

  void free_disk() {
    auto raw = store::sqlite::Connection::open(dir_.file("a.db"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok());
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      for (const char* table : {"meta", "records", "outbox"}) {
        // Most rows never filled the disk, so a missing trigger must not count as an error. The
        // names have to be built just as in fill_disk.
        const std::string sql = std::string("DROP TRIGGER IF EXISTS full_") + event + "_" + table;
        ASSERT_TRUE(raw->exec(sql.c_str()).ok());
      }
    }
  }

  BackendClient plain_client() { return testing::client_for(server_); }

  std::string uuid_of(AppState& s) {
    auto guard = s.store();
    EXPECT_TRUE(guard.ok());
    return *(*guard)->device_uuid();
  }

  // Registered with one entry synced and one still queued (not for the
  // registration's own rows).
  void prepare() {
    // The installation's uuid exists before anything can go wrong.
    (void)uuid_of(a());
    // A registration row starts from an empty vault that holds only the device's uuid; its account
    // is made by the operation itself.
    if (op_ == Op::Register) return;
    code0_ = crypto::RecoveryCode::generate().to_display();
    // The setup uses a client without faults, so its calls do not shift the indexes of the
    // operation being tested.
    BackendClient c = plain_client();
    const std::string device = uuid_of(a());
    auto session = with_store(a(), [&](store::Store& s) {
      return account::register_account(c, s, kName, kOld, code0_, device, KdfWork::Test);
    });
    ASSERT_TRUE(session.ok()) << session.error().message();
    // The key is duplicated before the session is moved into the state. It is the reference that
    // later opens are compared with.
    key_ = session->vault_key().duplicate();
    ASSERT_TRUE(a().set_session(std::move(session).value()).ok());
    put(a(), kSynced);
    auto sent = a().sync_once();
    ASSERT_TRUE(sent.ok() && sent->error.empty());
    // Staged after the sync and not sent, so this entry is still waiting in the local queue when
    // the operation starts.
    put(a(), kQueued);
    // These two operations begin at a locked vault; the other two need the open session for its
    // token and key.
    if (op_ == Op::Login || op_ == Op::Recovery) ASSERT_TRUE(a().lock().ok());
  }

  // What the operation answered, when it answered and the page showed it.
  struct Ran {
    bool killed = false;
    bool ok = false;
    std::string error;
    std::optional<std::string> shown_code;
  };

  Ran run(FaultyBackend& client, bool page_gone) {
    Ran ran;
    try {
      run_op(client, ran);
    } catch (const Killed&) {
      ran.killed = true;
      // ok may already be true here. In a recovery the opening can succeed and be noted before the
      // second half is killed, and the row must not then count as answered.
      ran.ok = false;
    }
    // The operation may have succeeded, but the person never saw its code, so the checks have to
    // find the code another way.
    if (page_gone) ran.shown_code.reset();
    return ran;
  }

  // The person's way back, and the checks. `row` names the row.
  void check_afterwards(const Ran& ran, const std::string& row) {
    SCOPED_TRACE(row + (ran.killed ? " (killed)" : ran.ok ? " (answered)" : " — " + ran.error));
    // The order matters: the triggers live in the file and would fail the writes of the steps
    // below, so they are dropped before the restart. Leftover scripts go too, so that no later
    // request loses its answer.
    free_disk();
    restart_a();
    server_.clear_scripts();
    std::optional<std::string> shown = ran.shown_code;
    // With no new code shown, the person still holds the one from prepare(), and it has to work
    // unless the login below hands out another.
    if (!shown && op_ != Op::Register) shown = code0_;

    // The server may already have the account, as when it was killed after the call or its answer
    // was lost. Registering again with the same name and password must succeed all the same, and
    // the new code is the one that counts from here.
    if (op_ == Op::Register && !ran.ok) {
      // The person registers again, as the page offers, with a new code.
      const std::string again = crypto::RecoveryCode::generate().to_display();
      BackendClient c = plain_client();
      const std::string device = uuid_of(a());
      auto session = with_store(a(), [&](store::Store& s) {
        return account::register_account(c, s, kName, kOld, again, device, KdfWork::Test);
      });
      ASSERT_TRUE(session.ok()) << session.error().message();
      shown = again;
    } else if (op_ == Op::Register) {
      // The caller made this code before the registration, so it is known even when the page was
      // gone.
      shown = code0_;
    }
    const auto account = server_.account(kName);
    ASSERT_TRUE(account);
    // The server's record decides, not what the operation reported. A password change killed just
    // after the server took it reports nothing, yet kNew is the password that must work.
    const bool server_took_new = account->auth_hash == auth_hash(kNew);
    const char* password = server_took_new ? kNew : kOld;

    // Offline first, as after a restart without the network.
    const std::string url = server_.base_url();
    // This runs before any contact with the server, so the local file alone must already accept
    // the server's password, even if the device never saw the answer. Registration is left out
    // because its key is not known until the login below.
    if (op_ != Op::Register) {
      auto offline = with_store(a(), [&](store::Store& s) {
        return account::unlock_local(s, kName, password, url, KdfWork::Test);
      });
      ASSERT_TRUE(offline.ok()) << "offline with the server's password: "
                                << offline.error().message();
      EXPECT_EQ(offline->vault_key().bytes(), key_.bytes());
    }

    // Online: the login settles whatever was left unfinished.
    BackendClient c = plain_client();
    const std::string device_a = uuid_of(a());
    // Must come after the offline check, because a login may rewrite what the vault file holds and
    // would then hide a file that could not be opened offline.
    auto online = with_store(a(), [&](store::Store& s) {
      return account::login(c, s, kName, password, device_a, KdfWork::Test);
    });
    ASSERT_TRUE(online.ok()) << "online with the server's password: " << online.error().message();
    // A registration row takes its reference key from this login; the offline, second-device and
    // third-device checks build on it.
    if (op_ == Op::Register) key_ = online->vault_key().duplicate();
    EXPECT_EQ(online->vault_key().bytes(), key_.bytes());
    {
      auto guard = a().store();
      ASSERT_TRUE(guard.ok());
      // The journal entry has to be gone after one successful login, so that no half-done
      // operation is taken up again later.
      EXPECT_FALSE((*guard)->get_meta(store::meta_key::kAccountJournal)->has_value())
          << "an unfinished operation is left over";
      auto waiting = journal::waiting_code(**guard, key_);
      ASSERT_TRUE(waiting.ok());
      // A code can be waiting because its answer never reached the person. If one was shown as
      // well, both must be equal, since a different code would make the written-down one useless.
      if (*waiting) {
        // Shown at this unlock; a code answered before is the same one.
        if (ran.shown_code) EXPECT_EQ((*waiting)->str(), *ran.shown_code);
        // The waiting code replaces the older choice: it is the one the third device must be able
        // to use.
        shown = (*waiting)->str();
      }
    }
    // Once the server holds kNew, the local file must stop accepting kOld, or the device would
    // open offline with a password that the server refuses.
    if (server_took_new) {
      auto old_offline = with_store(a(), [&](store::Store& s) {
        return account::unlock_local(s, kName, kOld, url, KdfWork::Test);
      });
      EXPECT_FALSE(old_offline.ok()) << "the old password still opens after the server took "
                                        "the new one";
    }
    // Checked again because the login may have changed the local file. For a registration this is
    // the first offline check.
    auto offline_after = with_store(a(), [&](store::Store& s) {
      return account::unlock_local(s, kName, password, url, KdfWork::Test);
    });
    EXPECT_TRUE(offline_after.ok()) << offline_after.error().message();
    ASSERT_TRUE(a().set_session(std::move(online).value()).ok());
    // The entries can be added only now, since sealing them needs an unlocked session. Other rows
    // got theirs in prepare().
    if (op_ == Op::Register) {
      put(a(), kSynced);
      put(a(), kQueued);
    }
    // This sends whatever is still queued. The outer result and the error text inside it are
    // checked separately, because a sync can return normally and still carry an error.
    auto pushed = a().sync_once();
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->error, "");

    // A second device logs in with the server's password and gets it all.
    TempDir dir_b;
    // The second device starts from an empty file, so what it lists below can only have come from
    // the server.
    auto b_store = store::Store::open(dir_b.file("b.db"));
    ASSERT_TRUE(b_store.ok());
    AppState b(std::move(b_store).value(), url);
    b.set_online_allowed(true);
    BackendClient bc = plain_client();
    const std::string device_b = uuid_of(b);
    auto on_b = with_store(b, [&](store::Store& s) {
      return account::login(bc, s, kName, password, device_b, KdfWork::Test);
    });
    ASSERT_TRUE(on_b.ok()) << "second device: " << on_b.error().message();
    ASSERT_TRUE(b.set_session(std::move(on_b).value()).ok());
    auto pulled = b.sync_once();
    ASSERT_TRUE(pulled.ok());
    EXPECT_EQ(pulled->error, "");
    // Comparing whole sets catches a lost entry as well as an extra one. An entry that arrived but
    // does not decrypt counts as lost.
    EXPECT_EQ(opened_entries(b), (std::set<std::string>{kSynced, kQueued}));

    // The code the person was shown opens the vault on a third device.
    ASSERT_TRUE(shown);
    // This store is empty as well, so the vault key can be reached only through the server and the
    // code.
    auto c_store = store::Store::open_in_memory();
    ASSERT_TRUE(c_store.ok());
    BackendClient cc = plain_client();
    auto third =
        account::open_with_recovery(cc, *c_store, kName, *shown, "dev-third", KdfWork::Test);
    ASSERT_TRUE(third.ok()) << "the code shown: " << third.error().message();
    EXPECT_EQ(third->vault_key.bytes(), key_.bytes());
  }

 private:
  template <class F>
  static auto with_store(AppState& s, F&& f) -> decltype(f(std::declval<store::Store&>())) {
    // The guard lives until f has returned, so f may use the store freely but must not keep a
    // reference to it.
    auto guard = s.store();
    EXPECT_TRUE(guard.ok());
    return f(**guard);
  }

  void put(AppState& s, const std::string& uuid) {
    auto staged =
        s.with_unlocked([&](const crypto::VaultKey& key, store::Store& db) -> CommandResult<void> {
          const entry::EntryPayload payload = entry_of(uuid);
          auto sealed = entry::record::seal_payload(key, payload);
          if (!sealed.ok()) return fail(CommandError(sealed.error().display()));
          store::RecordPatch patch;
          patch.record_uuid = uuid;
          // Has to name the same kind as entry_of does, because opened_entries parses this text
          // and passes it on when it opens the payload.
          patch.kind = "login";
          patch.payload_blob = std::move(sealed).value();
          patch.search_text = payload.search_blob();
          TUQ_TRY_VOID(db.stage_change(patch));
          return {};
        });
    ASSERT_TRUE(staged.ok()) << staged.error().message();
  }

  std::set<std::string> opened_entries(AppState& s) {
    std::set<std::string> out;
    auto guard = s.store();
    EXPECT_TRUE(guard.ok());
    auto records = (*guard)->list_records(std::nullopt, std::nullopt, false);
    EXPECT_TRUE(records.ok());
    for (const store::LocalRecord& r : *records) {
      // Opened with key_, the reference key, and not with the key of the session in s, so a device
      // that ended up with another key shows up as missing entries.
      auto opened = entry::record::open_payload(key_, r.payload_blob, r.record_uuid,
                                                entry::EntryKind::parse(r.kind));
      if (opened.ok()) out.insert(r.record_uuid);
    }
    return out;
  }

  VaultSession vault_of_a() {
    // The facts are copied and the key duplicated, so the result stays usable after with_session
    // has returned.
    auto facts = a().with_session([](Session& s) {
      return VaultSession{s.login_name(), s.server_url(), s.key_version(),
                          s.vault_key().duplicate()};
    });
    EXPECT_TRUE(facts.ok());
    return std::move(facts).value();
  }

  std::string token_of_a() {
    // A session without a token, or no session at all, gives an empty string instead of a failure
    // here.
    auto token = a().with_session([](Session& s) { return std::string(s.token().value_or("")); });
    return token.ok() ? *token : std::string();
  }

  void run_op(FaultyBackend& client, Ran& ran) {
    const std::string device = uuid_of(a());
    // Generic, because the operations return different result types. A second call overwrites ok,
    // so a two-part operation ends with the outcome of its last part.
    const auto note = [&](const auto& result) {
      ran.ok = result.ok();
      if (!result.ok()) ran.error = result.error().message();
    };
    switch (op_) {
      case Op::Register: {
        // Stored in the member before the call, because check_afterwards needs it once the
        // registration has succeeded.
        code0_ = crypto::RecoveryCode::generate().to_display();
        auto session = with_store(a(), [&](store::Store& s) {
          return account::register_account(client, s, kName, kOld, code0_, device, KdfWork::Test);
        });
        note(session);
        if (session.ok()) ran.shown_code = code0_;
        return;
      }
      case Op::Login: {
        auto session = with_store(a(), [&](store::Store& s) {
          return account::login(client, s, kName, kOld, device, KdfWork::Test);
        });
        note(session);
        return;
      }
      case Op::ChangePassword: {
        // The client is new for each row and has no token of its own, so it gets the one from the
        // device's session.
        client.set_token(token_of_a());
        const VaultSession vault = vault_of_a();
        auto changed = with_store(a(), [&](store::Store& s) {
          return account::change_password(client, s, vault, kOld, kNew, device, KdfWork::Test);
        });
        note(changed);
        if (changed.ok()) ran.shown_code = changed->recovery_code.str();
        return;
      }
      case Op::Recovery: {
        // Both halves of the recovery use one client, so their calls share one run of indexes and
        // the faults reach into either half.
        auto opening = with_store(a(), [&](store::Store& s) {
          return account::open_with_recovery(client, s, kName, code0_, device, KdfWork::Test);
        });
        note(opening);
        // Without an opening there is no token or key for the second half. The row then counts as
        // failed, and the code from prepare() must still work.
        if (!opening.ok()) return;
        client.set_token(opening->token.str());
        // The device is locked here, so the vault's facts come from the opening and not from a
        // session.
        const VaultSession vault{kName, server_.base_url(), opening->key_version,
                                 opening->vault_key.duplicate()};
        auto done = with_store(a(), [&](store::Store& s) {
          return account::complete_recovery(client, s, vault, kNew, device, KdfWork::Test);
        });
        note(done);
        if (done.ok()) ran.shown_code = done->recovery_code.str();
        return;
      }
      case Op::Regenerate: {
        client.set_token(token_of_a());
        const VaultSession vault = vault_of_a();
        AppState& state = a();
        // The operation gets a way to reach the store instead of the store itself: the guard is
        // taken anew for each callback and released when it ends.
        const account::StoreAccess access =
            [&state](const std::function<CommandResult<void>(store::Store&)>& fn) {
              auto guard = state.store();
              EXPECT_TRUE(guard.ok());
              return fn(**guard);
            };
        auto code = account::regenerate_recovery(client, access, vault, KdfWork::Test);
        note(code);
        if (code.ok()) ran.shown_code = code->str();
        return;
      }
    }
  }

  // ASSERT macros return from the enclosing function and so cannot stand in a constructor; hence
  // the call from there. If opening fails, a_ stays null.
  void open_a() {
    auto s = store::Store::open(dir_.file("a.db"));
    ASSERT_TRUE(s.ok());
    a_ = std::make_unique<AppState>(std::move(s).value(), server_.base_url());
    a_->set_online_allowed(true);
  }

  Op op_;
  test::FakeServer server_;
  // Declared before a_ and so destroyed after it: the vault file is closed before its directory is
  // removed.
  TempDir dir_;
  std::unique_ptr<AppState> a_;
  std::string code0_;
  // A random key fills the place until prepare() or, for a registration, the first login sets the
  // real one.
  crypto::VaultKey key_ = crypto::VaultKey::generate();
};

class AccountFaults : public ::testing::TestWithParam<Op> {};

// How many server calls the operation makes when nothing goes wrong.
int calls_of(Op op) {
  World world(op);
  world.prepare();
  // An index of -1 and no fault make this a plain run. It has a world of its own, so nothing it
  // does carries over into the rows.
  FaultyBackend client(world.plain_client(), world.server(), std::nullopt, -1, [] {});
  const World::Ran ran = world.run(client, false);
  EXPECT_TRUE(ran.ok) << ran.error;
  return client.calls();
}

TEST_P(AccountFaults, EveryStepBoundaryLeavesAWayBack) {
  const Op op = GetParam();
  const int calls = calls_of(op);
  ASSERT_GT(calls, 0);
  // Starting at -1 adds the row whose disk is full from the start. An operation with three calls
  // gives 1 + 3 * 4 = 13 rows, and the page-gone row after the loop makes 14.
  for (int at = -1; at < calls; ++at) {
    for (Fault fault : {Fault::KillBefore, Fault::KillAfter, Fault::LoseAnswer, Fault::DiskFull}) {
      // Before the first call only the full disk is a row of its own.
      if (at < 0 && fault != Fault::DiskFull) continue;
      World world(op);
      world.prepare();
      // Comes after prepare(), whose own writes have to succeed.
      if (at < 0) world.fill_disk();
      FaultyBackend client(world.plain_client(), world.server(), fault, at,
                           [&world] { world.fill_disk(); });
      const World::Ran ran = world.run(client, false);
      // The operation may end before it reaches the chosen call, and the endpoint list is then too
      // short to index. The row is named by its number in that case.
      const std::string where = at < 0 ? "the start"
                                : client.endpoints().size() > std::size_t(at)
                                    ? client.endpoints()[at]
                                    : "call " + std::to_string(at);
      world.check_afterwards(ran, std::string(op_name(op)) + ": " + fault_name(fault) + " " +
                                      (at < 0 ? "" : "#" + std::to_string(at) + " ") + where);
    }
  }
  // The answer came back, but the page that was to show it was gone.
  World world(op);
  world.prepare();
  FaultyBackend client(world.plain_client(), world.server(), std::nullopt, -1, [] {});
  const World::Ran ran = world.run(client, true);
  // Here the operation succeeded and only the showing failed, so the code has to come from the
  // waiting one at the next login or from the code already held.
  world.check_afterwards(ran, std::string(op_name(op)) + ": page gone after the answer");
}

INSTANTIATE_TEST_SUITE_P(Operations, AccountFaults,
                         ::testing::Values(Op::Register, Op::Login, Op::ChangePassword,
                                           Op::Recovery, Op::Regenerate),
                         [](const ::testing::TestParamInfo<Op>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // texts of op_name, with their spaces and plus sign, cannot serve here.
                           switch (info.param) {
                             case Op::Register:
                               return std::string("Register");
                             case Op::Login:
                               return std::string("Login");
                             case Op::ChangePassword:
                               return std::string("ChangePassword");
                             case Op::Recovery:
                               return std::string("Recovery");
                             case Op::Regenerate:
                               return std::string("Regenerate");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tuq::client
