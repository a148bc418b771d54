#include "tuq/client/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tuq/client/command_error.hpp"
#include "tuq/client/session.hpp"

namespace tuq::client {
namespace {

constexpr const char* kUrl = "https://vault.example.test";

std::unique_ptr<AppState> make_state(std::string url = kUrl) {
  auto store = store::Store::open_in_memory();
  EXPECT_TRUE(store.ok());
  return std::make_unique<AppState>(std::move(store).value(), std::move(url));
}

Session session_for(std::string url, std::string_view token = {}) {
  Session s = Session::with_key_version("alice", std::move(url), crypto::VaultKey::generate(), 3);
  if (!token.empty()) s.set_token(token);
  return s;
}

std::optional<std::string> meta(AppState& state, std::string_view key) {
  auto guard = state.store();
  EXPECT_TRUE(guard.ok());
  auto value = (*guard)->get_meta(key);
  EXPECT_TRUE(value.ok());
  return *value;
}

void put_meta(AppState& state, std::string_view key, std::string_view value) {
  auto guard = state.store();
  ASSERT_TRUE(guard.ok());
  ASSERT_TRUE((*guard)->set_meta(key, value).ok());
}

TEST(AppState, SetServerUrlNormalisesAndChecks) {
  const std::string scheme_text(kServerUrlSchemeText);
  const std::string empty_text(kEmptyServerUrlText);
  const struct {
    std::string_view given;
    const char* stored;  // nullptr: refused with `error`
    std::string error;
  } cases[] = {
      {"  https://sync.example.com///  ", "https://sync.example.com", ""},
      {"https://sync.example.com/api/", "https://sync.example.com/api", ""},
      {"\u3000https://sync.example.com\t", "https://sync.example.com", ""},
      {"http://127.0.0.1", "http://127.0.0.1", ""},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787", ""},
      {"http://127.0.0.1/tuq", "http://127.0.0.1/tuq", ""},
      {"http://127.0.0.1:8787/tuq?x=1", "http://127.0.0.1:8787/tuq?x=1", ""},
      {"///", nullptr, empty_text},
      {"   ", nullptr, empty_text},
      {"", nullptr, empty_text},
      {"ftp://sync.example.com", nullptr, scheme_text},
      {"HTTPS://SYNC.EXAMPLE.COM", nullptr, scheme_text},
      {"http://sync.example.com", nullptr, scheme_text},
      {"http://localhost:8787", nullptr, scheme_text},
      {"sync.example.com", nullptr, scheme_text},
      // Look-alikes of the loopback host that would reach another machine.
      {"http://127.0.0.1.example.net", nullptr, scheme_text},
      {"http://127.0.0.1@example.net", nullptr, scheme_text},
      {"http://127.0.0.1:8787@example.net/", nullptr, scheme_text},
      {"http://127.0.0.1\\@example.net", nullptr, scheme_text},
      {"http://127.0.0.10", nullptr, scheme_text},
      {"http://127.0.0.1:", nullptr, scheme_text},
      {"http://127.0.0.1:80a", nullptr, scheme_text},
      // A control character would cut or bend the request target.
      {std::string_view("https://a.example\0.b", 20), nullptr, scheme_text},
      {"https://a.example\n.b", nullptr, scheme_text},
      {"https://a.example/\x7f", nullptr, scheme_text},
      {"http://127.0.0.1:8787/\r\nHost: b", nullptr, scheme_text},
  };
  for (const auto& c : cases) {
    auto state = make_state("https://start.example.test");
    auto set = state->set_server_url(c.given);
    if (c.stored) {
      ASSERT_TRUE(set.ok()) << c.given << ": " << set.error().message();
      EXPECT_EQ(*state->server_url(), c.stored) << c.given;
      EXPECT_EQ(meta(*state, "server_url"), c.stored) << c.given;
    } else {
      ASSERT_FALSE(set.ok()) << c.given;
      EXPECT_EQ(set.error().message(), c.error) << c.given;
      EXPECT_EQ(*state->server_url(), "https://start.example.test") << c.given;
      EXPECT_EQ(meta(*state, "server_url"), std::nullopt) << c.given;
    }
  }
}

// A session records its server as the client names it, without trailing
// "/": the token goes on when the URL in force started as "…/" too.
TEST(AppState, TheStartingUrlIsNormalisedLikeASessionsServer) {
  const struct {
    const char* given;
    const char* in_force;
  } cases[] = {
      {"https://vault.example.test/", kUrl},
      {" https://vault.example.test// ", kUrl},
      {kUrl, kUrl},
      {"ftp://vault.example.test/", "ftp://vault.example.test/"},  // refused later, where used
  };
  for (const auto& c : cases) {
    auto state = make_state(c.given);
    EXPECT_EQ(*state->server_url(), c.in_force) << c.given;
    EXPECT_EQ(state->server_snapshot()->generation, 0u) << c.given;
  }
  auto state = make_state("https://vault.example.test/");
  ASSERT_TRUE(state->set_session(session_for(kUrl, "tok")).ok());
  EXPECT_TRUE(state->is_server_authenticated());
}

TEST(AppState, ServerUrlGenerationAndPermission) {
  auto state = make_state();
  EXPECT_FALSE(state->online_allowed());
  EXPECT_EQ(*state->server_snapshot(), (ServerSnapshot{kUrl, 0}));

  state->set_online_allowed(true);
  ASSERT_TRUE(state->set_server_url(std::string(kUrl) + "//").ok());
  // The same URL again: written again, permission withdrawn, generation kept.
  EXPECT_EQ(*state->server_snapshot(), (ServerSnapshot{kUrl, 0}));
  EXPECT_EQ(meta(*state, "server_url"), kUrl);
  EXPECT_FALSE(state->online_allowed());

  const ServerSnapshot before = *state->server_snapshot();
  ASSERT_TRUE(state->set_server_url("https://other.example.test").ok());
  EXPECT_EQ(state->server_snapshot()->generation, before.generation + 1);

  // A check that began before the change must not grant the new URL.
  EXPECT_FALSE(state->set_online_allowed_for_generation(before.generation, true));
  EXPECT_FALSE(state->online_allowed());
  EXPECT_TRUE(state->set_online_allowed_for_generation(before.generation + 1, true));
  EXPECT_TRUE(state->online_allowed());
  EXPECT_TRUE(state->set_online_allowed_for_generation(before.generation + 1, false));
  EXPECT_FALSE(state->online_allowed());
}

TEST(AppState, PollPolicyReadsTheStoredInterval) {
  const struct {
    std::optional<const char*> stored;
    std::uint64_t seconds;
  } cases[] = {
      {std::nullopt, 5},
      {"0", 0},
      {"  +42 ", 42},
      {"\t60\n", 60},
      {"\u300030", 30},
      {"2", 5},
      {"7200", 3600},
      {"18446744073709551615", 3600},
      {"18446744073709551616", 5},
      {"-1", 5},
      {"-0", 5},
      {"+", 5},
      {"++5", 5},
      {"", 5},
      {"abc", 5},
      {"1 2", 5},
      {"12s", 5},
  };
  for (const auto& c : cases) {
    auto state = make_state();
    if (c.stored) put_meta(*state, "poll_interval_secs", *c.stored);
    auto policy = state->poll_policy();
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->seconds(), c.seconds) << (c.stored ? *c.stored : "(none)");
  }
}

TEST(AppState, SetPollIntervalStoresTheClampedValue) {
  const struct {
    std::uint64_t given;
    const char* stored;
  } cases[] = {{0, "0"}, {2, "5"}, {4, "5"}, {60, "60"}, {7200, "3600"}};
  for (const auto& c : cases) {
    auto state = make_state();
    auto policy = state->set_poll_interval(c.given);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(std::to_string(policy->seconds()), c.stored);
    EXPECT_EQ(meta(*state, "poll_interval_secs"), c.stored);
    EXPECT_EQ(state->poll_policy()->seconds(), policy->seconds());
  }
}

TEST(AppState, WithoutSessionNothingRuns) {
  auto state = make_state();
  bool ran = false;
  auto a = state->with_session([&](Session&) { ran = true; });
  auto b = state->with_vault_key([&](const crypto::VaultKey&) {
    ran = true;
    return 1;
  });
  auto c = state->with_unlocked([&](const crypto::VaultKey&, store::Store&) -> CommandResult<int> {
    ran = true;
    return 1;
  });
  for (const std::string* message :
       {&a.error().message(), &b.error().message(), &c.error().message()}) {
    EXPECT_EQ(*message, "还没有解锁");
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(state->is_unlocked());
  EXPECT_FALSE(state->is_server_authenticated());
  EXPECT_TRUE(state->lock().ok());
}

TEST(AppState, SessionInstallUseAndLock) {
  auto state = make_state();
  ASSERT_TRUE(state->set_session(session_for(kUrl)).ok());
  // An offline unlock: unlocked, but not authenticated to the server.
  EXPECT_TRUE(state->is_unlocked());
  EXPECT_FALSE(state->is_server_authenticated());

  auto changed = state->with_session([](Session& s) {
    s.set_token("tok-1");
    s.set_key_version(s.key_version() + 1);
    return s.key_version();
  });
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 4);
  EXPECT_TRUE(state->is_server_authenticated());

  auto inner = state->with_unlocked(
      [](const crypto::VaultKey&, store::Store& store) -> CommandResult<std::string> {
        TUQ_TRY(std::string uuid, store.device_uuid());
        return uuid;
      });
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->size(), 36u);
  auto failing =
      state->with_unlocked([](const crypto::VaultKey&, store::Store&) -> CommandResult<void> {
        return fail(CommandError("不行"));
      });
  EXPECT_EQ(failing.error().message(), "不行");

