// The fake server as a server restored from a backup or a proxy that lies:
// records set back, old copies replayed, forged deletions, a push answered
// with a chosen copy, a pull cursor that runs ahead, a push answer lost on
// the way and a restore that takes the tokens issued since. Checked over the
// wire.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_server/fake_server.hpp"
#include "tuq/base/json.hpp"

namespace tuq::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kLogin = "amy@example.org";
constexpr const char* kUuidA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kUuidB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    AccountSeed seed;
    seed.login_name = kLogin;
    ASSERT_GT(server_.seed_account(seed), 0);
    token_ = server_.issue_token(kLogin);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
  }

  struct Answer {
    int status = 0;
    Json body;
  };
  Answer post(const std::string& path, const Json& body) {
    auto res = client_->Post(path, {{"Authorization", "Bearer " + token_}}, body.dump(),
                             "application/json");
    if (!res) {
      ADD_FAILURE() << "no answer to " << path;
      return {};
    }
    return {res->status, Json::parse(res->body)};
  }
  Answer state() {
    auto res = client_->Get("/v1/state", {{"Authorization", "Bearer " + token_}});
    if (!res) {
      ADD_FAILURE() << "no answer to state";
      return {};
    }
    return {res->status, Json::parse(res->body)};
  }
  Answer pull(std::int64_t since) {
    return post("/v1/records/pull", {{"since", since}, {"limit", 200}});
  }
  static Json change(const std::string& uuid, std::int64_t base, const std::string& payload) {
    return {{"recordUuid", uuid},  {"kind", "login"},   {"payload", payload},
            {"baseVersion", base}, {"updatedAt", 1000}, {"deleted", false}};
  }
  Answer push(std::vector<Json> changes) {
    return post("/v1/records/push", {{"changes", changes}});
  }

  RecordState on_server(const std::string& uuid) const {
    for (const RecordState& r : server_.records(kLogin)) {
      if (r.record_uuid == uuid) return r;
    }
    ADD_FAILURE() << "no record " << uuid;
    return {};
  }
  std::int64_t server_seq() const { return server_.account(kLogin)->server_seq; }

  FakeServer server_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

// A restore from a backup: later records and versions are gone, the
// sequence is the backup's, and the server answers from it.
TEST_F(HostileServer, ARestoreFromABackupSetsRecordsVersionsAndSequenceBack) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE=")}).status, 200);
  const RecordsSnapshot backup = server_.snapshot_records(kLogin);
  ASSERT_EQ(backup.server_seq, 1);
  ASSERT_EQ(push({change(kUuidA, 1, "QTI="), change(kUuidB, 0, "QjE=")}).status, 200);
  ASSERT_EQ(server_seq(), 3);

  server_.restore_records(kLogin, backup);
  EXPECT_EQ(server_seq(), 1);
  EXPECT_EQ(state().body["serverSeq"], 1);
  EXPECT_EQ(state().body["liveRecords"], 1);
  const Json page = pull(0).body;
  ASSERT_EQ(page["records"].size(), 1u);
  EXPECT_EQ(page["records"][0]["payload"], "QTE=");
  EXPECT_EQ(page["records"][0]["version"], 1);
  EXPECT_EQ(page["records"][0]["serverSeq"], 1);
  // It goes on from the restored state: a change on version 2 is stale now.
  EXPECT_EQ(push({change(kUuidA, 2, "QTM=")}).status, 409);
  EXPECT_EQ(push({change(kUuidA, 1, "QTM=")}).body["serverSeq"], 2);
}

TEST_F(HostileServer, ASequenceSetBackRenumbersTheRecordsInTheirOrder) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE="), change(kUuidB, 0, "QjE=")}).status, 200);
  ASSERT_EQ(push({change(kUuidA, 1, "QTI=")}).status, 200);  // A is now the newest
  ASSERT_EQ(server_seq(), 3);
  struct Case {
    std::int64_t asked, seq, b_seq, a_seq;
  };
  // Never below the number of records, so that no two share a number.
  for (const Case c : {Case{2, 2, 1, 2}, Case{1, 2, 1, 2}, Case{0, 2, 1, 2}, Case{7, 7, 6, 7}}) {
    SCOPED_TRACE(c.asked);
    server_.set_back_sequence(kLogin, c.asked);
    EXPECT_EQ(server_seq(), c.seq);
    EXPECT_EQ(state().body["serverSeq"], c.seq);
    EXPECT_EQ(on_server(kUuidB).server_seq, c.b_seq);
    EXPECT_EQ(on_server(kUuidA).server_seq, c.a_seq);
    EXPECT_EQ(on_server(kUuidA).version, 2);
  }
  EXPECT_EQ(push({change(kUuidB, 1, "QjI=")}).body["serverSeq"], 8);
}

TEST_F(HostileServer, AnOldCopyIsReplayedAtTheChosenVersion) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE=")}).status, 200);
  const RecordState old_copy = on_server(kUuidA);
  ASSERT_EQ(push({change(kUuidA, 1, "QTI=")}).status, 200);
  ASSERT_EQ(push({change(kUuidA, 2, "QTM=")}).status, 200);
  for (const std::int64_t version : {3, 1, 9}) {  // the same, lower, higher
    SCOPED_TRACE(version);
    const std::int64_t before = server_seq();
    server_.replay_record(kLogin, old_copy, version);
    const Json page = pull(before).body;
    ASSERT_EQ(page["records"].size(), 1u);
    EXPECT_EQ(page["records"][0]["payload"], "QTE=");
    EXPECT_EQ(page["records"][0]["version"], version);
    EXPECT_EQ(page["records"][0]["serverSeq"], before + 1);
    EXPECT_EQ(page["serverSeq"], before + 1);
  }
}

