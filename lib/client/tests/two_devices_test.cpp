// Two devices of one account, each with its own vault file, synchronising
// through real HTTP with the fake server: sealed entries made on one open on
// the other, edits and deletions travel both ways, a conflict is settled, and
// an offline change waits for the permission.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.hpp"
#include "tuq/client/account.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/backend_factory.hpp"
#include "tuq/client/kept_secrets.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client {
namespace {

// Both devices sign in under this one login, and the tests read the server's side of the account
// with server.records(kLogin).
constexpr const char* kLogin = "alice";
constexpr const char* kPassword = "correct horse battery";

// A fresh directory of its own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // string and is stored in path_ after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tuq-e2e-XXXXXX").string();
    // On failure path_ stays empty: the destructor then has nothing to remove, and make_device
    // reports the empty path.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Two objects with the same path would both remove the directory. Declaring these also leaves
  // the class without a move, which is why a Device is held through unique_ptr.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    // With an error_code a failed removal is not thrown as a filesystem error out of the
    // destructor, which would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One installation: its data directory, its vault file and its AppState.
struct Device {
  // Declared before `state` on purpose: members are destroyed in reverse order, so the AppState
  // that was given the open store goes first and the directory under it is deleted afterwards.
  TempDir dir;
  std::unique_ptr<AppState> state;
};

// Answers null when the vault file cannot be opened, so the tests check `a && b` before using a
// device. The checks inside are EXPECT because the ASSERT macros need a function returning void.
std::unique_ptr<Device> make_device(const std::string& url) {
  auto device = std::make_unique<Device>();
  EXPECT_FALSE(device->dir.path().empty());
  auto store = store::Store::open((device->dir.path() / "vault.db").string());
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return nullptr;
  device->state = std::make_unique<AppState>(std::move(store).value(), url,
                                             RealBackendFactory(std::string(kAppVersion)));
  device->state->set_online_allowed(true);
  return device;
}

// Registers (or logs in) kLogin through the device's own client and installs
// the session; the store lock is released before the session lock is taken.
void sign_in(Device& device, bool register_first) {
  // A failed ASSERT leaves this function but not the calling test, which then runs on with a
  // device that has no session.
  auto client = device.state->client();
  ASSERT_TRUE(client.ok()) << client.error().message();
  // Lives outside the block so that the session survives the store guard; it is optional because
  // there is nothing to put in it until the flow has succeeded.
  std::optional<Session> session;
  {
    auto guard = device.state->store();
    ASSERT_TRUE(guard.ok());
    auto uuid = (*guard)->device_uuid();
    ASSERT_TRUE(uuid.ok());
    auto made =
        register_first
            ? account::register_account(**client, **guard, kLogin, kPassword,
                                        crypto::RecoveryCode::generate().to_display(), *uuid,
                                        crypto::KdfWork::Test)
            : account::login(**client, **guard, kLogin, kPassword, *uuid, crypto::KdfWork::Test);
    ASSERT_TRUE(made.ok()) << made.error().message();
    ASSERT_TRUE(made->has_token());
    session.emplace(std::move(made).value());
  }
  ASSERT_TRUE(device.state->set_session(std::move(*session)).ok());
}

// The notes repeat the title and the times are fixed, so a payload built here can be compared as a
// whole with the one another device opens. The tests express later edits as offsets such as +1000
// from these times.
entry::EntryPayload login_entry(const std::string& uuid, const std::string& title,
                                const std::string& user, const std::string& password) {
  entry::EntryPayload payload;
  payload.uuid = uuid;
  payload.kind = entry::EntryKind::Login;
  payload.title = title;
  payload.notes = "notes of " + title;
  payload.set_field(entry::EntryKind::Login, "username", user);
  payload.set_field(entry::EntryKind::Login, "password", password);
  payload.created_at = 1'700'000'000'000;
  payload.updated_at = payload.created_at;
  return payload;
}

// Seals the payload under the session's vault key and queues it with its
// search text.
void put(Device& device, const entry::EntryPayload& payload) {
  // with_unlocked lends the vault key and the store together, so sealing and queueing happen in
  // one call and a failure of either comes back in `staged`. Nothing is sent here; the change
  // waits for the next sync.
  auto staged = device.state->with_unlocked(
      [&](const crypto::VaultKey& key, store::Store& db) -> CommandResult<void> {
        auto sealed = entry::record::seal_payload(key, payload);
        if (!sealed.ok()) return fail(CommandError(sealed.error().display()));
        store::RecordPatch patch;
        // The uuid and kind are stored beside the sealed blob because open_all has to pass both to
        // open_payload before it can read the payload.
        patch.record_uuid = payload.uuid;
        patch.kind = std::string(payload.kind.key());
        patch.payload_blob = std::move(sealed).value();
        patch.search_text = payload.search_blob();
        TUQ_TRY_VOID(db.stage_change(patch));
        return {};
      });
  ASSERT_TRUE(staged.ok()) << staged.error().message();
}

// Queues the deletion of an entry: a sealed marker with its secrets zeroed.
void remove(Device& device, entry::EntryPayload payload) {
  // The payload was taken by value, so the zeroing touches this copy and the caller's entry, such
  // as `original` in the conflict test, keeps its secrets.
  payload.zeroize_secrets();
  auto staged = device.state->with_unlocked(
      [&](const crypto::VaultKey& key, store::Store& db) -> CommandResult<void> {
        auto sealed = entry::record::seal_payload(key, payload);
        if (!sealed.ok()) return fail(CommandError(sealed.error().display()));
        store::RecordPatch patch;
        patch.record_uuid = payload.uuid;
        patch.kind = std::string(payload.kind.key());
        patch.payload_blob = std::move(sealed).value();
        // The row is kept and marked rather than erased, so the deletion can be pushed like an
        // edit. Listing without deleted rows skips it, while get_record still finds it.
        patch.deleted = true;
        TUQ_TRY_VOID(db.stage_change(patch));
        return {};
      });
  ASSERT_TRUE(staged.ok()) << staged.error().message();
}

// The live entries of the device, each opened with its own vault key.
std::map<std::string, entry::EntryPayload> open_all(Device& device) {
  std::map<std::string, entry::EntryPayload> out;
  auto opened = device.state->with_unlocked(
      [&](const crypto::VaultKey& key, store::Store& db) -> CommandResult<void> {
        // The last argument leaves deleted rows out; the first test passes true there and gets the
        // deleted entry as a second row.
        TUQ_TRY(std::vector<store::LocalRecord> records,
                db.list_records(std::nullopt, std::nullopt, false));
        for (const store::LocalRecord& rec : records) {
          auto payload = entry::record::open_payload(key, rec.payload_blob, rec.record_uuid,
                                                     entry::EntryKind::parse(rec.kind));
          // The first entry that does not open ends the loop. The map then holds just the entries
          // opened so far, and the EXPECT below marks the test as failed.
          if (!payload.ok()) return fail(CommandError(payload.error().display()));
          out.emplace(rec.record_uuid, std::move(payload).value());
        }
        return {};
      });
  EXPECT_TRUE(opened.ok()) << opened.error().message();
  return out;
}

// Fails the test when the round could not run at all, and then hands back a default report so the
// caller can go on. Trouble inside a round that did run is in report.error, which the callers
// compare with an empty string.
SyncReport sync(Device& device) {
  auto report = device.state->sync_once();
  EXPECT_TRUE(report.ok()) << report.error().message();
  return report.ok() ? *report : SyncReport{};
}

// No real count is -1, so a device whose store could not be reached cannot pass for a settled one
// with three zeros.
struct Counts {
  std::int64_t pending = -1, dirty = -1, conflicts = -1;
};

Counts counts_of(Device& device) {
  auto guard = device.state->store();
  EXPECT_TRUE(guard.ok());
  if (!guard.ok()) return {};
  return {*(*guard)->pending_count(), *(*guard)->dirty_count(), *(*guard)->conflict_count()};
}

// Takes a single digit: the prefix has 35 characters and one more makes the 36 of a UUID, so 1
// gives an ending of 000000000001 while 10 would make the text too long.
std::string uuid_n(int n) {
  return "00000000-0000-4000-8000-00000000000" + std::to_string(n);
}

// Meant for after a device's last round, when nothing may be left to send or to decide. The name
// tells the two devices apart in the failure output.
void expect_settled(Device& device, const char* name) {
  const Counts c = counts_of(device);
  EXPECT_EQ(c.pending, 0) << name;
  EXPECT_EQ(c.dirty, 0) << name;
  EXPECT_EQ(c.conflicts, 0) << name;
}

// A registers and pushes two entries, B logs in and pulls them, B edits one and deletes the other,
// and A pulls both changes back. The request log is searched at the end, once every kind of change
// has travelled.
TEST(TwoDevices, EntriesEditsAndDeletionsTravelSealed) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto a = make_device(server.base_url());
  auto b = make_device(server.base_url());
  ASSERT_TRUE(a && b);
  sign_in(*a, true);