  ASSERT_TRUE(state->lock().ok());
  EXPECT_FALSE(state->is_unlocked());
  EXPECT_FALSE(state->is_server_authenticated());
}

TEST(AppState, ClientRespectsTheOnlineGateAndTheTokensServer) {
  auto state = make_state();
  ASSERT_TRUE(state->set_session(session_for(kUrl, "tok-1")).ok());

  // Withdrawn permission refuses even with a session.
  auto refused = state->client();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "当前版本策略尚未确认，联网功能暂时不可用");

  state->set_online_allowed(true);
  auto client = state->client();
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->base_url(), kUrl);
  EXPECT_EQ((*client)->token(), "tok-1");

  // After the address changes, the old server's token stays home.
  ASSERT_TRUE(state->set_server_url("https://other.example.test").ok());
  state->set_online_allowed(true);
  EXPECT_FALSE(state->is_server_authenticated());
  auto elsewhere = state->client();
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ((*elsewhere)->base_url(), "https://other.example.test");
  EXPECT_EQ((*elsewhere)->token(), std::nullopt);

  // An empty token is no token.
  ASSERT_TRUE(state->set_session(session_for("https://other.example.test", "")).ok());
  EXPECT_FALSE(state->is_server_authenticated());
  EXPECT_EQ((*state->client())->token(), std::nullopt);

  // Without a session the client has no token either.
  ASSERT_TRUE(state->lock().ok());
  EXPECT_EQ((*state->client())->token(), std::nullopt);
}