TEST_F(HostileServer, AForgedDeletionKeepsThePayloadOneVersionUp) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE=")}).status, 200);
  EXPECT_FALSE(server_.forge_deletion(kLogin, kUuidB));
  ASSERT_TRUE(server_.forge_deletion(kLogin, kUuidA));
  const Json record = pull(1).body["records"][0];
  EXPECT_EQ(record["deleted"], true);
  EXPECT_EQ(record["payload"], "QTE=");
  EXPECT_EQ(record["version"], 2);
  EXPECT_EQ(record["serverSeq"], 2);
}

// The scripted copy answers the push that holds its record, nothing of the
// batch is applied, and once used up the server judges pushes itself.
TEST_F(HostileServer, APushIsAnswered409WithTheScriptedCopy) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE=")}).status, 200);
  RecordState older = on_server(kUuidA);
  ASSERT_EQ(push({change(kUuidA, 1, "QTI=")}).status, 200);
  server_.script_push_conflict({.record_uuid = kUuidA, .server = older});
  server_.script_push_conflict({.record_uuid = kUuidB, .server = std::nullopt, .times = 2});

  // A push without either record is not answered by them.
  const auto unrelated = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  ASSERT_EQ(push({change(unrelated, 0, "QzE=")}).status, 200);

  const Answer refused = push({change(kUuidA, 2, "QTM="), change(kUuidB, 0, "QjE=")});
  EXPECT_EQ(refused.status, 409);
  ASSERT_EQ(refused.body["conflicts"].size(), 2u);
  EXPECT_EQ(refused.body["conflicts"][0]["recordUuid"], kUuidA);
  EXPECT_EQ(refused.body["conflicts"][0]["server"]["payload"], "QTE=");
  EXPECT_EQ(refused.body["conflicts"][0]["server"]["version"], 1);
  EXPECT_EQ(refused.body["conflicts"][1]["recordUuid"], kUuidB);
  EXPECT_TRUE(refused.body["conflicts"][1]["server"].is_null());
  EXPECT_EQ(refused.body["serverSeq"], 3);
  EXPECT_EQ(on_server(kUuidA).payload, "QTI=");
  EXPECT_EQ(server_seq(), 3);

  // A's script is used up; B's answers once more.
  const Answer again = push({change(kUuidA, 2, "QTM="), change(kUuidB, 0, "QjE=")});
  EXPECT_EQ(again.status, 409);
  ASSERT_EQ(again.body["conflicts"].size(), 1u);
  EXPECT_EQ(again.body["conflicts"][0]["recordUuid"], kUuidB);
  EXPECT_EQ(push({change(kUuidA, 2, "QTM="), change(kUuidB, 0, "QjE=")}).status, 200);
}

TEST_F(HostileServer, APullCursorCanRunAheadOfTheServer) {
  ASSERT_EQ(push({change(kUuidA, 0, "QTE="), change(kUuidB, 0, "QjE=")}).status, 200);
  server_.script_pull_cursor({.next_since = 1'000'001});
  const Json ahead = pull(0).body;
  EXPECT_EQ(ahead["records"].size(), 2u);
  EXPECT_EQ(ahead["nextSince"], 1'000'001);
  EXPECT_EQ(ahead["serverSeq"], 2);
  EXPECT_EQ(ahead["hasMore"], false);
  EXPECT_EQ(pull(0).body["nextSince"], 2);

  server_.script_pull_cursor({.next_since = 50, .times = -1});
  EXPECT_EQ(pull(1).body["nextSince"], 50);
  EXPECT_EQ(pull(1).body["nextSince"], 50);
  server_.clear_scripts();
  EXPECT_EQ(pull(1).body["nextSince"], 2);
}

TEST_F(HostileServer, AnAppliedPushCanLoseItsAnswer) {
  server_.script_answer_lost({});
  // A refused push keeps its answer: only an applied one loses it.
  ASSERT_EQ(push({change(kUuidA, 5, "QTE=")}).status, 409);

  auto lost =
      client_->Post("/v1/records/push", {{"Authorization", "Bearer " + token_}},
                    Json{{"changes", {change(kUuidA, 0, "QTE=")}}}.dump(), "application/json");
  EXPECT_FALSE(lost);  // cut off before its body
  EXPECT_EQ(on_server(kUuidA).version, 1);
  EXPECT_EQ(server_seq(), 1);

  // Used up: the next push is answered whole.
  const Answer next = push({change(kUuidA, 1, "QTI=")});
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body["serverSeq"], 2);

  // Any endpoint, by method and path.
  server_.script_answer_lost({.endpoint = "GET /v1/state"});
  EXPECT_EQ(push({change(kUuidA, 2, "QTM=")}).status, 200);
  EXPECT_FALSE(client_->Get("/v1/state", {{"Authorization", "Bearer " + token_}}));
  EXPECT_EQ(state().body["serverSeq"], 3);
}

TEST_F(HostileServer, ARestoreCanTakeTheTokensIssuedSince) {
  const std::vector<std::string> then = server_.tokens(kLogin);
  ASSERT_EQ(then, std::vector<std::string>{token_});
  const std::string older = token_;
  token_ = server_.issue_token(kLogin, "dev-2");
  EXPECT_EQ(server_.tokens(kLogin).size(), 2u);
  EXPECT_EQ(state().status, 200);

  server_.keep_only_tokens(kLogin, then);
  EXPECT_EQ(state().status, 401);
  token_ = older;
  EXPECT_EQ(state().status, 200);
  EXPECT_EQ(server_.tokens(kLogin), then);
}

}  // namespace
}  // namespace tuq::test
