// Random histories of two devices against one server: edits, deletions,
// rounds, answers lost after the server committed, edits staged while a push
// is under way, and conflicts settled either way. After every step each
// device's latest change to a record is on the server, still queued, or held
// as the local side of a conflict; at the end everything converges.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::FakeSyncApi;
using testing::stage;
using testing::text_of;

struct Change {
  std::string content;
  bool deleted = false;
};

struct Device {
  Store store = testing::open_memory_store();
  // The latest change made here to each uuid and not yet seen on the server.
  std::map<std::string, Change> intents;
};

class History {
 public:
  explicit History(unsigned seed) : rng_(seed) {}

  void step(int n) {
    Device& d = dev_[pick(2)];
    const std::string uuid = testing::uuid_of(static_cast<int>(pick(6)));
    const unsigned what = pick(10);
    if (what < 3) {
      edit(d, uuid, "edit " + std::to_string(n), false);
    } else if (what < 4) {
      edit(d, uuid, "delete " + std::to_string(n), true);
    } else if (what < 8) {
      round(d, n);
    } else {
      settle_one(d);
    }
    check();
  }

  // Settles every conflict and syncs until both devices are quiet.
  void converge() {
    for (int i = 0; i < 12; ++i) {
      for (Device& d : dev_) {
        auto listed = d.store.list_conflicts();
        ASSERT_TRUE(listed.ok());
        for (const ConflictRecord& c : *listed)
          settle(d, c, !c.local_kind.empty());
        auto r = SyncEngine(*direct(d), api_).sync();
        ASSERT_TRUE(r.ok()) << r.error().display();
        check();
      }
      if (quiet()) break;
    }
    ASSERT_TRUE(quiet());
    for (Device& d : dev_) {
      ASSERT_TRUE(SyncEngine(*direct(d), api_).sync().ok());
      EXPECT_TRUE(d.intents.empty());
      EXPECT_EQ(view(d.store), server_view());
    }
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  std::unique_ptr<DirectSyncStore> direct(Device& d) {
    return std::make_unique<DirectSyncStore>(d.store);
  }

  void edit(Device& d, const std::string& uuid, const std::string& content, bool deleted) {
    stage(d.store, uuid, content, deleted);
    d.intents[uuid] = {content, deleted};
  }

  void round(Device& d, int n) {
    if (pick(5) == 0) api_.lose_answers = 1;
    if (pick(4) == 0) {
      const std::string uuid = testing::uuid_of(static_cast<int>(pick(6)));
      api_.before_push_answer = [this, &d, uuid, n,
                                 done = false](const std::vector<RecordChange>&) mutable {
        if (!std::exchange(done, true)) edit(d, uuid, "during push " + std::to_string(n), false);
      };
    }
    auto r = SyncEngine(*direct(d), api_).sync();
    api_.before_push_answer = nullptr;
    api_.lose_answers = 0;
    if (!r.ok()) {
      ASSERT_EQ(r.error().kind(), SyncError::Kind::Retryable) << r.error().display();
    }
  }

  void settle_one(Device& d) {
    auto listed = d.store.list_conflicts();
    ASSERT_TRUE(listed.ok());
    if (listed->empty()) return;
    const ConflictRecord c = (*listed)[pick(static_cast<unsigned>(listed->size()))];
    settle(d, c, !c.local_kind.empty() && pick(2) == 0);
  }

  void settle(Device& d, const ConflictRecord& c, bool use_local) {
    const auto queued = testing::queued(d.store, c.record_uuid);
    ASSERT_TRUE(resolve_conflict(d.store, c.record_uuid, use_local).ok());
    // Choosing the server's side gives up on purpose everything this device
    // held for the entry: the filed local change and any edit queued since.
    auto it = d.intents.find(c.record_uuid);
    const auto given_up = [&](const Change& latest) {
      return blob(latest.content) == c.local_payload ||
             (queued && blob(latest.content) == queued->payload_blob);
    };
    if (!use_local && it != d.intents.end() && given_up(it->second)) d.intents.erase(it);
  }

  // Every device's latest change is somewhere it can still reach the server.
  void check() {
    for (Device& d : dev_) {
      for (auto it = d.intents.begin(); it != d.intents.end();) {
        const auto& [uuid, want] = *it;
        SCOPED_TRACE(uuid + " " + want.content);
        const auto srv = api_.records().find(uuid);
        const bool on_server = srv != api_.records().end() &&
                               decode_base64(srv->second.payload).value() == blob(want.content) &&
                               srv->second.deleted == want.deleted;
        const auto q = testing::queued(d.store, uuid);
        const bool queued =
            q && q->payload_blob == blob(want.content) && q->deleted == want.deleted;
        const auto c = testing::conflict(d.store, uuid);
        const bool filed =
            c && c->local_payload == blob(want.content) && c->local_deleted == want.deleted;
        EXPECT_TRUE(on_server || queued || filed);
        it = on_server ? d.intents.erase(it) : std::next(it);
      }
    }
  }

  bool quiet() {
    for (Device& d : dev_) {
      if (d.store.pending_count().value() != 0 || d.store.conflict_count().value() != 0) {
        return false;
      }
    }
    return true;
  }

  using View = std::map<std::string, std::tuple<std::string, std::int64_t, bool>>;

  static View view(Store& s) {
    View v;
    const auto listed = s.list_records(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(listed.ok());
    for (const LocalRecord& r : listed.value()) {
      v[r.record_uuid] = {text_of(r.payload_blob), r.version, r.deleted};
    }
    return v;
  }

  View server_view() const {
    View v;
    for (const auto& [uuid, r] : api_.records()) {
      v[uuid] = {text_of(decode_base64(r.payload).value()), r.version, r.deleted};
    }
    return v;
  }

  std::mt19937 rng_;
  FakeSyncApi api_;
  Device dev_[2];
};

TEST(SyncHistory, NoChangeLostOverRandomHistories) {
  diag::set_sink([](std::string_view) {});
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    History h(seed);
    for (int n = 0; n < 70; ++n) {
      h.step(n);
      if (::testing::Test::HasFailure()) break;
    }
    h.converge();
    if (::testing::Test::HasFailure()) break;
  }
  diag::set_sink({});
}

}  // namespace
}  // namespace tuq::store::sync
