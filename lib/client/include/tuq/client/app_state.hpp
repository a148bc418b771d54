#pragma once
// AppState: the one shared state of the host, held by the command layer and
// the poller thread for the life of the process. It owns the store, the
// unlocked session, the server endpoint with the online permission, the poll
// gate and the factory of server clients.
//
// Locks. The store, the session and the endpoint each sit behind their own
// poisonable mutex. Whoever needs two takes the session lock before the
// store lock; nobody takes the session or the server lock while holding the
// store lock; the server lock is never held with another. A synchronisation
// round takes the round lock before any of them, so a manual round and the
// poller's never overlap. Setters wake the poll gate after releasing their
// own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tuq/base/poisonable.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/backend_factory.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/client/poll.hpp"
#include "tuq/client/round_key.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_report.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client {

// The server URL in force, its generation and the online permission.
struct ServerEndpoint {
  std::string server_url;
  std::uint64_t generation = 0;  // rises each time a different URL is set
  bool online_allowed = false;   // withdrawn until the update gate grants it
};

// server_url and generation, read under one lock.
struct ServerSnapshot {
  std::string server_url;
  std::uint64_t generation = 0;

  bool operator==(const ServerSnapshot&) const = default;
};

// "服务端地址不能为空"
inline constexpr std::string_view kEmptyServerUrlText = "服务端地址不能为空";
// "服务端地址必须是 https（本地开发可以是 http://127.0.0.1）"
inline constexpr std::string_view kServerUrlSchemeText =
    "服务端地址必须是 https（本地开发可以是 http://127.0.0.1）";

// Trims, drops trailing "/" and checks the scheme: "https://", or plain
// "http://" only when the host is exactly 127.0.0.1 (any port and path).
CommandResult<std::string> normalize_server_url(std::string_view url);

// The stored poll interval text read as seconds: trimmed, one leading "+"
// allowed, digits only, within 64 bits; anything else reads as 5.
std::uint64_t parse_poll_interval(std::string_view text);

// The poll policy of the stored meta poll_interval_secs (none: 5).
PollPolicy poll_policy_of(const std::optional<std::string>& stored);

namespace detail {
template <class T>
struct AsCommandResult {
  using type = CommandResult<T>;
};
template <class T>
struct AsCommandResult<Result<T, CommandError>> {
  using type = Result<T, CommandError>;
};
template <class F, class... A>
using CommandResultOf = typename AsCommandResult<std::invoke_result_t<F, A...>>::type;

// Runs fn; a plain value or void becomes a successful result.
template <class F, class... A>
CommandResultOf<F, A...> call_as_result(F&& fn, A&&... args) {
  if constexpr (std::is_void_v<std::invoke_result_t<F, A...>>) {
    std::invoke(std::forward<F>(fn), std::forward<A>(args)...);
    return Ok{};
  } else {
    return std::invoke(std::forward<F>(fn), std::forward<A>(args)...);
  }
}
}  // namespace detail

class AppState {
 public:
  // `server_url` as start-up read it. The online permission starts withdrawn
  // and the generation at 0.
  AppState(store::Store store, std::string server_url,
           RealBackendFactory factory = RealBackendFactory(std::string(kAppVersion)));
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- server endpoint ----

  // The server URL in force.
  CommandResult<std::string> server_url();
  // URL and generation under one lock.
  CommandResult<ServerSnapshot> server_snapshot();
  // The online permission; false when the lock is poisoned.
  bool online_allowed();
  // Sets the permission and always wakes the gate.
  void set_online_allowed(bool allowed);
  // Sets the permission only when `generation` is still current; true when
  // applied (and then the gate is woken).
  bool set_online_allowed_for_generation(std::uint64_t generation, bool allowed);
  // Normalises and checks the URL, stores it in meta, installs it (raising
  // the generation when it differs), withdraws the permission and wakes the
  // gate. Store lock, then server lock, never both.
  CommandResult<void> set_server_url(std::string_view url);

  // ---- session ----

  // A session is held; false when the lock is poisoned.
  bool is_unlocked();
  // A session is held with a token for the server URL in force; false when a
  // lock is poisoned.
  bool is_server_authenticated();
  // Replaces the held session (the old one is wiped) and wakes the gate. On a
  // poisoned lock the given session is dropped.
  CommandResult<void> set_session(Session session);
  // Drops the held session, if any, and takes back the key of every round
  // under way before it answers (those rounds open nothing more and stop);
  // does not wake the gate.
  CommandResult<void> lock();

  // ---- the first listing after an unlock ----
  // With a wait set, each new session holds background rounds back until
  // the page has drawn its first listing, or for `wait` at most: a round's
  // pull right after an unlock would compete with that listing for the store
  // and the processor, and the list would come later than it must. Zero (the
  // default, for tests and tools) holds nothing back.
  void set_first_listing_wait(std::chrono::milliseconds wait);
  // A listing is on the page: rounds held back for it may run (the gate is
  // woken).
  void note_listing();
  // How much longer background rounds are held back; zero when they are not.
  std::chrono::milliseconds first_listing_pending();