  const entry::EntryPayload mail =
      login_entry(uuid_n(1), "Mailbox Zephyr", "zephyr.user", "Pw-Mail-Quartz-71");
  const entry::EntryPayload bank =
      login_entry(uuid_n(2), "Bank Obsidian", "obsidian.owner", "Pw-Bank-Garnet-29");
  put(*a, mail);
  put(*a, bank);
  SyncReport first = sync(*a);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.pushed, 2u);
  EXPECT_EQ(server.records(kLogin).size(), 2u);

  // B signs in after the entries have reached the server, so its first round has to bring both.
  sign_in(*b, false);
  SyncReport pulled = sync(*b);
  EXPECT_EQ(pulled.error, "");
  EXPECT_EQ(pulled.pulled, 2u);
  auto on_b = open_all(*b);
  ASSERT_EQ(on_b.size(), 2u);
  EXPECT_EQ(on_b.at(mail.uuid), mail);
  EXPECT_EQ(on_b.at(bank.uuid), bank);
  {
    // The search texts were rebuilt from the pulled payloads.
    auto guard = b->state->store();
    ASSERT_TRUE(guard.ok());
    auto found = (*guard)->list_records("zephyr", std::nullopt, false);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().record_uuid, mail.uuid);
  }

  entry::EntryPayload edited = on_b.at(mail.uuid);
  edited.title = "Mailbox Zephyr Renamed";
  // As a save does: the replaced password goes to the history.
  edited.set_field_with_history(entry::EntryKind::Login, "password", "Pw-Mail-Sapphire-88",
                                edited.updated_at + 1000);
  // Moved after the history call, which was given updated_at + 1000. The history time and the new
  // updated_at are therefore both 1'700'000'001'000; with the two steps swapped the history would
  // get a time 1000 later.
  edited.updated_at += 1000;
  put(*b, edited);
  remove(*b, on_b.at(bank.uuid));
  SyncReport pushed = sync(*b);
  EXPECT_EQ(pushed.error, "");
  // One edit and one deletion: a deletion marker counts as a pushed record, and below as a pulled
  // one.
  EXPECT_EQ(pushed.pushed, 2u);

  SyncReport back = sync(*a);
  EXPECT_EQ(back.error, "");
  EXPECT_EQ(back.pulled, 2u);
  auto on_a = open_all(*a);
  ASSERT_EQ(on_a.size(), 1u);
  EXPECT_EQ(on_a.at(mail.uuid), edited);
  {
    auto guard = a->state->store();
    ASSERT_TRUE(guard.ok());
    // The pulled edit replaced the search text; the deleted entry is found
    // by no search.
    for (const char* keyword : {"renamed", "obsidian"}) {
      // The new title spells "Renamed" with a capital and the notes still carry the old title, so
      // this lower-case keyword matches only if the search ignores case.
      auto found = (*guard)->list_records(keyword, std::nullopt, false);
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(found->size(), std::string_view(keyword) == "renamed" ? 1u : 0u) << keyword;
    }
    // With deleted rows included A still has two: the edited mailbox and the marker of the bank
    // entry.
    auto all = (*guard)->list_records(std::nullopt, std::nullopt, true);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 2u);
    auto gone = (*guard)->get_record(bank.uuid);
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(gone->has_value());
    EXPECT_TRUE((*gone)->deleted);
  }
  expect_settled(*a, "A");
  expect_settled(*b, "B");

  // Zero knowledge: no request ever carried a plaintext title, note, field
  // value or the master password.
  std::vector<std::string> plain = {kPassword};
  // The cast gives the three pointers one type, which the braced list needs: `edited` is not
  // const, the other two are. `mail` supplies the replaced password, which `edited` now has in its
  // history instead of its fields.
  for (const entry::EntryPayload* p :
       {&mail, &bank, static_cast<const entry::EntryPayload*>(&edited)}) {
    plain.push_back(p->title);
    plain.push_back(p->notes);
    for (const auto& [key, value] : p->fields)
      plain.push_back(value.str());
  }
  const auto log = server.requests();
  // Without a minimum the loops below would also pass on an empty log.
  ASSERT_GT(log.size(), 6u);
  for (const test::LoggedRequest& r : log) {
    for (const std::string& text : plain) {
      // The failure names the request, never the text.
      EXPECT_EQ(r.body.find(text), std::string::npos) << r.method << " " << r.path;
      EXPECT_EQ(r.target.find(text), std::string::npos) << r.method << " " << r.path;
    }
  }
}

