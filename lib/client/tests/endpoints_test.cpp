/*
 * Drives BackendClient against a FakeServer and checks both directions of a call: the request as
 * the server logged it, and what the client makes of the answer. The server is either left to its
 * own account logic, so that register, login, recovery and revocation act on shared state, or
 * given a scripted reply to produce statuses and bodies at will. A client carries its bearer token
 * from call to call, so many tests come down to when that token is set, kept or cleared. Account
 * calls fail with an HttpError, while state, pull and push fail with a SyncError that is judged by
 * its kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_test_support.hpp"
#include "tuq/base/json.hpp"
#include "tuq/client/account_wire.hpp"

namespace tuq::client {
namespace {

using store::sync::RecordChange;
using testing::client_for;
using testing::header_names;
using testing::last;
using testing::test_device;

// What test_device() looks like inside a request body. Bodies are compared as text, so the keys
// stand in alphabetical order without spaces, and a change to test_device() has to be repeated
// here.
constexpr const char* kDeviceJson =
    R"({"appVersion":"0.1.0","deviceName":"box","deviceUuid":"dev-uuid-1","platform":"linux"})";

// Builds the complete header list for one request, to be compared with header_names(). At most one
// of body and empty_post may be true, since each adds content-length and a second copy would break
// the comparison.
std::vector<std::string> expected_headers(bool body, bool empty_post, bool bearer) {
  std::vector<std::string> names = {"accept", "host", "user-agent", "x-quenlet-platform",
                                    "x-quenlet-version"};
  if (body) {
    names.push_back("content-length");
    names.push_back("content-type");
  }
  if (empty_post) names.push_back("content-length");
  if (bearer) names.push_back("authorization");
  // header_names() sorts too, and the vectors are compared element by element. Without this,
  // "authorization", appended last, would not stand in its place after "accept".
  std::sort(names.begin(), names.end());
  return names;
}

// Goes through a table of calls and compares method, target, body and header names of what reached
// the server. The calls' results are dropped because the request is what counts here, whether or
// not the server liked it.
TEST(Endpoints, ExactRequestOnTheWire) {
  struct Case {
    const char* name;
    // Takes the client as a parameter because the loop below makes a new one for each case.
    std::function<void(BackendClient&)> call;
    const char* method;
    std::string target;
    std::string body;  // empty: none
    // Whether the request must carry the token. The loop sets a token for every case, so false
    // means the client has to hold it back.
    bool bearer;
  };
  // The short values differ from one another within each request, so two swapped fields would show
  // up in the body comparison.
  const RegisterRequest reg{"alice", "ks", "ah", "ws", "kc", "ct", "linux"};
  const ChangeAuthRequest change{"alice", "old", "new", "nks", "nws", "nkc", "nct"};
  const CompleteRecoveryRequest complete{"new", "nks", "nws", "nkc", "nct"};
  // The lambdas that capture by reference use the three requests above, which live as long as this
  // table. Expected bodies have their keys in alphabetical order, but the pushed changes keep the
  // caller's order: u-2 stays ahead of u-1. In the query, "a b+c" becomes a%20b%2Bc, because a
  // bare plus could be read as a space.
  const std::vector<Case> cases = {
      {"register", [&](BackendClient& c) { (void)c.register_account(reg, test_device()); }, "POST",
       "/v1/register",
       std::string(R"({"authHash":"ah","commitTag":"ct","device":)") + kDeviceJson +
           R"(,"kdfSalt":"ks","keyCommit":"kc","loginName":"alice","platform":"linux","wrapSalt":"ws"})",
       false},
      {"login", [](BackendClient& c) { (void)c.login("alice", "ah", test_device()); }, "POST",
       "/v1/login",
       std::string(R"({"authHash":"ah","device":)") + kDeviceJson + R"(,"loginName":"alice"})",
       false},
      {"recovery salt of a name",
       [](BackendClient& c) { (void)c.recovery_salt(std::string_view("a b+c")); }, "GET",
       "/v1/recovery/code?login_name=a%20b%2Bc", "", false},
      {"fresh recovery salt", [](BackendClient& c) { (void)c.recovery_salt(std::nullopt); }, "GET",
       "/v1/recovery/code", "", false},
      {"put recovery", [](BackendClient& c) { (void)c.put_recovery("pf", "rs", "rc"); }, "POST",
       "/v1/recovery", R"({"proof":"pf","recCommit":"rc","recSalt":"rs"})", true},
      {"redeem", [](BackendClient& c) { (void)c.redeem_recovery("alice", "pf", test_device()); },
       "POST", "/v1/recovery/redeem",
       std::string(R"({"device":)") + kDeviceJson + R"(,"loginName":"alice","proof":"pf"})", false},
      {"change auth", [&](BackendClient& c) { (void)c.change_auth(change); }, "POST",
       "/v1/change-auth",
       R"({"authHash":"old","loginName":"alice","newAuthHash":"new","newCommitTag":"nct","newKdfSalt":"nks","newKeyCommit":"nkc","newWrapSalt":"nws"})",
       false},
      {"complete recovery", [&](BackendClient& c) { (void)c.complete_recovery(complete); }, "POST",
       "/v1/complete-recovery",
       R"({"newAuthHash":"new","newCommitTag":"nct","newKdfSalt":"nks","newKeyCommit":"nkc","newWrapSalt":"nws"})",
       true},
      {"devices", [](BackendClient& c) { (void)c.devices(); }, "GET", "/v1/devices", "", true},
      {"revoke", [](BackendClient& c) { (void)c.revoke_device(42); }, "DELETE", "/v1/devices/42",
       "", true},
      {"revoke negative", [](BackendClient& c) { (void)c.revoke_device(-7); }, "DELETE",
       "/v1/devices/-7", "", true},
      {"logout", [](BackendClient& c) { (void)c.logout(); }, "POST", "/v1/logout", "", true},
      {"state", [](BackendClient& c) { (void)c.state(); }, "GET", "/v1/state", "", true},
      {"pull", [](BackendClient& c) { (void)c.pull(0, 200); }, "POST", "/v1/records/pull",
       R"({"limit":200,"since":0})", true},
      {"push",
       [](BackendClient& c) {
         (void)c.push({RecordChange{"u-2", "note", "QUJD", 3, 1700, true},
                       RecordChange{"u-1", "login", "", 0, 5, false}});
       },
       "POST", "/v1/records/push",
       R"({"changes":[{"baseVersion":3,"deleted":true,"kind":"note","payload":"QUJD","recordUuid":"u-2","updatedAt":1700},{"baseVersion":0,"deleted":false,"kind":"login","payload":"","recordUuid":"u-1","updatedAt":5}]})",
       true},
      {"update policy", [](BackendClient& c) { (void)c.update_policy("1.0.1"); }, "GET",
       "/v1/client/update-policy?platform=linux&arch=x86_64&version=1.0.1", "", false},
  };
  test::FakeServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case keeps token changes apart: a login that succeeds would replace tok-1
    // and a logout would clear it, and later cases expect to send it.
    auto client = client_for(server);
    client.set_token("tok-1");  // the unauthenticated ones must not send it
    // The server is shared by all cases, so its log still holds the previous request. Clearing it
    // lets the size check below count this call alone.
    server.clear_requests();
    c.call(client);
    const auto log = server.requests();
    // Exactly one entry also rules out a hidden retry or preliminary request, and the fatal form
    // stops the test before log[0] is read from an empty log.
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    // A POST without a body still announces its zero length but has no content-type, whereas a GET
    // or DELETE without one sends neither header. In the table, logout is the case that takes this
    // branch.
    const bool empty_post = c.body.empty() && std::string(c.method) == "POST";
    // Comparing whole lists catches an unexpected header as well as a missing one. For login that
    // makes seven names: the five fixed ones plus content-length and content-type.
    EXPECT_EQ(header_names(r), expected_headers(!c.body.empty(), empty_post, c.bearer));
    if (!c.body.empty()) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
    if (c.bearer) {
      EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
    }
  }
}

// Both calls store the token of their answer in the client by themselves. The second login uses a
// second client, so its token can't be a leftover from the registration.
TEST(Endpoints, RegisterAndLoginKeepTheToken) {
  test::FakeServer server;
  auto c = client_for(server);
  auto reg = c.register_account({"alice", "ks", "ah", "ws", "kc", "ct", "linux"}, test_device());
  ASSERT_TRUE(reg.ok()) << reg.error().display();
  EXPECT_EQ(reg->key_version, 1);
  EXPECT_EQ(reg->wrap_salt, "ws");
  ASSERT_TRUE(c.token().has_value());
  EXPECT_EQ(*c.token(), reg->token.str());

  auto other = client_for(server);
  auto login = other.login("alice", "ah", test_device());
  ASSERT_TRUE(login.ok()) << login.error().display();
  EXPECT_EQ(login->account_id, reg->account_id);
  EXPECT_EQ(login->device_id, reg->device_id);  // same device uuid
  EXPECT_EQ(*other.token(), login->token.str());
  // Logging in again from the same device yields a new token, although account and device ids stay
  // the same.
  EXPECT_NE(login->token.str(), reg->token.str());
}

// Covers two kinds of failure: a refusal by the server, and a 200 whose body can't be used.
// Neither may touch the token the client already holds or give it one.
TEST(Endpoints, FailedLoginKeepsTheOldToken) {
  test::FakeServer server;
  auto c = client_for(server);
  auto refused = c.login("nobody", "x", test_device());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status_code(), 401);
  EXPECT_EQ(refused.error().error(), "bad_credentials");
  EXPECT_FALSE(c.token().has_value());

  c.set_token("kept");
  // This answer has a token but no commitTag. If the client stored the token before reading the
  // rest, "kept" would be overwritten by "t".
  server.script("POST /v1/login",
                {.status = 200,
                 .body = R"({"token":"t","accountId":1,"deviceId":2,"keyVersion":1,)"
                         R"("wrapSalt":"w","keyCommit":"k"})"});
  auto decode = c.login("alice", "ah", test_device());
  ASSERT_FALSE(decode.ok());
  EXPECT_TRUE(decode.error().is_decode());
  EXPECT_NE(decode.error().message().find("commitTag"), std::string::npos);
  EXPECT_EQ(c.token(), "kept");
}

// These calls return no value, yet the client parses the body of a successful answer and reports a
// decode error if it isn't JSON. What the JSON says makes no difference.
TEST(Endpoints, IgnoredAnswersMustStillBeJson) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  // The status doesn't excuse an empty body: 204 with nothing fails just as 200 does. A bare null,
  // an empty object or an unrelated array passes.
  const Case cases[] = {
      {200, "", false},  {204, "", false},         {200, "null", true},
      {200, "{}", true}, {200, "not json", false}, {201, R"(["anything"])", true},
  };
  test::FakeServer server;
  auto c = client_for(server);
  c.set_token("t");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    // A script without a times limit goes on answering, which is how one script serves the three
    // calls below. It must therefore be removed before the next case sets its own.
    server.clear_scripts();
    server.script("*", {.status = k.status, .body = k.body});
    const HttpResult<void> results[] = {c.revoke_device(42),
                                        c.change_auth({"a", "b", "c", "d", "e", "f", "g"}),
                                        c.complete_recovery({"a", "b", "c", "d", "e"})};
    for (const auto& r : results) {
      EXPECT_EQ(r.ok(), k.ok);
      if (!r.ok()) {
        EXPECT_TRUE(r.error().is_decode());
      }
    }
  }
}

// The token is dropped after the server has confirmed the logout. On a 503 it stays, so the caller
// can try again with it, as the second half does.
TEST(Endpoints, LogoutClearsTokenOnlyOnSuccess) {
  test::FakeServer server;
  server.seed_account({.login_name = "alice"});
  const std::string token = server.issue_token("alice");
  auto c = client_for(server);
  c.set_token(token);
  // Limited to one use, so that the second logout gets the reply scripted after it.
  server.script("POST /v1/logout", {.status = 503, .times = 1});
  EXPECT_EQ(c.logout().error().status_code(), 503);
  EXPECT_EQ(c.token(), token);
  server.script("POST /v1/logout", {.status = 200, .body = "", .times = 1});  // not read
  EXPECT_TRUE(c.logout().ok());
  EXPECT_FALSE(c.token().has_value());
}

// Two clients share one account but sign in as different devices, which makes it possible to
// revoke one from the other and watch both sides.
TEST(Endpoints, DevicesListAndRevoke) {
  test::FakeServer server;
  auto a = client_for(server);
  ASSERT_TRUE(
      a.register_account({"alice", "ks", "ah", "ws", "kc", "ct", "linux"}, test_device()).ok());
  // The device uuid must differ from the first one. A login with test_device() would land on the
  // existing device, and the list would have one entry.
  auto b = client_for(server);
  auto second = b.login("alice", "ah", DeviceInfo{"dev-2", "laptop", "linux", "0.1.0"});
  ASSERT_TRUE(second.ok());

  auto list = a.devices();
  ASSERT_TRUE(list.ok()) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // The current flag depends on who asks: client a registered as "box", so that entry is marked
  // and "laptop" is not.
  EXPECT_EQ((*list)[0].device_name, "box");
  EXPECT_TRUE((*list)[0].current);
  EXPECT_EQ((*list)[1].device_name, "laptop");
  EXPECT_FALSE((*list)[1].current);

  ASSERT_TRUE(a.revoke_device(second->device_id).ok());
  // A revoked device remains in the list at its old position and is merely marked.
  EXPECT_TRUE(a.devices().value()[1].revoked);
  auto revoked = b.devices();
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().status_code(), 401);
  // The sync calls translate the same 401 into an error kind, so there is a kind to compare here
  // instead of a status code.
  EXPECT_EQ(b.state().error().kind(), store::sync::SyncError::Kind::Unauthorized);
}

// An empty array is a valid list. The second answer has one entry that lacks the current flag, and
// that makes the whole answer a decode error instead of defaulting the flag to false.
TEST(Endpoints, DevicesAnswerIsReadStrictly) {
  test::FakeServer server;
  auto c = client_for(server);
  c.set_token("t");
  server.script("GET /v1/devices", {.status = 200, .body = "[]", .times = 1});
  EXPECT_TRUE(c.devices().value().empty());
  server.script("GET /v1/devices",
                {.status = 200,
                 .body = R"([{"deviceId":1,"deviceName":"n","platform":"p","lastSeenAt":0,)"
                         R"("revoked":false}])",
                 .times = 1});
  EXPECT_TRUE(c.devices().error().is_decode());
}

// Follows one account through recovery: a signed-in client deposits salt and proof, a second
// client redeems the proof, sets new credentials with the token it gets, and logs in with them.
TEST(Endpoints, RecoveryRoundTrip) {
  test::FakeServer server;
  auto c = client_for(server);
  ASSERT_TRUE(
      c.register_account({"alice", "ks", "ah", "ws", "kc", "ct", "linux"}, test_device()).ok());
  auto fresh = c.recovery_salt(std::nullopt);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->size(), 24u);
  // The returned number is the key version, still 1, since depositing a recovery code leaves the
  // account's keys as they are. Asking by login name afterwards gives back the deposited salt, not
  // a fresh one.
  EXPECT_EQ(c.put_recovery("proof-1", *fresh, "sealed").value(), 1);
  EXPECT_EQ(c.recovery_salt(std::string_view("alice")).value(), *fresh);

  auto lost = client_for(server);
  // A recognisable token, to show below that redeeming leaves it alone, unlike register and login,
  // which replace it.
  lost.set_token("own");
  EXPECT_EQ(lost.redeem_recovery("alice", "wrong", test_device()).error().status_code(), 401);
  auto redeemed = lost.redeem_recovery("alice", "proof-1", test_device());
  ASSERT_TRUE(redeemed.ok()) << redeemed.error().display();
  EXPECT_EQ(redeemed->rec_salt, *fresh);
  EXPECT_EQ(redeemed->rec_commit, "sealed");
  EXPECT_EQ(redeemed->key_version, 1);
  EXPECT_EQ(redeemed->proof.str(), "proof-1");
  EXPECT_EQ(lost.token(), "own");  // the answer's token is the caller's to keep

  // complete_recovery sends the client's bearer token, so the redeemed one has to be installed by
  // hand first.
  lost.set_token(redeemed->token.str());
  ASSERT_TRUE(lost.complete_recovery({"ah2", "ks2", "ws2", "kc2", "ct2"}).ok());
  EXPECT_EQ(lost.complete_recovery({"ah3", "ks3", "ws3", "kc3", "ct3"}).error().status_code(),
            401);  // one use
  // Version 2 and "kc2" also prove that the refused second attempt changed nothing; otherwise the
  // version would be higher or the commit "kc3".
  auto relogin = lost.login("alice", "ah2", test_device());
  ASSERT_TRUE(relogin.ok());
  EXPECT_EQ(relogin->key_version, 2);
  EXPECT_EQ(relogin->key_commit, "kc2");
}

// The request carries no bearer token, so the old auth hash in the body decides. A client holding
// a valid token is still refused with 401 when that hash is wrong.
TEST(Endpoints, ChangeAuthIsJudgedByTheHash) {
  test::FakeServer server;
  server.seed_account({.login_name = "alice", .auth_hash = "ah"});
  auto c = client_for(server);
  c.set_token(server.issue_token("alice"));
  auto wrong = c.change_auth({"alice", "nope", "n", "n", "n", "n", "n"});
  EXPECT_EQ(wrong.error().status_code(), 401);
  ASSERT_TRUE(c.change_auth({"alice", "ah", "ah2", "ks2", "ws2", "kc2", "ct2"}).ok());
  // change_auth returns no value, so the result is read from the server's account directly.
  EXPECT_EQ(server.account("alice")->key_version, 2);
  EXPECT_EQ(server.account("alice")->auth_hash, "ah2");
}

TEST(Endpoints, AnswersAreReadStrictly) {
  // Left without its closing brace so that cases can append further keys before closing it.
  const std::string good =
      R"({"token":"t","accountId":1,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c")";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The integer cases sit at the edges of a signed 64-bit value: 9223372036854775808 is one above
  // the maximum and fails, while -9223372036854775808 is the minimum and passes. A repeated key is
  // an error; neither the first nor the last value wins.
  const Case cases[] = {
      {"all keys", good + "}", true},
      {"unknown key ignored", good + R"(,"future":{"x":[1]}})", true},
      {"missing key",
       R"({"token":"t","accountId":1,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k"})",
       false},
      {"null",
       R"({"token":null,"accountId":1,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c"})",
       false},
      {"repeated", good + R"(,"token":"u"})", false},
      {"wrong type",
       R"({"token":"t","accountId":"1","deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c"})",
       false},
      {"fraction",
       R"({"token":"t","accountId":1.5,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c"})",
       false},
      {"beyond i64",
       R"({"token":"t","accountId":9223372036854775808,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c"})",
       false},
      {"i64 min",
       R"({"token":"t","accountId":-9223372036854775808,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c"})",
       true},
      {"not an object", "[1]", false},
  };
  test::FakeServer server;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    server.clear_scripts();
    server.script("POST /v1/login", {.status = 200, .body = k.body});
    // Must be new for each case, because an accepted login leaves a token behind and the last
    // check expects none after a failure.
    auto c = client_for(server);
    auto r = c.login("alice", "ah", test_device());
    EXPECT_EQ(r.ok(), k.ok);
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is_decode()) << r.error().display();
    }
    EXPECT_EQ(c.token().has_value(), k.ok);
  }
}

// A broken or hostile server (or whatever sits on the path to a plain-http
// one) may answer with any nesting depth; reading it must end in an error or
// a value, never in a crash of the reading thread.
TEST(Endpoints, DeeplyNestedAnswersNeverCrash) {
  constexpr std::size_t kDepth = 200000;
  // On its own this is valid JSON of the wrong shape. The body below hides the same nesting under
  // an unknown key of an otherwise complete login answer, so the reader has to get past it to
  // succeed.
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string auth =
      R"({"token":"t","accountId":1,"deviceId":2,"keyVersion":3,"wrapSalt":"w","keyCommit":"k","commitTag":"c","x":)" +
      deep + "}";
  test::FakeServer server;
  auto c = client_for(server);
  for (const std::string& body : {deep, auth}) {
    server.clear_scripts();
    server.script("*", {.status = 200, .body = body});
    c.set_token("t");
    const bool readable = body == auth;
    EXPECT_EQ(c.login("alice", "ah", test_device()).ok(), readable);
    c.set_token("t");
    EXPECT_EQ(c.put_recovery("p", "s", "c").ok(), readable);  // reads only keyVersion
    // Both bodies fail here: the login answer is an object where devices wants a list, and it
    // lacks the keys the other three read.
    const HttpError errors[] = {
        c.devices().error(),
        c.recovery_salt(std::nullopt).error(),
        c.redeem_recovery("alice", "p", test_device()).error(),
        c.update_policy("1.0.1").error(),
    };
    for (const HttpError& e : errors) {
      EXPECT_TRUE(e.is_decode()) << e.display();
    }
    // An answer whose content is discarded only has to be JSON, and it is.
    EXPECT_TRUE(c.revoke_device(1).ok());
    // The sync calls report an answer of the wrong shape as Fatal, in contrast to the Unauthorized
    // kind for a 401.
    EXPECT_EQ(c.state().error().kind(), store::sync::SyncError::Kind::Fatal);
    EXPECT_EQ(c.pull(0, 200).error().kind(), store::sync::SyncError::Kind::Fatal);
    EXPECT_EQ(c.push({}).error().kind(), store::sync::SyncError::Kind::Fatal);
  }
}

// Token, auth hash and proof all contain the word "secret", so one search covers the three. The
// scripted reply doesn't contain it, so a hit could only come from what the client was given.
TEST(Endpoints, SecretsStayOutOfErrorTexts) {
  test::FakeServer server;
  auto c = client_for(server);
  c.set_token("secret-token-value");
  server.script("*", {.status = 401, .body = R"({"error":"unauthorized","message":"no"})"});
  const std::string texts[] = {
      c.devices().error().display(),
      c.login("alice", "secret-auth-hash", test_device()).error().display(),
      c.redeem_recovery("alice", "secret-proof", test_device()).error().display(),
      c.state().error().display(),
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tuq::client