TEST(AppState, ClientCarriesTheFactorysError) {
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store.ok());
  AppState state(std::move(store).value(), kUrl, RealBackendFactory("1.0\n1"));
  state.set_online_allowed(true);
  auto client = state.client();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), "服务器的回答看不懂：客户端版本含有不合法字符");
}

TEST(AppStatePoison, ThrowInsideWithUnlockedPoisonsTheLocks) {
  auto state = make_state();
  ASSERT_TRUE(state->set_session(session_for(kUrl, "tok-1")).ok());
  EXPECT_THROW(
      (void)state->with_unlocked([](const crypto::VaultKey&, store::Store&) -> CommandResult<void> {
        throw std::runtime_error("boom");
      }),
      std::runtime_error);

  EXPECT_FALSE(state->is_unlocked());
  EXPECT_FALSE(state->is_server_authenticated());
  const std::string poisoned = "内部状态锁坏了";
  EXPECT_EQ(state->with_session([](Session&) {}).error().message(), poisoned);
  EXPECT_EQ(state->store().error().message(), poisoned);
  EXPECT_EQ(state->lock().error().message(), poisoned);
  EXPECT_EQ(state->set_session(session_for(kUrl)).error().message(), poisoned);
  EXPECT_EQ(state->poll_policy().error().message(), poisoned);
  // The server lock was not held, so it still answers.
  EXPECT_EQ(*state->server_url(), kUrl);
  state->set_online_allowed(true);
  EXPECT_EQ(state->client().error().message(), poisoned);
}

