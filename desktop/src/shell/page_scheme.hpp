#pragma once
// Serves the embedded page files under tuq://localhost/ with their
// Content-Type and the content security policy among the response headers.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace tuq::desktop {

// Registers the scheme on the context: secure (so that the page has a secure
// context for the clipboard) and served from the embedded files.
void register_page_scheme(WebKitWebContext* context, std::string_view content_security_policy);

// The file path a request URI names on the app origin ("/" for the root), or
// none when the URI is not on the app origin. The query and fragment are
// ignored.
std::optional<std::string> page_path_of(std::string_view uri);

}  // namespace tuq::desktop
