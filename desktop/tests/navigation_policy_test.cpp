/*
 * Pins what the desktop shell decides about the addresses its page asks for. One table hands each
 * URI to judge_navigation and to judge_new_window and states both verdicts side by side, so
 * loosening one rule shows next to the other. A separate test covers page_path_of, which turns a
 * URI on the app origin into a file path and gives nullopt for another host or scheme.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/page_scheme.hpp"

namespace tuq::desktop {
namespace {

struct NavCase {
  const char* uri;
  NavigationVerdict in_view;
  NavigationVerdict new_window;
};

class NavigationTest : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationTest, KeepsThePageOnItsOriginAndOpensOnlyHttpsOutside) {
  EXPECT_EQ(judge_navigation(GetParam().uri), GetParam().in_view);
  EXPECT_EQ(judge_new_window(GetParam().uri), GetParam().new_window);
}

using V = NavigationVerdict;
// No row is accepted by both functions: the app origin is allowed in the view and refused as a new
// window, and https with a host is the reverse. A port or a user part is enough to leave the
// origin.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationTest,
    ::testing::Values(NavCase{"tuq://localhost/index.html", V::Allow, V::Refuse},
                      NavCase{"tuq://localhost/", V::Allow, V::Refuse},
                      NavCase{"tuq://localhost/index.html#list", V::Allow, V::Refuse},
                      NavCase{"tuq://evil/index.html", V::Refuse, V::Refuse},
                      NavCase{"tuq://localhost:81/index.html", V::Refuse, V::Refuse},
                      NavCase{"tuq://user@localhost/index.html", V::Refuse, V::Refuse},
                      NavCase{"https://example.org/help", V::Refuse, V::OpenInBrowser},
                      NavCase{"http://example.org/", V::Refuse, V::Refuse},
                      NavCase{"file:///etc/passwd", V::Refuse, V::Refuse},
                      NavCase{"javascript:alert(1)", V::Refuse, V::Refuse},
                      NavCase{"data:text/html,hi", V::Refuse, V::Refuse},
                      NavCase{"about:blank", V::Refuse, V::Refuse},
                      NavCase{"https:///nohost", V::Refuse, V::Refuse},
                      NavCase{"not a uri", V::Refuse, V::Refuse},
                      NavCase{"", V::Refuse, V::Refuse}));

TEST(PagePath, NamesTheFileOnTheAppOrigin) {
  EXPECT_EQ(page_path_of("tuq://localhost/app.js"), std::optional<std::string>("/app.js"));
  EXPECT_EQ(page_path_of("tuq://localhost/app.js?v=2#x"), std::optional<std::string>("/app.js"));
  // A URI with no path at all still yields the root, not an empty string.
  EXPECT_EQ(page_path_of("tuq://localhost"), std::optional<std::string>("/"));
  EXPECT_EQ(page_path_of("tuq://other/app.js"), std::nullopt);
  EXPECT_EQ(page_path_of("https://localhost/app.js"), std::nullopt);
}

}  // namespace
}  // namespace tuq::desktop
