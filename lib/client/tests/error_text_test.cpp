// What a person reads when a request fails: for the causes people meet, what
// happened and what to do in Chinese, the library's or the server's words in
// brackets after; the Parts' prefixes, status and error code untouched.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "client_test_support.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/http_error.hpp"

namespace tuq::client {
namespace {

using testing::client_for;

TEST(ErrorTexts, TransportCauses) {
  struct Case {
    int code;
    const char* library;
    const char* said;  // before the library's words in brackets
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT,
       "Operation timed out after 30001 milliseconds with 0 bytes received",
       "服务器太久没有回答，可能是网络太慢或服务器太忙。请稍后再试"},
      {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1: Connection refused",
       "服务器拒绝了连接，或者它没有在运行。请检查服务端地址和网络，稍后再试"},
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: vault.example",
       "找不到服务器的地址（域名解析失败）。请检查网络连接和服务端地址"},
      {CURLE_GOT_NOTHING, "Empty reply from server", "服务器没有回答就断开了连接。请稍后再试"},
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer",
       "和服务器的连接中途断了（被重置）。请检查网络后再试"},
      {CURLE_SEND_ERROR, "Send failure: Broken pipe",
       "和服务器的连接中途断了（被重置）。请检查网络后再试"},
      {CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining to read",
       "服务器的回答没有传完，连接就断了。请稍后再试"},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate",
       "服务器的证书没有通过验证，为了保护你的数据，连接已经中止。请检查服务端地址是否正确；"
       "在公司网络或代理后面时，请问一下网络管理员"},
      {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer",
       "和服务器建立加密连接失败。请检查服务端地址和网络后再试"},
      {CURLE_URL_MALFORMAT, "URL rejected: Malformed input to a URL function",
       "服务端地址的格式不对。请在设置里检查服务端地址"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpError::transport(transport_text(c.code, c.library)).display(),
              std::string("连不上服务器：") + c.said + "（" + c.library + "）")
        << c.library;
  }
  // A cause not listed keeps the library's words alone.
  EXPECT_EQ(transport_text(CURLE_TOO_MANY_REDIRECTS, "Too many redirects"), "Too many redirects");
}

TEST(ErrorTexts, AccountEndpointRefusals) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* display;
  };
  const Case cases[] = {
      {401, R"({"error":"invalid_recovery","message":"recovery code not accepted"})",
       "服务器返回 "
       "401（invalid_recovery）：恢复码不对，服务器没有接受。请对照抄下的恢复码再输一次；"
       "密码在别的设备上改过之后，旧的恢复码就不能用了（recovery code not accepted）"},
      {409, R"({"error":"login_taken","message":"this login name is already registered"})",
       "服务器返回 409（login_taken）：这个账号名已经被注册了。请换一个账号名，或者直接用它登录"
       "（this login name is already registered）"},
      {401, R"({"error":"unauthorized","message":"missing, invalid or revoked token"})",
       "服务器返回 401（unauthorized）：登录状态已失效（令牌过期，或这台设备已被移除）。请重新登录"
       "（missing, invalid or revoked token）"},
      {401, R"({"error":"bad_credentials","message":"wrong password"})",
       "服务器返回 401（bad_credentials）：账号名或密码不正确。请检查后再试（wrong password）"},
      {403, R"({"error":"recovery_token_required"})",
       "服务器返回 403（recovery_token_required）：这一步要先用恢复码打开密码库。请从“用恢复码找回”"
       "重新开始"},
      // The server's own words for people stay as they are, an upgrade's
      // reason above all (the page shows it).
      {401, R"({"error":"bad_credentials","message":"账号名或密码不正确"})",
       "服务器返回 401（bad_credentials）：账号名或密码不正确"},
      {426, R"({"error":"upgrade_required","message":"请升级到 1.2.0"})",
       "服务器返回 426（upgrade_required）：请升级到 1.2.0"},
      {426, R"({"error":"upgrade_required","message":"too old"})",
       "服务器返回 426（upgrade_required）：too old"},
      // Codes not listed, and no body at all, are the server's.
      {500, R"({"error":"boom","message":"bad day"})", "服务器返回 500（boom）：bad day"},
      {403, "", "服务器返回 403（unknown）："},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackendClient::error_from_parts(c.status, c.body).display(), c.display) << c.body;
  }
}

// The real causes, against a port nobody listens on and a server that holds
// the request until the client gives up (its own time-out, not the test's).
TEST(ErrorTexts, RefusedAndTimedOutRequests) {
  std::string closed_url;
  {
    test::FakeServer gone;
    ASSERT_TRUE(gone.running());
    closed_url = gone.base_url();
  }
  auto refused = client_for(closed_url).recovery_salt(std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().display().rfind(
          "连不上服务器：服务器拒绝了连接，或者它没有在运行。请检查服务端地址和网络，稍后再试（",
          0),
      0u)
      << refused.error().display();

  // The latch outlives the server, whose thread may still be waiting on it
  // when the test's last line has run.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  server.script("GET /v1/recovery/code", {.times = 1, .hold = [&] {
                                            std::unique_lock lock(mu);
                                            cv.wait(lock, [&] { return released; });
                                          }});
  auto client = client_for(server.base_url(), {.timeout = std::chrono::milliseconds(200)});
  auto timed_out = client.recovery_salt(std::nullopt);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().display().rfind(
                "连不上服务器：服务器太久没有回答，可能是网络太慢或服务器太忙。请稍后再试（", 0),
            0u)
      << timed_out.error().display();
}

}  // namespace
}  // namespace tuq::client
