#pragma once
// What the web view may open. The page lives at tuq://localhost/ and never
// leaves it; a link that asks for a new window opens in the system browser,
// and only when it is an https address.

#include <string_view>

namespace tuq::desktop {

// The app's own origin, and the scheme the page files are served under.
inline constexpr std::string_view kPageScheme = "tuq";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "tuq://localhost";

enum class NavigationVerdict { Allow, Refuse, OpenInBrowser };

// For a navigation inside the web view (any frame).
NavigationVerdict judge_navigation(std::string_view uri);
// For a request to open a new window.
NavigationVerdict judge_new_window(std::string_view uri);

// The URI is on the app's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace tuq::desktop
