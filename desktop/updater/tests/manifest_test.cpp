// The manifest's two forms and the version order the updater uses.

#include "tuq/desktop/update/manifest.hpp"

#include <gtest/gtest.h>

#include "tuq/desktop/update/version_order.hpp"

namespace tuq::desktop::update {
namespace {

TEST(VersionOrder, ComparesLikeSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.1", 0},
      {"1.0.2", "1.0.1", 1},
      {"1.0.10", "1.0.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"0.9.9", "1.0.1", -1},
      {"v1.2.0", "1.2.0", 0},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0-beta", "1.1.9", 1},
      {"1.2.0-alpha", "1.2.0-beta", -1},
      {"1.2.0-rc.2", "1.2.0-rc.10", -1},
      {"1.2.0-1", "1.2.0-alpha", -1},
      {"1.2.0-rc", "1.2.0-rc.1", -1},
      {"1.2.0+build.7", "1.2.0", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    ASSERT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1.0", "1.0.1.0", "01.0.1", "1..1", " 1.0.1", "1.0.1-", "x.y.z",
                          "1.0.1-rc..1", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.1").has_value()) << bad;
  }
}

constexpr std::string_view kPlatform = "linux-x86_64";

TEST(Manifest, BothFormsOfferTheirPackage) {
  const std::string platforms =
      R"({"version":"1.2.0","notes":"新功能","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://h/w","signature":"W"},
                 "linux-x86_64":{"url":"https://h/l","signature":"L"}}})";
  const std::string top = R"({"version":"1.2.0","url":"https://h/t","signature":"T","extra":1})";

  auto a = read_manifest(platforms, kPlatform, "1.0.1");
  ASSERT_TRUE(a.ok()) << a.error().display();
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ(**a, (Package{"1.2.0", "1.0.1", "新功能", "https://h/l", "L"}));

  auto b = read_manifest(top, kPlatform, "1.0.1");
  ASSERT_TRUE(b.ok()) << b.error().display();
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ(**b, (Package{"1.2.0", "1.0.1", "", "https://h/t", "T"}));
}

TEST(Manifest, NothingNewerIsNoPackage) {
  for (const char* version : {"1.0.1", "1.0.0", "1.0.1-rc.1"}) {
    const std::string body = std::string(R"({"version":")") + version + R"("})";
    auto read = read_manifest(body, kPlatform, "1.0.1");
    ASSERT_TRUE(read.ok()) << version;
    EXPECT_FALSE(read->has_value()) << version;
  }
}

TEST(Manifest, UnreadableManifestsSayWhy) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"not json", nullptr},
      {"[]", nullptr},
      {R"({"url":"https://h/t","signature":"T"})", "更新清单看不懂：missing field `version`"},
      {R"({"version":"1.2"})", "更新清单里的版本号 1.2 无效"},
      {R"({"version":"1.2.0","signature":"T"})", "更新清单看不懂：missing field `url`"},
      {R"({"version":"1.2.0","url":"https://h/t","signature":7})", nullptr},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "更新清单里没有 linux-x86_64 平台的安装包"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "更新清单看不懂：missing field `signature`"},
      {R"({"version":"1.2.0","notes":5,"url":"u","signature":"s"})", nullptr},
      {R"({"version":"1.2.0","version":"1.3.0","url":"u","signature":"s"})",
       "更新清单看不懂：duplicate field `version`"},
  };
  for (const Case& c : cases) {
    auto read = read_manifest(c.body, kPlatform, "1.0.1");
    ASSERT_FALSE(read.ok()) << c.body;
    if (c.message != nullptr) {
      EXPECT_EQ(read.error().display(), c.message);
    } else {
      EXPECT_TRUE(read.error().display().starts_with("更新清单看不懂：")) << c.body;
    }
  }
}

}  // namespace
}  // namespace tuq::desktop::update
