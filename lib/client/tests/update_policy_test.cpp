/*
 * Checks how the client reads a version text, judges an update policy and fetches one from the
 * server. The parsing and validation tests compare whole errors, so the wording and, where an
 * input breaks two rules, the order of the checks are fixed as well. `policy` builds policies in
 * memory for the two validation tests, while the last two tests obtain theirs through a client and
 * a fake server. Each test creates its own server or values, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "client_test_support.hpp"
#include "tuq/base/json.hpp"
#include "tuq/client/update_policy.hpp"

namespace tuq::client {
namespace {

using testing::client_for;

// Starts with a space because it is appended straight to the version text. For an empty version
// the message therefore has two spaces in a row.
const std::string kBad = " 无效，必须是 x.y.z 数字格式";

TEST(UpdatePolicy, ParseDesktopVersion) {
  struct Case {
    std::string text;
    // Empty when the text must be refused; the loop chooses its branch by this and not by the
    // error text.
    std::optional<DesktopVersion> value;
    std::string error;  // message when refused
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and is accepted; one more has the
  // right shape but gets the out-of-range message instead of the format one. A lone 0 is a valid
  // part, while 01 and 00 are refused for the leading zero.
  const Case cases[] = {
      {"1.0.1", DesktopVersion{1, 0, 1}, ""},
      {"0.0.0", DesktopVersion{0, 0, 0}, ""},
      {"10.20.30", DesktopVersion{10, 20, 30}, ""},
      {"18446744073709551615.0.0", DesktopVersion{18446744073709551615ull, 0, 0}, ""},
      {"18446744073709551616.0.0", std::nullopt,
       "版本号 18446744073709551616.0.0 超出客户端支持的数值范围"},
      {"1.0", std::nullopt, "版本号 1.0" + kBad},
      {"1.0.1.0", std::nullopt, "版本号 1.0.1.0" + kBad},
      {"1..1", std::nullopt, "版本号 1..1" + kBad},
      {"01.0.1", std::nullopt, "版本号 01.0.1" + kBad},
      {"1.00.1", std::nullopt, "版本号 1.00.1" + kBad},
      {"1.0.1 ", std::nullopt, "版本号 1.0.1 " + kBad},
      {"v1.0.1", std::nullopt, "版本号 v1.0.1" + kBad},
      {"+1.0.1", std::nullopt, "版本号 +1.0.1" + kBad},
      {"1.0.1-beta", std::nullopt, "版本号 1.0.1-beta" + kBad},
      {"", std::nullopt, "版本号 " + kBad},
      {"１.0.1", std::nullopt, "版本号 １.0.1" + kBad},  // full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = http::parse_desktop_version(c.text);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), HttpError::decode(c.error));
    }
  }
}

// The default address is a valid HTTPS one, so a row that passes no address is judged on its
// versions and flags.
UpdatePolicy policy(std::string latest, std::string minimum, bool available, bool required,
                    std::string url = "https://tuq.example/download") {
  UpdatePolicy p;
  p.latest_version = std::move(latest);
  p.minimum_supported_version = std::move(minimum);
  p.update_available = available;
  p.update_required = required;
  p.check_after_seconds = 60;
  p.download_page_url = std::move(url);
  return p;
}

TEST(UpdatePolicy, ValidateFor) {
  struct Case {
    const char* name;
    UpdatePolicy p;
    std::string current;
    // Two messages concern the address: one for text that cannot be read as a usable address, such
    // as a port of 99999, and one for an address that reads well but has another scheme, such as
    // mailto.
    std::string error;  // "" when valid
  };
  // Both flags must agree with the versions. For current 1.0.1, latest 1.2.0 and minimum 1.1.0, an
  // update is available (1.0.1 < 1.2.0) and required (1.0.1 < 1.1.0). The "minimum above latest"
  // row also has a wrong available flag, since 1.0.1 is above 1.0.0, yet expects the minimum's
  // message, so that check has to come first.
  const Case cases[] = {
      {"up to date", policy("1.0.1", "1.0.0", false, false), "1.0.1", ""},
      {"enforced", policy("1.2.0", "1.1.0", true, true), "1.0.1", ""},
      {"enforced but not flagged", policy("1.2.0", "1.1.0", true, false), "1.0.1",
       "更新策略无效：是否必须更新与最低版本不一致"},
      {"available not flagged", policy("1.2.0", "1.0.0", false, false), "1.0.1",
       "更新策略无效：是否有新版本与版本号不一致"},
      {"newer than latest", policy("1.0.0", "1.0.0", true, false), "1.0.1",
       "更新策略无效：是否有新版本与版本号不一致"},
      {"minimum above latest", policy("1.0.0", "1.1.0", true, true), "1.0.1",
       "更新策略无效：最低版本 1.1.0 高于最新版本 1.0.0"},
      {"bad current", policy("1.0.1", "1.0.0", false, false), "1.0", "版本号 1.0" + kBad},
      {"bad latest first", policy("x", "y", false, false), "1.0.1", "版本号 x" + kBad},
      {"bad minimum", policy("1.0.1", "1", false, false), "1.0.1", "版本号 1" + kBad},
      {"http page", policy("1.0.1", "1.0.0", false, false, "http://tuq.example/d"), "1.0.1",
       "更新策略中的官方下载地址必须使用 HTTPS"},
      {"upper-case scheme", policy("1.0.1", "1.0.0", false, false, "HTTPS://tuq.example/d"),
       "1.0.1", ""},
      {"empty page", policy("1.0.1", "1.0.0", false, false, ""), "1.0.1",
       "更新策略中的官方下载地址无效"},
      {"words", policy("1.0.1", "1.0.0", false, false, "download it somewhere"), "1.0.1",
       "更新策略中的官方下载地址无效"},
      {"https without host", policy("1.0.1", "1.0.0", false, false, "https://"), "1.0.1",
       "更新策略中的官方下载地址无效"},
      {"bad port", policy("1.0.1", "1.0.0", false, false, "https://a.example:99999/"), "1.0.1",
       "更新策略中的官方下载地址无效"},
      {"bad ipv4", policy("1.0.1", "1.0.0", false, false, "https://1.2.3.999/"), "1.0.1",
       "更新策略中的官方下载地址无效"},
      {"mailto", policy("1.0.1", "1.0.0", false, false, "mailto:a@b.example"), "1.0.1",
       "更新策略中的官方下载地址必须使用 HTTPS"},
      {"file", policy("1.0.1", "1.0.0", false, false, "file:///tmp/x"), "1.0.1",
       "更新策略中的官方下载地址必须使用 HTTPS"},
      {"ipv6 host", policy("1.0.1", "1.0.0", false, false, "https://[::1]:8443/x?y#z"), "1.0.1",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.p.validate_for(c.current);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().display();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), HttpError::decode(c.error));
    }
  }
}

TEST(UpdatePolicy, ValidateUpdateTarget) {
  // An enforced policy sets a floor for the package: 1.0.9 is below 1.1.0 and refused, while 1.1.0
  // itself is accepted.
  const auto required = policy("1.2.0", "1.1.0", true, true);
  EXPECT_EQ(required.validate_update_target("1.0.9").error(),
            HttpError::decode("更新包版本 1.0.9 低于最低要求 1.1.0"));
  EXPECT_TRUE(required.validate_update_target("1.1.0").ok());
  // A target that cannot be parsed gets the format error, not the one about being too low.
  EXPECT_EQ(required.validate_update_target("1.1").error(), HttpError::decode("版本号 1.1" + kBad));
  // Same versions with the required flag off: the minimum no longer binds, and even 0.0.1 is
  // accepted.
  const auto optional = policy("1.2.0", "1.1.0", true, false);
  EXPECT_TRUE(optional.validate_update_target("1.0.9").ok());
  EXPECT_TRUE(optional.validate_update_target("0.0.1").ok());
  // The minimum has to be readable even when it is not enforced.
  EXPECT_FALSE(policy("1.2.0", "bad", true, false).validate_update_target("1.0.9").ok());
}

TEST(UpdatePolicy, ReadStrictly) {
  // The keys the rows share, without braces and without checkAfterSeconds, so that each row can
  // add its own ending: a good or bad number, an extra key, a repeated one or none.
  const std::string base =
      R"("latestVersion":"1.0.1","minimumSupportedVersion":"1.0.0","updateAvailable":false,)"
      R"("updateRequired":false,"forceReason":"","releaseNotes":"notes","downloadPageUrl":"https://x.example")";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The seconds must fit 32 unsigned bits: 4294967295 is read and 4294967296 refused. Unknown and
  // repeated keys are refused too, but enforceAt and publishedAt may be missing, and publishedAt
  // may be null.
  const Case cases[] = {
      {"without the optional keys", "{" + base + R"(,"checkAfterSeconds":60})", true},
      {"with them", "{" + base + R"(,"checkAfterSeconds":60,"enforceAt":5,"publishedAt":null})",
       true},
      {"unknown key", "{" + base + R"(,"checkAfterSeconds":60,"newField":1})", false},
      {"negative seconds", "{" + base + R"(,"checkAfterSeconds":-1})", false},
      {"fractional seconds", "{" + base + R"(,"checkAfterSeconds":1.5})", false},
      {"seconds beyond u32", "{" + base + R"(,"checkAfterSeconds":4294967296})", false},
      {"seconds at u32 max", "{" + base + R"(,"checkAfterSeconds":4294967295})", true},
      {"string for boolean",
       R"({"latestVersion":"1.0.1","minimumSupportedVersion":"1.0.0","updateAvailable":"no","updateRequired":false,"forceReason":"","releaseNotes":"","downloadPageUrl":"https://x.example","checkAfterSeconds":1})",
       false},
      {"missing seconds", "{" + base + "}", false},
      {"repeated", "{" + base + R"(,"checkAfterSeconds":60,"checkAfterSeconds":61})", false},
  };
  test::FakeServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_policy_body(c.body);
    auto client = client_for(server);
    // A token is set so that the header check below means something: the policy request has to
    // leave it out even when the client holds one.
    client.set_token("held");
    auto r = client.update_policy("1.0.1");
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      // The server did answer, so a refused body must be reported as a decoding error and not as
      // another kind of failure.
      EXPECT_TRUE(r.error().is_decode()) << r.error().display();
    }
    EXPECT_FALSE(server.requests().back().header("authorization").has_value());
  }
}

TEST(UpdatePolicy, FakeServerPolicyAndStatus) {
  test::FakeServer server;
  // With latest 1.2.0 and minimum 1.1.0, a client at 1.0.1 is below both, so both flags are
  // expected to be true.
  server.set_policy_versions("1.2.0", "1.1.0");
  auto client = client_for(server);
  auto p = client.update_policy("1.0.1");
  ASSERT_TRUE(p.ok()) << p.error().display();
  EXPECT_TRUE(p->update_available);
  EXPECT_TRUE(p->update_required);
  EXPECT_TRUE(p->validate_for("1.0.1").ok());
  // The version passed to update_policy also travels in this request header.
  EXPECT_EQ(server.requests().back().header("x-quenlet-version"), "1.0.1");

  // From here the server turns the policy request itself away. The client must pass on both the
  // 426 status and the server's error word, so a caller can tell this from a policy it could not
  // read.
  server.set_upgrade_required(true);
  auto gated = client.update_policy("1.0.1");
  ASSERT_FALSE(gated.ok());
  EXPECT_EQ(gated.error().status_code(), 426);
  EXPECT_EQ(gated.error().error(), "upgrade_required");
}

}  // namespace
}  // namespace tuq::client
