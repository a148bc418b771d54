#include "tuq/client/app_state.hpp"

#include <limits>

#include "tuq/base/text.hpp"
#include "tuq/store/meta_keys.hpp"

namespace tuq::client {
namespace {

constexpr std::uint64_t kDefaultPollSeconds = 5;

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Plain http is for local development only, so the host must be this
// machine's loopback address itself: a prefix test would let
// "http://127.0.0.1.example.net" or "http://127.0.0.1@example.net" carry the
// auth hash and tokens in clear to another host.
bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kLoopback = "127.0.0.1";
  if (!url.starts_with(kHttp)) return false;
  std::string_view rest = url.substr(kHttp.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!authority.starts_with(kLoopback)) return false;
  std::string_view port = authority.substr(kLoopback.size());
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  port.remove_prefix(1);
  return is_digits(port) && port.size() <= 5;
}

// A control byte has no place in an address: curl's C string would end at a
// NUL, so "https://a.example\0.b" would reach another host than the one shown.
bool has_control_byte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

CommandResult<std::string> normalize_server_url(std::string_view url) {
  std::string_view trimmed = text::trim(url);
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  if (trimmed.empty()) return fail(CommandError(kEmptyServerUrlText));
  if (has_control_byte(trimmed) ||
      (!trimmed.starts_with("https://") && !is_loopback_http(trimmed))) {
    return fail(CommandError(kServerUrlSchemeText));
  }
  return std::string(trimmed);
}

std::uint64_t parse_poll_interval(std::string_view text) {
  std::string_view digits = text::trim(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!is_digits(digits)) return kDefaultPollSeconds;
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultPollSeconds;
    value = value * 10 + d;
  }
  return value;
}

PollPolicy poll_policy_of(const std::optional<std::string>& stored) {
  return PollPolicy(stored ? parse_poll_interval(*stored) : kDefaultPollSeconds);
}

namespace {
// The URL in force has the form a session records for its server (see
// BackendClient::base_url), or the token would never be handed on; one that
// fails the check stays as it is and fails where it is used.
std::string in_force(std::string server_url) {
  auto normalized = normalize_server_url(server_url);
  return normalized.ok() ? std::move(normalized).value() : std::move(server_url);
}
}  // namespace

AppState::AppState(store::Store store, std::string server_url, RealBackendFactory factory)
    : factory_(std::move(factory)),
      store_(std::move(store)),
      endpoint_(ServerEndpoint{in_force(std::move(server_url)), 0, false}) {}

// ---- server endpoint ----

CommandResult<std::string> AppState::server_url() {
  auto guard = endpoint_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  return (*guard)->server_url;
}

CommandResult<ServerSnapshot> AppState::server_snapshot() {
  auto guard = endpoint_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  return ServerSnapshot{(*guard)->server_url, (*guard)->generation};
}

bool AppState::online_allowed() {
  auto guard = endpoint_.lock();
  return guard.ok() && (*guard)->online_allowed;
}

void AppState::set_online_allowed(bool allowed) {
  {
    auto guard = endpoint_.lock();
    if (guard.ok()) (*guard)->online_allowed = allowed;
  }
  poll_.wake();
}

bool AppState::set_online_allowed_for_generation(std::uint64_t generation, bool allowed) {
  {
    auto guard = endpoint_.lock();
    if (!guard.ok() || (*guard)->generation != generation) return false;
    (*guard)->online_allowed = allowed;
  }
  poll_.wake();
  return true;
}

CommandResult<void> AppState::set_server_url(std::string_view url) {
  TUQ_TRY(std::string normalized, normalize_server_url(url));
  {
    TUQ_TRY(auto guard, store());
    auto written = guard->set_meta(store::meta_key::kServerUrl, normalized);
    if (!written.ok()) return fail(CommandError(written.error()));
  }
  {
    auto guard = endpoint_.lock();
    if (!guard.ok()) return fail(CommandError::poisoned());
    ServerEndpoint& endpoint = **guard;
    if (endpoint.server_url != normalized) {
      endpoint.server_url = std::move(normalized);
      endpoint.generation += 1;
    }
    endpoint.online_allowed = false;
  }
  poll_.wake();
  return {};
}