TEST(AppStatePoll, SettersWakeThePollGateAcrossThreads) {
  auto state = make_state();
  const std::function<void()> setters[] = {
      [&] { state->set_online_allowed(false); },
      [&] { (void)state->set_session(session_for(kUrl)); },
      [&] { (void)state->set_poll_interval(60); },
      [&] { (void)state->set_server_url(kUrl); },
      [&] { (void)state->set_online_allowed_for_generation(0, false); },
      [&] { state->poll_gate().record(PollOutcome::Noop); },
  };
  for (const auto& setter : setters) {
    std::atomic<bool> done{false};
    bool woke = false;
    std::thread waiter([&] {
      woke = state->poll_gate().wait_for_wake(std::chrono::hours(1));
      done = true;
    });
    // A wake is not remembered, so keep setting until the waiter is back.
    while (!done) {
      setter();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    EXPECT_TRUE(woke);
  }
}

TEST(Session, PrintsNoSecretAndTreatsEmptyTokenAsNone) {
  Session s = Session::with_key_version("alice", "https://a.test", crypto::VaultKey::generate(), 7);
  EXPECT_FALSE(s.has_token());
  EXPECT_EQ(s.debug_string(),
            "Session { login_name: \"alice\", server_url: \"https://a.test\", token: none, "
            "vault_key: <redacted> }");
  s.set_token("secret-token-value");
  EXPECT_EQ(s.token(), "secret-token-value");
  EXPECT_EQ(s.debug_string(),
            "Session { login_name: \"alice\", server_url: \"https://a.test\", token: <set>, "
            "vault_key: <redacted> }");
  s.set_token("");
  EXPECT_FALSE(s.has_token());
  EXPECT_EQ(s.token(), std::nullopt);
  s.set_token("t2");
  s.clear_token();
  EXPECT_FALSE(s.has_token());
}

TEST(CommandError, CarriesTheSourceTextAndWritesJson) {
  const struct {
    CommandError error;
    std::string text;
  } cases[] = {
      {CommandError(store::StoreError::poisoned()), store::StoreError::poisoned().display()},
      {CommandError(store::StoreError::sqlite("disk I/O error")),
       store::StoreError::sqlite("disk I/O error").display()},
      {CommandError(HttpError::status(426, "upgrade_required", "必须更新")),
       "服务器返回 426（upgrade_required）：必须更新"},
      {CommandError(HttpError::transport("timeout")), "连不上服务器：timeout"},
      {CommandError(crypto::CryptoError::decrypt_failed()), "解密失败：密钥不对或数据已被篡改"},
      {CommandError("还没有解锁"), "还没有解锁"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
  EXPECT_EQ(nlohmann::json(CommandError::not_unlocked()).dump(), R"({"message":"还没有解锁"})");
}

}  // namespace
}  // namespace tuq::client
