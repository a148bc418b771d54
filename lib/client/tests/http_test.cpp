/*
 * Exercises the backend client's HTTP layer: how it builds URLs and headers, when it refuses to
 * send, and how it turns answers and failures into errors. Most tests start a FakeServer, point a
 * client at its base URL, make calls, and then check the returned value or the server's request
 * log. Failures fall into three kinds, transport, status and decode, and many checks compare whole
 * display texts, so a change of wording fails here. The later tests use scripted replies to
 * control size, framing and delay. Tests with their own server share nothing, but the hostname
 * test changes the process environment and must put it back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "client_test_support.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/ca_bundle.hpp"
#include "tuq/client/http.hpp"
#include "tuq/client/http_error.hpp"

namespace tuq::client {
namespace {

using testing::client_for;
using testing::last;

// Each kind has its own prefix. A status error also puts its code and short error name before the
// message, so 500, "boom" and "bad day" are all visible in one text.
TEST(HttpCore, ErrorDisplayTexts) {
  EXPECT_EQ(HttpError::transport("x").display(), "连不上服务器：x");
  EXPECT_EQ(HttpError::decode("y").display(), "服务器的回答看不懂：y");
  EXPECT_EQ(HttpError::status(500, "boom", "bad day").display(), "服务器返回 500（boom）：bad day");
}

// A body is either read as a whole or not at all. A missing or empty error name becomes "unknown"
// while the message survives, as in the 400 row that keeps "m". A body that cannot be read loses
// both, so the 409 rows end with an empty message although "m" stands in some of them.
TEST(HttpCore, ErrorFromParts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string error;
    std::string message;
  };
  const Case cases[] = {
      {500, R"({"error":"boom","message":"bad day"})", "boom", "bad day"},
      {403, "<html>nope</html>", "unknown", ""},
      {403, "", "unknown", ""},
      {401, R"({"message":"only text"})", "unknown", "only text"},
      {400, R"({"error":"","message":"m"})", "unknown", "m"},
      {426, R"({"error":"upgrade_required","message":"升级"})", "upgrade_required", "升级"},
      {404, R"({"error":"a","extra":[1,2]})", "a", ""},
      // A repeated key or a wrong type makes the whole body unreadable.
      {409, R"({"error":"a","error":"b","message":"m"})", "unknown", ""},
      {409, R"({"error":7,"message":"m"})", "unknown", ""},
      {409, R"({"error":null,"message":"m"})", "unknown", ""},
      {409, R"({"error":"a","message":null})", "unknown", ""},
      {502, R"(["error"])", "unknown", ""},
      {302, R"({"error":"moved"})", "moved", ""},
  };
  for (const auto& c : cases) {
    // Several rows share a status code, so the body is what tells a failing row from the others.
    SCOPED_TRACE(c.body);
    const HttpError e = BackendClient::error_from_parts(c.status, c.body);
    ASSERT_TRUE(e.is_status());
    EXPECT_EQ(e.status_code(), c.status);
    EXPECT_EQ(e.error(), c.error);
    EXPECT_EQ(e.message(), c.message);
  }
  // With no message the text still ends in the full-width colon; nothing is put in its place.
  EXPECT_EQ(BackendClient::error_from_parts(426, R"({"error":"upgrade_required"})").display(),
            "服务器返回 426（upgrade_required）：");
}

// Letters, digits and the four marks - . _ ~ pass through. Other characters are escaped byte by
// byte in UTF-8 with upper-case hex, so "中" gives three escapes and "é" two. A space becomes %20,
// not a plus sign, and a real plus becomes %2B, so the two cannot be confused.
TEST(HttpCore, Urlencode) {
  EXPECT_EQ(http::urlencode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(http::urlencode("a b+c/d"), "a%20b%2Bc%2Fd");
  EXPECT_EQ(http::urlencode("中"), "%E4%B8%AD");
  EXPECT_EQ(http::urlencode("é"), "%C3%A9");
  EXPECT_EQ(http::urlencode(""), "");
}

// Sets or unsets an environment variable for one scope.
class EnvGuard {
 public:
  // The old value is copied into a string before the change, because setenv and unsetenv may
  // invalidate the pointer getenv returned. A null value means the variable is to be absent. Only
  // the name's pointer is kept, so the name must outlive the guard, as the literals used here do.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist, which differs from one that held an empty
  // text; restoring it with setenv would leave it defined.
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// COMPUTERNAME is asked first, then HOSTNAME, then the system's own host name, and a fixed text
// comes last. Each block's guards end before the next block starts, so no case sees the values of
// the one before.
TEST(HttpCore, HostnameFallbacks) {
  {
    EnvGuard a("COMPUTERNAME", " 书房 ");
    EnvGuard b("HOSTNAME", "other");
    EXPECT_EQ(http::hostname_or_unknown(), " 书房 ");  // untrimmed
  }
  {
    EnvGuard a("COMPUTERNAME", "\xff\xfe");  // not valid text: skipped
    EnvGuard b("HOSTNAME", "from-hostname");
    EXPECT_EQ(http::hostname_or_unknown(), "from-hostname");
  }
  {
    EnvGuard a("COMPUTERNAME", nullptr);
    EnvGuard b("HOSTNAME", nullptr);
    char buf[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if
    // gethostname cuts a long name without a terminator.
    ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
    // The real name depends on the machine running the test, so the expected value is worked out
    // here rather than written down.
    const std::string expected = buf[0] != '\0' ? buf : "未知设备";
    EXPECT_EQ(http::hostname_or_unknown(), expected);
    // The device description takes its name through the same fallbacks, and its platform and
    // version are fixed texts.
    const DeviceInfo d = DeviceInfo::local("uuid-9");
    EXPECT_EQ(d, (DeviceInfo{"uuid-9", expected, "linux", "0.1.0"}));
  }
}

// The version travels in a request header, so control characters in it are refused when the client
// is made, before any request. Tab is the exception and passes.
TEST(HttpCore, VersionTextChecked) {
  EXPECT_TRUE(BackendClient::new_with_version("http://127.0.0.1:1", "1.0.1").ok());
  EXPECT_TRUE(BackendClient::new_with_version("http://127.0.0.1:1", "1.0\t.1").ok());
  // These cover a line feed in the middle, a carriage return at the end, DEL (0x7f) and a low
  // control byte. Nothing listens at the address, which does not matter because making a client
  // sends nothing.
  for (const std::string bad : {"1.0\n1", "1.0.1\r", "1\x7f", "\x01"}) {
    auto c = BackendClient::new_with_version("http://127.0.0.1:1", bad);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), HttpError::decode("客户端版本含有不合法字符"));
  }
}

// All trailing slashes go, not just one. Paths begin with a slash themselves, so one left over
// would make the target start with "//v1". The exact comparison also shows that a call without a
// login name adds no query.
TEST(HttpCore, TrailingSlashesStripped) {
  test::FakeServer server;
  for (const std::string suffix : {"", "/", "///"}) {
    auto c = client_for(server.base_url() + suffix);
    EXPECT_EQ(c.base_url(), server.base_url());
    ASSERT_TRUE(c.recovery_salt(std::nullopt).ok());
    EXPECT_EQ(last(server.requests()).target, "/v1/recovery/code");
  }
  EXPECT_EQ(client_for("////").base_url(), "");
}

// The version header carries the text given to the constructor, while the user agent keeps its own
// 0.1.0. No token has been set, so the authorization header must be absent rather than empty.
TEST(HttpCore, DefaultHeadersOnEveryRequest) {
  test::FakeServer server;
  auto c = BackendClient::new_with_version(server.base_url(), "9.9.9").value();
  ASSERT_TRUE(c.recovery_salt(std::nullopt).ok());
  const auto& r = last(server.requests());
  EXPECT_EQ(r.header("x-quenlet-version"), "9.9.9");
  EXPECT_EQ(r.header("x-quenlet-platform"), "linux");
  EXPECT_EQ(r.header("user-agent"), "tuq-desktop/0.1.0");
  EXPECT_FALSE(r.header("authorization").has_value());
}

// A request that changes the account goes out on a connection of its own
// and closes it: libcurl re-sends a request by itself when a reused
// connection turns out dead, and the server may have carried out the first.
TEST(HttpCore, AccountChangesNeverRideAReusedConnection) {
  test::FakeServer server;
  test::AccountSeed seed;
  seed.login_name = "alice";
  server.seed_account(seed);
  auto c = client_for(server);
  c.set_token(server.issue_token("alice"));
  const DeviceInfo device = testing::test_device();
  // This first harmless read leaves a connection that a later request could reuse, which gives the
  // checks below something to catch.
  ASSERT_TRUE(c.recovery_salt(std::nullopt).ok());
  // The results are dropped because only the connection matters; the server may refuse these
  // made-up values.
  const std::function<void()> changes[] = {
      [&] { (void)c.put_recovery("p", "s", "c"); },
      [&] {
        (void)c.change_auth(ChangeAuthRequest{"alice", "x", "y", "s", "w", "k", "t"});
      },
      [&] {
        (void)c.complete_recovery(CompleteRecoveryRequest{"y", "s", "w", "k", "t"});
      },
      [&] {
        (void)c.register_account(RegisterRequest{"bob", "s", "h", "w", "k", "t", "linux"}, device);
      },
  };
  // The client's port, as the server sees it, stands for the connection. The set grows over all
  // the changes, so each one is compared with the connections of earlier rounds too.
  std::set<int> seen = {last(server.requests()).remote_port};
  for (const auto& change : changes) {
    server.clear_requests();
    ASSERT_TRUE(c.recovery_salt(std::nullopt).ok());
    change();
    ASSERT_TRUE(c.recovery_salt(std::nullopt).ok());
    const auto log = server.requests();
    // The three entries are read, change, read in that order. An exact count also shows that the
    // change went out once and was not repeated.
    ASSERT_EQ(log.size(), 3u);
    seen.insert(log[0].remote_port);
    // The change comes on a connection never used before, and that one is
    // not used again.
    EXPECT_FALSE(seen.contains(log[1].remote_port)) << log[1].path;
    EXPECT_NE(log[2].remote_port, log[1].remote_port) << log[1].path;
    seen.insert(log[1].remote_port);
    seen.insert(log[2].remote_port);
  }
}

// A missing token is found before anything is sent, yet it is reported as a transport error with
// its own text. The request count at the end proves that no call reached the server.
TEST(HttpCore, NoTokenSendsNothing) {
  test::FakeServer server;
  auto c = client_for(server);
  c.set_token("t1");
  EXPECT_EQ(c.token(), "t1");
  c.set_token(std::nullopt);
  EXPECT_FALSE(c.token().has_value());
  auto r = c.devices();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), HttpError::transport("还没有登录"));
  EXPECT_EQ(r.error().display(), "连不上服务器：还没有登录");
  EXPECT_EQ(c.put_recovery("p", "s", "c").error(), HttpError::transport("还没有登录"));
  EXPECT_EQ(c.auth_headers().error(), HttpError::transport("还没有登录"));
  // An empty token is no token.
  c.set_token("");
  EXPECT_FALSE(c.token().has_value());
  EXPECT_EQ(c.devices().error(), HttpError::transport("还没有登录"));
  EXPECT_EQ(server.request_count(), 0u);
}

// The login itself succeeds, but its empty token replaces "old" instead of leaving it in force.
// The single counted request is the login; the call after it stops at the client.
TEST(HttpCore, EmptyTokenInALoginAnswerIsNoToken) {
  test::FakeServer server;
  server.script("POST /v1/login",
                {.status = 200,
                 .body = R"({"token":"","accountId":1,"deviceId":2,"keyVersion":1,)"
                         R"("wrapSalt":"w","keyCommit":"k","commitTag":"t"})"});
  auto c = client_for(server);
  c.set_token("old");
  ASSERT_TRUE(c.login("ann", "hash", testing::test_device()).ok());
  EXPECT_FALSE(c.token().has_value());
  EXPECT_EQ(c.put_recovery("p", "s", "c").error(), HttpError::transport("还没有登录"));
  EXPECT_EQ(server.request_count(), 1u);
}

// The token is checked when the headers are built, so the error appears at the call that needs it.
// A CR or LF would end the header line early; a tab is allowed, as in the version text.
TEST(HttpCore, BadTokenSendsNothing) {
  test::FakeServer server;
  auto c = client_for(server);
  c.set_token("abc\r\nX-Evil: 1");
  EXPECT_EQ(c.devices().error(), HttpError::transport("令牌里有不合法的字符"));
  c.set_token("tab\tis fine");
  EXPECT_EQ(c.auth_headers().value().str(), "Bearer tab\tis fine");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpCore, TransportFailureWhenNothingListens) {
  std::string url;
  {
    // The server lives only in this block, so its address is copied out and then nothing listens
    // there.
    test::FakeServer gone;
    url = gone.base_url();
  }
  auto c = client_for(url);
  auto r = c.recovery_salt(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_transport());
  EXPECT_FALSE(r.error().message().empty());
  // A malformed address is accepted when the client is made and fails as transport at the first
  // request.
  auto bad_url = client_for("not a url at all");
  EXPECT_TRUE(bad_url.recovery_salt(std::nullopt).error().is_transport());
}

TEST(HttpCore, TimeOutIsTransport) {
  test::FakeServer server;
  // The reply comes after 3000 ms against a limit of 150 ms, a gap wide enough that a slow machine
  // does not blur the result.
  server.script("GET /v1/recovery/code", {.delay = std::chrono::milliseconds(3000)});
  auto c = client_for(server.base_url(), {.timeout = std::chrono::milliseconds(150)});
  auto r = c.recovery_salt(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_transport()) << r.error().display();
}

// An answer past the cap is cut off and read as unreadable, whether its
// length is declared up front or only shows while it streams; one exactly at
// the cap is read.
TEST(HttpCore, AnswersPastTheCapAreCutOff) {
  constexpr std::size_t kCap = 4096;
  const std::string state = R"({"liveRecords":0,"serverSeq":7,"serverTime":1})";
  // Trailing spaces are legal in JSON, so the padding changes the size and nothing else. This body
  // is exactly 4096 bytes, and one more space makes 4097.
  const std::string at_cap = state + std::string(kCap - state.size(), ' ');
  struct Case {
    const char* name;
    std::string body;
    bool chunked;
    bool read;
  };
  const Case cases[] = {
      {"declared, at the cap", at_cap, false, true},
      {"streamed, at the cap", at_cap, true, true},
      {"declared, one past", at_cap + " ", false, false},
      {"streamed, one past", at_cap + " ", true, false},
      {"streamed, far past", std::string(64 * kCap, ' '), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServer server;
    server.seed_account({.login_name = "alice"});
    const std::string token = server.issue_token("alice");
    // The same body answers two endpoints because their errors differ in type: the salt call gives
    // an HttpError, the state call a SyncError.
    server.script("GET /v1/recovery/code", {.status = 200, .body = c.body, .chunked = c.chunked});
    server.script("GET /v1/state", {.status = 200, .body = c.body, .chunked = c.chunked});
    auto client = client_for(server.base_url(), {.max_answer_bytes = kCap});
    client.set_token(token);

    auto salt = client.recovery_salt(std::nullopt);
    ASSERT_FALSE(salt.ok());  // never a salt, but unreadable only when cut off
    auto st = client.state();
    if (c.read) {
      ASSERT_TRUE(st.ok()) << st.error().display();
      EXPECT_EQ(st->server_seq, 7);
      continue;
    }
    EXPECT_TRUE(salt.error().is_decode()) << salt.error().display();
    EXPECT_EQ(salt.error().display(), "服务器的回答看不懂：回答超过了 4096 字节的上限");
    ASSERT_FALSE(st.ok());
    // On the sync side a cut-off answer is Fatal, not Retryable, and its message lacks the prefix
    // that display() adds.
    EXPECT_EQ(st.error().kind(), store::sync::SyncError::Kind::Fatal);
    EXPECT_EQ(st.error().message(), "回答超过了 4096 字节的上限");
  }
}

// Each endpoint reads as much as its answer can hold: the version policy,
// the state, the account and device answers are small, and only a pull page
// (or a push answer) gets the large cap.
TEST(HttpCore, EachEndpointHasACapThatFitsItsAnswer) {
  // A JSON text of `size` bytes that the endpoint could read.
  const auto padded = [](std::string json, std::size_t size) {
    // Taking the larger size keeps resize from cutting the JSON when the size asked for is
    // smaller.
    json.resize(std::max(size, json.size()), ' ');
    return json;
  };
  using Call = std::function<std::string(BackendClient&)>;  // the error's text, "" when read
  const auto http_text = [](const auto& r) { return r.ok() ? "" : r.error().display(); };
  // A sync error's message has no prefix, so it is added here and both kinds can be compared with
  // one expected text.
  const auto sync_text = [](const auto& r) {
    return r.ok() ? "" : "服务器的回答看不懂：" + r.error().message();
  };
  struct Case {
    const char* endpoint;
    std::string body;
    Call call;
  };
  // An empty object is enough for these rows, since each answer is refused for its size before its
  // fields matter.
  const Case small[] = {
      {"GET /v1/client/update-policy", "{}",
       [&](BackendClient& c) { return http_text(c.update_policy("1.0.1")); }},
      {"GET /v1/state", "{}", [&](BackendClient& c) { return sync_text(c.state()); }},
      {"POST /v1/login", "{}",
       [&](BackendClient& c) {
         return http_text(c.login("alice", "hash", DeviceInfo::local("device")));
       }},
      {"GET /v1/recovery/code", "{}",
       [&](BackendClient& c) { return http_text(c.recovery_salt(std::nullopt)); }},
      {"GET /v1/devices", "{}", [&](BackendClient& c) { return http_text(c.devices()); }},
  };
  const std::string too_large =
      "服务器的回答看不懂：回答超过了 " + std::to_string(kMaxSmallAnswerBytes) + " 字节的上限";
  test::FakeServer server;
  server.seed_account({.login_name = "alice"});
  auto client = client_for(server.base_url());
  client.set_token(server.issue_token("alice"));
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    for (const Case& c : small) {
      SCOPED_TRACE(c.endpoint);
      server.script(
          c.endpoint,
          {.status = 200, .body = padded(c.body, kMaxSmallAnswerBytes + 1), .chunked = chunked});
      EXPECT_EQ(c.call(client), too_large);
    }
    // A page past the small cap is read whole.
    server.script("POST /v1/records/pull",
                  {.status = 200,
                   .body = padded(R"({"records":[],"hasMore":false,"nextSince":7,"serverSeq":7})",
                                  3 * kMaxSmallAnswerBytes),
                   .chunked = chunked});
    auto page = client.pull(0, 200);
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->next_since, 7);
  }
  // The two caps must stay more than a hundredfold apart, so that raising the small one towards
  // the large one fails here.
  EXPECT_LT(kMaxSmallAnswerBytes * 100, kMaxAnswerBytes);
}

// The default cap holds a full pull page of the largest payloads.
TEST(HttpCore, DefaultCapHoldsAFullPageOfTheLargestPayloads) {
  EXPECT_EQ(BackendOptions{}.max_answer_bytes, kMaxAnswerBytes);
  // Base64 turns each started group of three bytes into four characters. The added 2 rounds up: 4
  // bytes give 6 / 3 * 4 = 8.
  const std::size_t base64_payload = (kMaxSealedPayloadBytes + 2) / 3 * 4;
  EXPECT_GT(kMaxAnswerBytes, store::sync::SyncEngine::kPageLimit * base64_payload);
  // The upper bound, 300 MiB, keeps the cap from growing without notice.
  EXPECT_LT(kMaxAnswerBytes, std::size_t{300} << 20);
}

TEST(HttpCore, BuiltInRootsArePresent) {
  const std::string_view bundle = builtin_ca_bundle();
  std::size_t count = 0;
  // Each search starts one past the last match; starting at the match itself would find it again
  // forever.
  for (auto pos = bundle.find("-----BEGIN CERTIFICATE-----"); pos != std::string_view::npos;
       pos = bundle.find("-----BEGIN CERTIFICATE-----", pos + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace tuq::client
