/*
 * Pins how the client turns the outcome of a state, pull or push call into a typed answer or into
 * a SyncError of a given kind and text. The first tests feed the mapping and the wire readers
 * directly, or script canned bodies into a FakeServer that a client from client_for then calls.
 * The later ones drop the scripts and let the fake server's own records answer, so versions,
 * sequence numbers and paging are checked end to end. Many messages are compared in full, so
 * rewording one in the client breaks a table here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client_test_support.hpp"
#include "tuq/base/json.hpp"
#include "tuq/client/backend_sync_api.hpp"
#include "tuq/client/sync_wire.hpp"

namespace tuq::client {
namespace {

using store::sync::RecordChange;
using store::sync::SyncError;
using testing::client_for;
using Kind = SyncError::Kind;

// The status picks the kind, except for 409, where the error code decides as well: "conflict"
// gives Conflict, while "vault_mismatch" gives Fatal. Transport failures, 429 and the 5xx cases
// are Retryable. Statuses with no rule of their own, such as 418 or 302, end as Fatal with the
// number and code in the text.
TEST(SyncWire, SyncErrorFromHttpError) {
  struct Case {
    HttpError in;
    Kind kind;
    // Empty for Unauthorized and Conflict: those kinds drop the server's "m" and are told apart by
    // kind alone.
    std::string message;
  };
  const Case cases[] = {
      {HttpError::transport("refused"), Kind::Retryable, "refused"},
      {HttpError::decode("bad json"), Kind::Fatal, "bad json"},
      {HttpError::status(400, "bad", "m"), Kind::Fatal, "bad：m"},
      {HttpError::status(404, "nf", "m"), Kind::Fatal, "nf：m"},
      {HttpError::status(413, "big", "m"), Kind::Fatal, "big：m"},
      {HttpError::status(422, "inv", "m"), Kind::Fatal, "inv：m"},
      {HttpError::status(401, "x", "m"), Kind::Unauthorized, ""},
      {HttpError::status(403, "x", "m"), Kind::Unauthorized, ""},
      {HttpError::status(409, "conflict", "m"), Kind::Conflict, ""},
      {HttpError::status(409, "vault_mismatch", "m"), Kind::Fatal,
       "库身份对不上（vault_mismatch）：m"},
      {HttpError::status(429, "slow", "m"), Kind::Retryable, "请求太频繁：m"},
      {HttpError::status(418, "teapot", "m"), Kind::Fatal, "未预期的状态码 418（teapot）：m"},
      {HttpError::status(426, "upgrade_required", "m"), Kind::Fatal,
       "未预期的状态码 426（upgrade_required）：m"},
      {HttpError::status(302, "unknown", ""), Kind::Fatal, "未预期的状态码 302（unknown）："},
      {HttpError::status(500, "x", "m"), Kind::Retryable, "服务端错误 500：m"},
      {HttpError::status(503, "x", "down"), Kind::Retryable, "服务端错误 503：down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.display());
    const SyncError e = sync_error_from(c.in);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
    // An HttpError made from a status, a code and a message has no conflict list to pass on, so
    // the result must hold an empty list and sequence 0 rather than leftovers.
    if (c.kind == Kind::Conflict) {
      EXPECT_TRUE(e.conflict_error().conflicts.empty());
      EXPECT_EQ(e.conflict_error().server_seq, 0);
    }
  }
}

// One sound record in wire form, shared by several tests. Its version 4, updatedAt 9 and serverSeq
// 12 are compared literally further down, so changing a number here means changing those checks
// too.
const char* kRecord =
    R"({"recordUuid":"u1","kind":"login","payload":"QQ==","version":4,"updatedAt":9,"deleted":false,"serverSeq":12})";

// A 409 to a push is read by its own rule before the general mapping applies. Any body readable as
// a conflict answer gives Conflict, and a missing list counts as empty, so even the code
// "vault_mismatch" ends as Conflict here. Only when that reading fails (empty body, HTML, or
// "conflicts":5) does the general mapping take over and give Fatal, with "unknown" standing in
// where no code could be read.
TEST(SyncWire, PushRule) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Kind kind;
    std::string message;  // Retryable/Fatal; "" for others
    std::size_t conflicts = 0;
    // Compared only for Conflict cases. Zero is also what a conflict answer without serverSeq has
    // to yield.
    std::int64_t server_seq = 0;
  };
  const std::vector<Case> cases = {
      {"409 with conflicts", 409,
       std::string(R"({"conflicts":[{"recordUuid":"u1","server":)") + kRecord +
           R"(},{"recordUuid":"u2","server":null}],"serverSeq":77})",
       Kind::Conflict, "", 2, 77},
      {"409 conflicts without seq", 409, R"({"conflicts":[{"recordUuid":"u2"}]})", Kind::Conflict,
       "", 1, 0},
      {"409 error body conflict", 409, R"({"error":"conflict","message":"m"})", Kind::Conflict, "",
       0, 0},
      {"409 error body other", 409, R"({"error":"vault_mismatch","message":"m"})", Kind::Conflict,
       "", 0, 0},
      {"409 empty", 409, "", Kind::Fatal, "库身份对不上（unknown）："},
      {"409 not json", 409, "<html>", Kind::Fatal, "库身份对不上（unknown）："},
      {"409 bad conflicts", 409, R"({"error":"other","message":"m","conflicts":5})", Kind::Fatal,
       "库身份对不上（other）：m"},
      {"401", 401, R"({"error":"unauthorized"})", Kind::Unauthorized, ""},
      {"429", 429, R"({"error":"slow","message":"wait"})", Kind::Retryable, "请求太频繁：wait"},
      {"503", 503, R"({"message":"down"})", Kind::Retryable, "服务端错误 503：down"},
      {"418", 418, R"({"error":"teapot","message":"m"})", Kind::Fatal,
       "未预期的状态码 418（teapot）：m"},
      {"426", 426, R"({"error":"upgrade_required","message":"m"})", Kind::Fatal,
       "未预期的状态码 426（upgrade_required）：m"},
  };
  test::FakeServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's answer, so this push can only meet the one scripted next.
    server.clear_scripts();
    server.script("POST /v1/records/push", {.status = c.status, .body = c.body});
    auto client = client_for(server);
    client.set_token("t");
    // Two changes go out because an answer may not list more conflicts than were sent, and the
    // first case lists two.
    auto r = client.push({RecordChange{"u1", "login", "QQ==", 3, 1, false},
                          RecordChange{"u2", "login", "QQ==", 3, 1, false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
    EXPECT_EQ(r.error().message(), c.message);
    if (c.kind == Kind::Conflict) {
      const auto& ce = r.error().conflict_error();
      ASSERT_EQ(ce.conflicts.size(), c.conflicts);
      EXPECT_EQ(ce.server_seq, c.server_seq);
      // Only the two-conflict case carries server records: u1 comes with kRecord, hence 12, and u2
      // has "server":null, which must read as no value. The size ASSERT above keeps both indexes
      // in range.
      if (c.conflicts == 2) {
        ASSERT_TRUE(ce.conflicts[0].server.has_value());
        EXPECT_EQ(ce.conflicts[0].server->server_seq, 12);
        EXPECT_FALSE(ce.conflicts[1].server.has_value());
      }
    }
  }
}

// Many small values cost the tree tens of times their text: an answer
// holding more than any sound one does, or more records or conflicts than
// were asked for or sent, is refused before anything is built from it.
TEST(SyncWire, AnswersBeyondTheirShapeAreRefusedUnread) {
  // Joins n copies with commas and no trailing one, so repeated("0", 3) gives "0,0,0" and the
  // result can sit between JSON brackets.
  const auto repeated = [](const std::string& one, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += (i ? "," : "") + one;
    return out;
  };
  // Closes the array that a body leaves open and adds the remaining fields of a pull answer, so
  // each body built with it is complete JSON.
  const std::string tail = R"(],"hasMore":false,"nextSince":1,"serverSeq":1})";
  // Each body overshoots one limit: 70,000 elements against 65,536 values, 201 records against the
  // 200 asked for, 100 nested arrays against 64 levels, 3 conflicts against 2 changes. The
  // expected text names the limit, which shows which check fired. Seventy thousand empty arrays
  // are not records either, yet the complaint must be about their number.
  const struct {
    const char* name;
    const char* endpoint;
    int status;
    std::string body;
    std::string message;  // part of the fatal error's message
  } cases[] = {
      {"a page of empty arrays", "POST /v1/records/pull", 200,
       R"({"records":[)" + repeated("[]", 70'000) + tail, "值超过 65536 个"},
      {"values under a key nobody reads", "POST /v1/records/pull", 200,
       R"({"padding":[)" + repeated("0", 70'000) + R"(],"records":[)" + tail, "值超过 65536 个"},
      {"more records than the page asked for", "POST /v1/records/pull", 200,
       R"({"records":[)" + repeated(kRecord, 201) + tail, "一页里有 201 条记录，比要的 200 条多"},
      {"nested past the limit", "POST /v1/records/pull", 200,
       std::string(100, '[') + std::string(100, ']'), "嵌套超过 64 层"},
      {"a 409 of more conflicts than changes sent", "POST /v1/records/push", 409,
       R"({"conflicts":[)" + repeated(R"({"recordUuid":"u1"})", 3) + "]}",
       "推送的冲突回答看不懂：列了 3 条冲突，推上去的改动只有 2 条"},
      {"a 409 of many values", "POST /v1/records/push", 409,
       R"({"conflicts":[],"x":[)" + repeated("[]", 70'000) + "]}", "值超过 65536 个"},
      {"a push answer of many values", "POST /v1/records/push", 200,
       R"({"applied":[)" + repeated("{}", 70'000) + R"(],"conflicts":[],"serverSeq":1})",
       "推送的响应看不懂：值超过 65536 个"},
  };
  test::FakeServer server;
  auto client = client_for(server);
  client.set_token("t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_scripts();
    server.script(c.endpoint, {.status = c.status, .body = c.body});
    // The call has to match the scripted endpoint. Its arguments also set the bounds under test:
    // the 200 passed to pull is what 201 records exceed, and the two changes pushed are what three
    // conflicts exceed.
    const bool pull = std::string(c.endpoint).ends_with("pull");
    const auto error = pull ? client.pull(0, 200).error()
                            : client
                                  .push({RecordChange{"u1", "login", "QQ==", 3, 1, false},
                                         RecordChange{"u2", "login", "QQ==", 3, 1, false}})
                                  .error();
    EXPECT_EQ(error.kind(), Kind::Fatal) << error.display();
    EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
  }
  // At the limits themselves the answers are read.
  server.clear_scripts();
  // Counting each record and its seven fields, 200 records come to about 1,600 values, far below
  // 65,536, so the record count alone sits at its limit.
  server.script("POST /v1/records/pull",
                {.status = 200, .body = R"({"records":[)" + repeated(kRecord, 200) + tail});
  auto page = client.pull(0, 200);
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->records.size(), 200u);
  server.script(
      "POST /v1/records/push",
      {.status = 409, .body = R"({"conflicts":[{"recordUuid":"u1"},{"recordUuid":"u2"}]})"});
  auto refused = client.push({RecordChange{"u1", "login", "QQ==", 3, 1, false},
                              RecordChange{"u2", "login", "QQ==", 3, 1, false}});
  EXPECT_EQ(refused.error().kind(), Kind::Conflict);
}

// A 2xx push answer that cannot be read is Fatal, not Retryable. An empty batch is still sent, so
// push({}) is enough to fetch each scripted body, and .times = 1 uses up one script per call.
TEST(SyncWire, PushAnswer2xx) {
  test::FakeServer server;
  auto client = client_for(server);
  client.set_token("t");
  server.script("POST /v1/records/push",
                {.status = 200, .body = R"({"applied":[],"serverSeq":1})", .times = 1});
  auto missing = client.push({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Kind::Fatal);
  EXPECT_EQ(missing.error().message(), "推送的响应看不懂：missing field `conflicts`");
  server.script(
      "POST /v1/records/push",
      {.status = 200,
       .body = R"({"applied":[{"recordUuid":"u","version":2}],"conflicts":[],"serverSeq":5})",
       .times = 1});
  auto ok = client.push({});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->applied.size(), 1u);
  EXPECT_EQ(ok->server_seq, 5);
  // An empty body is not JSON. rfind with position 0 is a starts-with test, so the parser's own
  // wording after the prefix stays open.
  server.script("POST /v1/records/push", {.status = 200, .body = "", .times = 1});
  EXPECT_EQ(client.push({}).error().message().rfind("推送的响应看不懂：", 0), 0u);
}

TEST(SyncWire, StateAndPullErrors) {
  test::FakeServer server;
  auto client = client_for(server);
  // Without a token the call fails before anything is sent, which the request count of 0 confirms.
  auto no_token = client.state();
  ASSERT_FALSE(no_token.ok());
  EXPECT_EQ(no_token.error(), SyncError::retryable("还没有登录"));
  EXPECT_EQ(no_token.error().display(), "网络问题，稍后重试：还没有登录");
  EXPECT_EQ(server.request_count(), 0u);

  client.set_token("t");
  // These two fields alone do not make a whole state answer, so a 200 still ends as Fatal.
  server.script("*", {.status = 200, .body = R"({"serverSeq":1,"serverTime":2})", .times = 1});
  EXPECT_EQ(client.state().error().kind(), Kind::Fatal);
  // Two uses, one for state and one for pull. On these endpoints a 409 follows the general mapping
  // by error code, so "other" below is Fatal, where a push with the same body would report
  // Conflict.
  server.script("*", {.status = 409, .body = R"({"error":"conflict","message":"m"})", .times = 2});
  EXPECT_EQ(client.state().error().kind(), Kind::Conflict);
  EXPECT_EQ(client.pull(0, 200).error().kind(), Kind::Conflict);
  server.script("*", {.status = 409, .body = R"({"error":"other","message":"m"})", .times = 1});
  EXPECT_EQ(client.pull(0, 200).error(), SyncError::fatal("库身份对不上（other）：m"));

  server.script("POST /v1/records/pull",
                {.status = 200,
                 .body = R"({"records":[],"hasMore":false,"nextSince":0,"serverSeq":0})",
                 .times = 1});
  EXPECT_TRUE(client.pull(0, 200).ok());
  server.script(
      "POST /v1/records/pull",
      {.status = 200, .body = R"({"records":[],"nextSince":0,"serverSeq":0})", .times = 1});
  EXPECT_EQ(client.pull(0, 200).error().kind(), Kind::Fatal);
}

// Unknown keys are let through, but a missing, null, wrongly typed or repeated field fails the
// whole page. Integers must be written plainly and fit 64 signed bits: 1e3 is refused although it
// equals 1000, and 18446744073709551615 is 2^64 - 1, above the maximum of 2^63 - 1.
TEST(SyncWire, MessagesAreReadStrictly) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  const std::string rec = kRecord;
  const Case cases[] = {
      {"page", R"({"records":[)" + rec + R"(],"hasMore":true,"nextSince":12,"serverSeq":20})",
       true},
      {"unknown keys ignored",
       R"({"records":[],"hasMore":false,"nextSince":0,"serverSeq":0,"x":null})", true},
      {"record missing serverSeq",
       R"({"records":[{"recordUuid":"u1","kind":"login","payload":"","version":1,"updatedAt":0,"deleted":false}],"hasMore":false,"nextSince":0,"serverSeq":0})",
       false},
      {"deleted as number",
       R"({"records":[{"recordUuid":"u1","kind":"login","payload":"","version":1,"updatedAt":0,"deleted":0,"serverSeq":1}],"hasMore":false,"nextSince":0,"serverSeq":0})",
       false},
      {"null records", R"({"records":null,"hasMore":false,"nextSince":0,"serverSeq":0})", false},
      {"payload as number",
       R"({"records":[{"recordUuid":"u1","kind":"login","payload":7,"version":1,"updatedAt":0,"deleted":false,"serverSeq":1}],"hasMore":false,"nextSince":0,"serverSeq":0})",
       false},
      {"payload missing",
       R"({"records":[{"recordUuid":"u1","kind":"login","version":1,"updatedAt":0,"deleted":false,"serverSeq":1}],"hasMore":false,"nextSince":0,"serverSeq":0})",
       false},
      {"repeated key",
       R"({"records":[],"hasMore":false,"hasMore":true,"nextSince":0,"serverSeq":0})", false},
      {"exponent", R"({"records":[],"hasMore":false,"nextSince":1e3,"serverSeq":0})", false},
      {"beyond i64",
       R"({"records":[],"hasMore":false,"nextSince":0,"serverSeq":18446744073709551615})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = json::parse(c.body);
    // Either stage may refuse a body, the parser or the reader. The table asks only whether both
    // let it through.
    const bool ok = parsed.ok() && wire::read_pull_response(*parsed).ok();
    EXPECT_EQ(ok, c.ok);
    // Taking the payloads out instead of copying them reads the same.
    if (!parsed.ok()) continue;
    auto read = wire::read_pull_response(*parsed);
    // Has to come after the copying read, because it takes the payload strings out of the tree
    // that both work on.
    auto taken = wire::take_pull_response(*parsed);
    ASSERT_EQ(taken.ok(), read.ok());
    if (read.ok()) {
      EXPECT_EQ(taken->records, read->records);
    } else {
      EXPECT_EQ(taken.error().message, read.error().message);
    }
  }
  auto page = wire::read_pull_response(json::parse(cases[0].body).value()).value();
  ASSERT_EQ(page.records.size(), 1u);
  // The payload stays in its base64 form. Version 4, updatedAt 9 and serverSeq 12 all differ, so a
  // reader that swapped two of them would be caught.
  EXPECT_EQ(page.records[0], (store::sync::ServerRecord{"u1", "login", "QQ==", 4, 9, false, 12}));
  EXPECT_TRUE(page.has_more);
  EXPECT_EQ(page.next_since, 12);

  auto state = json::parse(R"({"serverSeq":3,"serverTime":4})").value();
  EXPECT_FALSE(wire::read_state_response(state).ok());
}

TEST(SyncWire, FakeServerSyncSemantics) {
  test::FakeServer server;
  server.seed_account({.login_name = "alice"});
  auto client = client_for(server);
  client.set_token(server.issue_token("alice"));

  // Base version 0 stands for a record the server does not hold yet. Each change gets version 1
  // and the next sequence number, so three changes leave server_seq at 3.
  auto pushed = client.push({RecordChange{"a", "login", "QQ==", 0, 10, false},
                             RecordChange{"b", "note", "Qg==", 0, 11, false},
                             RecordChange{"c", "note", "Qw==", 0, 12, false}});
  ASSERT_TRUE(pushed.ok()) << pushed.error().display();
  ASSERT_EQ(pushed->applied.size(), 3u);
  EXPECT_EQ(pushed->applied[0].version, 1);
  EXPECT_EQ(pushed->server_seq, 3);
  EXPECT_EQ(client.state().value().live_records, 3);

  // A stale base version anywhere in the batch applies nothing.
  auto stale = client.push({RecordChange{"a", "login", "QUE=", 1, 20, false},
                            RecordChange{"b", "note", "QkI=", 0, 21, true}});
  ASSERT_FALSE(stale.ok());
  ASSERT_EQ(stale.error().kind(), Kind::Conflict);
  // Only b is listed. The change to a names base 1, its current version, while b names 0 although
  // the server already has it at 1. That a stays at version 1 below shows the good half of the
  // batch was held back too.
  ASSERT_EQ(stale.error().conflict_error().conflicts.size(), 1u);
  EXPECT_EQ(stale.error().conflict_error().conflicts[0].record_uuid, "b");
  EXPECT_EQ(stale.error().conflict_error().conflicts[0].server->version, 1);
  EXPECT_EQ(server.records("alice")[0].version, 1);

  // The since value is exclusive. With sequences 1 to 3 and a limit of 2, the first page ends at 2
  // with more to come, and asking again from 2 yields just c and next_since 3.
  auto first = client.pull(0, 2).value();
  ASSERT_EQ(first.records.size(), 2u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_since, 2);
  auto second = client.pull(first.next_since, 2).value();
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_FALSE(second.has_more);
  EXPECT_EQ(second.next_since, 3);
  EXPECT_EQ(second.records[0].record_uuid, "c");

  server.set_upgrade_required(true);
  auto gated = client.state();
  ASSERT_FALSE(gated.ok());
  // A 426 has no kind of its own, so the number and code in the text are what let a reader
  // recognise it.
  EXPECT_NE(gated.error().display().find("426"), std::string::npos);
  EXPECT_NE(gated.error().display().find("upgrade_required"), std::string::npos);
}

TEST(SyncWire, BackendServesAsSyncApi) {
  test::FakeServer server;
  server.seed_account({.login_name = "alice"});
  auto client = client_for(server);
  client.set_token(server.issue_token("alice"));
  // The adapter is built here from a client the test keeps and below from a unique_ptr it takes
  // over. Calls go through the SyncApi reference to exercise the interface.
  BackendSyncApi borrowed(client);
  store::sync::SyncApi& api = borrowed;
  EXPECT_EQ(api.push({RecordChange{"a", "login", "QQ==", 0, 1, false}}).value().server_seq, 1);
  EXPECT_EQ(api.state().value().server_seq, 1);

  // This client never gets a token, so the pull must fail with the not-logged-in error, passed
  // through the adapter unchanged.
  auto owned_client = std::make_unique<BackendClient>(client_for(server));
  BackendSyncApi owned(std::move(owned_client));
  EXPECT_EQ(owned.pull(0, 200).error(), SyncError::retryable("还没有登录"));
}

// Four threads push five records each to one account, every thread with its own client. The uuids
// r0-0 to r3-4 are distinct and use base version 0, so no push can conflict and all 20 must be
// applied.
TEST(SyncWire, ConcurrentClientsGetDistinctSequenceNumbers) {
  test::FakeServer server;
  server.seed_account({.login_name = "alice"});
  const std::string token = server.issue_token("alice");
  std::vector<std::thread> threads;
  std::atomic<int> applied{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // is shared by reference, which is why applied is atomic.
    threads.emplace_back([&, t] {
      auto client = client_for(server);
      client.set_token(token);
      for (int i = 0; i < 5; ++i) {
        const std::string uuid = "r" + std::to_string(t) + "-" + std::to_string(i);
        auto r = client.push({RecordChange{uuid, "note", "QQ==", 0, i, false}});
        if (r.ok()) applied += static_cast<int>(r->applied.size());
      }
    });
  }
  // Joining comes before the checks so that every push has finished, and destroying a joinable
  // std::thread would end the program.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(applied.load(), 20);
  const auto records = server.records("alice");
  ASSERT_EQ(records.size(), 20u);
  // The records must come back in sequence order as exactly 1 to 20, so a number given out twice
  // or skipped shows up at its index.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].server_seq, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(server.request_count(), 20u);
}

}  // namespace
}  // namespace tuq::client