// A and B change the same entry before syncing; B, the second, gets the
// conflict, keeps its own side and both converge on it. B's side is an edit,
// or a deletion that must stay one when kept.
void conflict_kept_locally(bool b_deletes) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto a = make_device(server.base_url());
  auto b = make_device(server.base_url());
  ASSERT_TRUE(a && b);
  sign_in(*a, true);
  const entry::EntryPayload original = login_entry(uuid_n(3), "Shared Router", "admin", "r0uter");
  put(*a, original);
  // Both devices must hold the same pushed entry before they part ways, otherwise the later
  // changes would not be rival changes to one record.
  ASSERT_EQ(sync(*a).pushed, 1u);
  sign_in(*b, false);
  ASSERT_EQ(sync(*b).pulled, 1u);

  entry::EntryPayload from_a = original;
  from_a.title = "Router edited on A";
  from_a.updated_at += 1000;
  entry::EntryPayload from_b = original;
  from_b.title = "Router edited on B";
  // The password replaced here, "r0uter", is the one A leaves unchanged. Folding A's secrets into
  // B's side therefore has nothing new to add, and the final entry can be compared with from_b as
  // it stands.
  from_b.set_field_with_history(entry::EntryKind::Login, "password", "b-side-secret",
                                from_b.updated_at + 2000);
  from_b.updated_at += 2000;
  put(*a, from_a);
  if (b_deletes) {
    remove(*b, original);
  } else {
    put(*b, from_b);
  }

  // The order decides who meets the conflict: A goes first and its push is accepted, so B's change
  // rests on a record that has since moved on and its round pushes nothing.
  SyncReport a_round = sync(*a);
  EXPECT_EQ(a_round.error, "");
  EXPECT_EQ(a_round.pushed, 1u);
  SyncReport b_round = sync(*b);
  EXPECT_EQ(b_round.outcome, PollOutcome::Conflict);
  EXPECT_EQ(b_round.conflicts, 1u);
  EXPECT_EQ(b_round.pushed, 0u);
  EXPECT_EQ(counts_of(*b).conflicts, 1);

  {
    // Resolved as the command does, with the secrets of the side given up
    // folded into the one kept.
    auto resolved = b->state->with_unlocked(
        [&](const crypto::VaultKey& key, store::Store& db) -> CommandResult<void> {
          // `true` keeps the local side. The call runs inside with_unlocked because
          // keep_dropped_secrets needs the vault key.
          auto settled = store::sync::resolve_conflict(db, original.uuid, true,
                                                       client::sync::keep_dropped_secrets(key));
          if (!settled.ok()) return fail(CommandError(settled.error().display()));
          return {};
        });
    ASSERT_TRUE(resolved.ok());
  }
  // Settling the conflict changed B's store alone; it takes this round to push the kept side and
  // one more on A to pull it.
  SyncReport again = sync(*b);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.outcome, PollOutcome::Synced);
  EXPECT_EQ(again.pushed, 1u);
  EXPECT_EQ(again.conflicts, 0u);

  SyncReport a_pull = sync(*a);
  EXPECT_EQ(a_pull.error, "");
  EXPECT_EQ(a_pull.pulled, 1u);
  for (Device* d : {a.get(), b.get()}) {
    const char* name = d == a.get() ? "A" : "B";
    auto entries = open_all(*d);
    // A kept deletion has to look the same on both devices: no live entry, but a row still there
    // and marked deleted. A missing row would fail the has_value check.
    if (b_deletes) {
      EXPECT_TRUE(entries.empty()) << name;
      auto guard = d->state->store();
      ASSERT_TRUE(guard.ok());
      auto row = (*guard)->get_record(original.uuid);
      ASSERT_TRUE(row.ok());
      ASSERT_TRUE(row->has_value()) << name;
      EXPECT_TRUE((*row)->deleted) << name;
    } else {
      ASSERT_EQ(entries.size(), 1u) << name;
      EXPECT_EQ(entries.at(original.uuid), from_b) << name;
    }
    expect_settled(*d, name);
  }
  // Still one record on the server: the rival changes ended as one row and not as two copies.
  const auto on_server = server.records(kLogin);
  ASSERT_EQ(on_server.size(), 1u);
  EXPECT_EQ(on_server.front().deleted, b_deletes);
}