  // Runs fn(Session&) under the session lock.
  template <class F>
  detail::CommandResultOf<F, Session&> with_session(F&& fn);
  // Runs fn(const VaultKey&) under the session lock.
  template <class F>
  detail::CommandResultOf<F, const crypto::VaultKey&> with_vault_key(F&& fn);
  // Runs fn(const VaultKey&, Store&) under the session lock, then the store
  // lock; released in the opposite order.
  template <class F>
  detail::CommandResultOf<F, const crypto::VaultKey&, store::Store&> with_unlocked(F&& fn);
  // The same with the whole Session (its key and what it keeps).
  template <class F>
  detail::CommandResultOf<F, Session&, store::Store&> with_unlocked_session(F&& fn);

  // ---- store ----

  // The store, held under the store lock until the guard goes.
  CommandResult<Poisonable<store::Store>::Guard> store();
  // The store mutex itself, for the sync engine (which locks per call).
  Poisonable<store::Store>& store_mutex() { return store_; }

  // The stored poll interval (5 when unset or unreadable).
  CommandResult<PollPolicy> poll_policy();
  // Stores the clamped interval, wakes the gate and answers the policy.
  CommandResult<PollPolicy> set_poll_interval(std::uint64_t seconds);

  // ---- server clients ----

  // A fresh client for the URL in force, carrying the session's token when
  // the session was opened against that same URL. Refused while the online
  // permission is withdrawn. Server lock, then session lock, never both.
  CommandResult<std::unique_ptr<Backend>> client();
  const RealBackendFactory& factory() const { return factory_; }

  // ---- synchronisation ----

  // One manual round (sync_now): client, round checked against a copy of the
  // session's vault key, the rebuild of every owed search text, recorded in
  // the poll gate. Waits for a background round under way. Running out of
  // memory anywhere in it ends it as a failed round whose error is
  // kOutOfMemoryText.
  CommandResult<SyncReport> sync_once();

  // Fills in every missing search text, one batch at a time: the session
  // lock, then the store lock, taken for each batch and released before the
  // next, so that commands run between batches (`between_batches` is called
  // there, with no lock held). Answers how many records changed; a failure
  // (no session any more, a store error) ends it, the batches done staying
  // done.
  CommandResult<std::int64_t> rebuild_indexes(const std::function<void()>& between_batches = {});

  PollGate& poll_gate() { return poll_; }

  // True while a thread waits for the session or the store lock.
  bool lock_wanted() const { return session_.waiting() > 0 || store_.waiting() > 0; }

  // The round lock, taken before any other lock by every round.
  std::unique_lock<std::mutex> lock_round() { return std::unique_lock(round_); }

 private:
  CommandResult<SyncReport> sync_round();

  RealBackendFactory factory_;
  Poisonable<store::Store> store_;
  Poisonable<std::optional<Session>> session_;
  Poisonable<ServerEndpoint> endpoint_;
  PollGate poll_;
  std::mutex round_;
  // The keys of the rounds under way. Taken under the session lock (or on
  // its own); while it is held, only a round key's own lock is taken.
  std::mutex round_keys_mu_;
  std::vector<std::shared_ptr<RoundKey>> round_keys_;
  std::mutex listing_;  // guards the two below
  std::chrono::milliseconds first_listing_wait_{0};
  std::optional<std::chrono::steady_clock::time_point> listing_awaited_until_;
};

template <class F>
detail::CommandResultOf<F, Session&> AppState::with_session(F&& fn) {
  auto guard = session_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  std::optional<Session>& held = **guard;
  if (!held) return fail(CommandError::not_unlocked());
  return detail::call_as_result(std::forward<F>(fn), *held);
}

template <class F>
detail::CommandResultOf<F, const crypto::VaultKey&> AppState::with_vault_key(F&& fn) {
  auto guard = session_.lock();
  if (!guard.ok()) return fail(CommandError::poisoned());
  std::optional<Session>& held = **guard;
  if (!held) return fail(CommandError::not_unlocked());
  return detail::call_as_result(std::forward<F>(fn), held->vault_key());
}

template <class F>
detail::CommandResultOf<F, const crypto::VaultKey&, store::Store&> AppState::with_unlocked(F&& fn) {
  return with_unlocked_session([&](Session& held, store::Store& store) {
    return detail::call_as_result(std::forward<F>(fn), held.vault_key(), store);
  });
}

template <class F>
detail::CommandResultOf<F, Session&, store::Store&> AppState::with_unlocked_session(F&& fn) {
  auto session = session_.lock();
  if (!session.ok()) return fail(CommandError::poisoned());
  std::optional<Session>& held = **session;
  if (!held) return fail(CommandError::not_unlocked());
  auto store_guard = store();
  if (!store_guard.ok()) return fail(std::move(store_guard).error());
  auto result = detail::call_as_result(std::forward<F>(fn), *held, **store_guard);
  return result;
}

}  // namespace tuq::client
