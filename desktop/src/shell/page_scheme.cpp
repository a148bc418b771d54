/*
 * Answers WebKit's requests for the page's own scheme out of the embedded file table. A request's
 * address becomes a path, the path becomes a file, and the file goes back as a stream with its
 * headers; a miss at either step ends the request with a not-found error. Registration keeps a
 * copy of the policy text for as long as the handler is registered, and each file served carries
 * it.
 */
#include "shell/page_scheme.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "shell/g_ref.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_files.hpp"

namespace tuq::desktop {
namespace {

struct SchemeState {
  std::string content_security_policy;
};

void fail_request(WebKitURISchemeRequest* request, std::string_view message) {
  const std::string text(message);
  GUnique<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = page_path_of(uri ? uri : "");
  // An address off the app origin and a path with no file both leave this empty and share the
  // error below.
  const auto file = path ? find_page_file(*path) : std::nullopt;
  if (!file) {
    fail_request(request, "没有这个界面文件");
    return;
  }
  // The bytes are static; the stream borrows them.
  auto stream = GRef<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), file->content_type);
  // The headers object is handed over: the response takes ownership.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", file->content_type);
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               state->content_security_policy.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_state(gpointer data) {
  delete static_cast<SchemeState*>(data);
}

}  // namespace

std::optional<std::string> page_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  const std::string text(uri);
  GUnique<GUri> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return std::nullopt;
  const char* path = g_uri_get_path(parsed.get());
  // An address that stops at the host has an empty path; find_page_file turns the "/" into
  // /index.html.
  if (path == nullptr || *path == '\0') return std::string("/");
  return std::string(path);
}

void register_page_scheme(WebKitWebContext* context, std::string_view content_security_policy) {
  // Requests arrive long after this call, so the state owns its text; WebKit releases it through
  // free_state.
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve,
                                         new SchemeState{std::string(content_security_policy)},
                                         free_state);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tuq::desktop