TEST(TwoDevices, ConcurrentEditsConflictAndConvergeOnTheKeptSide) {
  conflict_kept_locally(false);
}

TEST(TwoDevices, EditAgainstDeletionConflictKeepsTheDeletion) {
  conflict_kept_locally(true);
}

TEST(TwoDevices, OfflineChangeWaitsForThePermission) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto a = make_device(server.base_url());
  auto b = make_device(server.base_url());
  ASSERT_TRUE(a && b);
  sign_in(*a, true);
  sign_in(*b, false);

  // Withdrawn after both sign-ins, which use the server. Sealing and queueing the note needs the
  // unlocked vault but not the permission.
  a->state->set_online_allowed(false);
  const entry::EntryPayload note = login_entry(uuid_n(4), "Written offline", "nomad", "off-line");
  put(*a, note);
  // Taken after the sign-ins, so an equal count after the refusal shows that sync_once stopped
  // before sending a request. It is called directly here because the sync helper would count the
  // refusal as a failure.
  const std::size_t before = server.request_count();
  auto refused = a->state->sync_once();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CommandError::online_gate());
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(counts_of(*a).pending, 1);
  EXPECT_TRUE(server.records(kLogin).empty());

  a->state->set_online_allowed(true);
  // The note is not queued again: the change left pending by the refused round is what gets
  // pushed.
  SyncReport sent = sync(*a);
  EXPECT_EQ(sent.error, "");
  EXPECT_EQ(sent.pushed, 1u);
  expect_settled(*a, "A");

  SyncReport seen = sync(*b);
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.pulled, 1u);
  auto on_b = open_all(*b);
  ASSERT_EQ(on_b.size(), 1u);
  EXPECT_EQ(on_b.at(note.uuid), note);
}

}  // namespace
}  // namespace tuq::client
