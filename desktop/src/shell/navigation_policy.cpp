/*
 * Sorts URIs by their parsed parts: the app's own pages may load in the view, https links asking
 * for a new window go to the browser, and the rest is refused.
 */
#include "shell/navigation_policy.hpp"

#include <glib.h>

#include <string>

#include "shell/g_ref.hpp"

namespace tuq::desktop {
namespace {

// The URI parsed strictly; none when GLib refuses it.
GUnique<GUri> parse(std::string_view uri) {
  const std::string text(uri);
  return GUnique<GUri>(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool equals(const char* value, std::string_view expected) {
  return value != nullptr && std::string_view(value) == expected;
}

}  // namespace

// GLib gives port -1 when the URI names none, so even the right scheme and host fail with an
// explicit port or user info.
bool is_app_uri(std::string_view uri) {
  auto parsed = parse(uri);
  return parsed && equals(g_uri_get_scheme(parsed.get()), kPageScheme) &&
         equals(g_uri_get_host(parsed.get()), kPageHost) && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

NavigationVerdict judge_navigation(std::string_view uri) {
  return is_app_uri(uri) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
}

NavigationVerdict judge_new_window(std::string_view uri) {
  auto parsed = parse(uri);
  if (!parsed || !equals(g_uri_get_scheme(parsed.get()), "https")) return NavigationVerdict::Refuse;
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return NavigationVerdict::Refuse;
  return NavigationVerdict::OpenInBrowser;
}

}  // namespace tuq::desktop