// ---- session ----

bool AppState::is_unlocked() {
  auto guard = session_.lock();
  return guard.ok() && (*guard)->has_value();
}

bool AppState::is_server_authenticated() {
  // Server lock first and released, then the session lock: never both.
  std::string current;
  {
    auto guard = endpoint_.lock();
    if (!guard.ok()) return false;
    current = (*guard)->server_url;
  }
  auto guard = session_.lock();
  if (!guard.ok()) return false;
  const std::optional<Session>& held = **guard;
  return held && held->has_token() && held->server_url() == current;
}

CommandResult<void> AppState::set_session(Session session) {
  {
    auto guard = session_.lock();
    if (!guard.ok()) return fail(CommandError::poisoned());
    (*guard)->emplace(std::move(session));
  }
  {
    std::lock_guard<std::mutex> hold(listing_);
    if (first_listing_wait_.count() > 0) {
      listing_awaited_until_ = std::chrono::steady_clock::now() + first_listing_wait_;
    }
  }
  poll_.wake();
  return {};
}

void AppState::set_first_listing_wait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> hold(listing_);
  first_listing_wait_ = wait;
}

void AppState::note_listing() {
  {
    std::lock_guard<std::mutex> hold(listing_);
    if (!listing_awaited_until_) return;
    listing_awaited_until_.reset();
  }
  poll_.wake();
}

std::chrono::milliseconds AppState::first_listing_pending() {
  std::lock_guard<std::mutex> hold(listing_);
  if (!listing_awaited_until_) return std::chrono::milliseconds(0);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *listing_awaited_until_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    listing_awaited_until_.reset();
    return std::chrono::milliseconds(0);
  }
  return left;
}

CommandResult<void> AppState::lock() {
  std::optional<Session> dropped;
  {
    auto guard = session_.lock();
    if (!guard.ok()) return fail(CommandError::poisoned());
    dropped = std::move(**guard);
    (*guard)->reset();
  }
  // No round copies the key once the session is gone; those that copied it
  // before give it back here, each after the opening it is in, if any.
  std::lock_guard lock(round_keys_mu_);
  for (const auto& key : round_keys_)
    key->take_back();
  return {};
}

// ---- store ----

CommandResult<Poisonable<store::Store>::Guard> AppState::store() {
  auto guard = store_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  return std::move(guard).value();
}

CommandResult<PollPolicy> AppState::poll_policy() {
  std::optional<std::string> stored;
  {
    TUQ_TRY(auto guard, store());
    auto read = guard->get_meta(store::meta_key::kPollIntervalSecs);
    if (!read.ok()) return fail(CommandError(read.error()));
    stored = std::move(read).value();
  }
  return poll_policy_of(stored);
}

CommandResult<PollPolicy> AppState::set_poll_interval(std::uint64_t seconds) {
  const PollPolicy policy(seconds);
  {
    TUQ_TRY(auto guard, store());
    auto written =
        guard->set_meta(store::meta_key::kPollIntervalSecs, std::to_string(policy.seconds()));
    if (!written.ok()) return fail(CommandError(written.error()));
  }
  poll_.wake();
  return policy;
}

// ---- server clients ----

CommandResult<std::unique_ptr<Backend>> AppState::client() {
  if (!online_allowed()) return fail(CommandError::online_gate());
  TUQ_TRY(std::string url, server_url());
  TUQ_TRY(std::unique_ptr<Backend> backend, factory_.create(url));
  auto guard = session_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  const std::optional<Session>& held = **guard;
  // A token goes only to the server that issued it: after the address
  // changes the user signs in again.
  if (held && held->has_token() && held->server_url() == url) {
    backend->set_token(held->token());
  }
  return backend;
}

}  // namespace tuq::client
