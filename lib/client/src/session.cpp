/*
 * Keeps the identity, vault key and optional token of one login, and can describe itself without
 * showing either secret.
 */
#include "tuq/client/session.hpp"

namespace tuq::client {
namespace {

// Escapes quotes and backslashes, so a"b is written as "a\"b" and the end of the value stays
// clear.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

Session Session::with_key_version(std::string login_name, std::string server_url,
                                  crypto::VaultKey vault_key, std::int64_t key_version) {
  return Session(std::move(login_name), std::move(server_url), std::move(vault_key), key_version);
}

// The view points into the session's own string, so it must not be used after set_token.
std::optional<std::string_view> Session::token() const {
  if (!token_) return std::nullopt;
  return std::string_view(token_->str());
}

void Session::set_token(std::string_view token) {
  // An empty token is stored as none, so token() never returns an empty view.
  if (token.empty()) {
    token_.reset();
    return;
  }
  token_.emplace(std::string(token));
}

std::string Session::debug_string() const {
  std::string out = "Session { login_name: ";
  append_quoted(out, login_name_);
  out += ", server_url: ";
  append_quoted(out, server_url_);
  out += token_ ? ", token: <set>" : ", token: none";
  out += ", vault_key: <redacted> }";
  return out;
}

}  // namespace tuq::client
