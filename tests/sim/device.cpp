/*
 * Runs one client device inside the simulation's process, on a database in a directory of its own.
 * call() sends a named command with JSON arguments through the dispatcher, while killed_round()
 * runs a sync round through a backend wrapper that throws at a chosen request, as if the process
 * had ended there. restart() drops the context and the state and opens the same database file
 * again, so what lived only in those two is gone. The context is built from the state, so it is
 * made after it and released before it.
 */
#include "device.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "sqlite_settings.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/commands/dispatch.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/store/store.hpp"

namespace tuq::sim {

// Also empty for a failure whose reply has no message or did not parse (a discarded value is no
// object), so ok, not this text, tells whether a call went through.
std::string Answer::error() const {
  if (ok || !value.is_object() || !value.contains("message")) return {};
  return value["message"].get<std::string>();
}

namespace {

store::Store open_store(const std::filesystem::path& path) {
  auto opened = store::Store::open(path.string());
  if (!opened.ok()) {
    std::fprintf(stderr, "sim: cannot open %s\n", path.c_str());
    std::abort();
  }
  return std::move(opened).value();
}

// What ends the process in the middle of a round: thrown from the server
// client, so that nothing after that point runs.
struct Killed {};

// The round's server client, which dies at the chosen request.
class DyingBackend final : public client::Backend {
 public:
  // request counts from zero over pull, push and state together. With 2, two requests pass and the
  // third dies, before it is sent or after its answer came, as after_answer says.
  DyingBackend(client::Backend& inner, int request, bool after_answer)
      : inner_(inner), left_(request), after_answer_(after_answer) {}

  bool died() const { return died_; }

  const std::string& base_url() const override { return inner_.base_url(); }
  void set_token(std::optional<std::string_view> token) override { inner_.set_token(token); }
  std::optional<std::string_view> token() const override { return inner_.token(); }
  // This and the other account calls pass straight through and do not use up the count.
  client::HttpResult<client::AuthResponse> register_account(
      const client::RegisterRequest& request, const client::DeviceInfo& device) override {
    return inner_.register_account(request, device);
  }
  client::HttpResult<client::AuthResponse> login(std::string_view login_name,
                                                 std::string_view auth_hash,
                                                 const client::DeviceInfo& device) override {
    return inner_.login(login_name, auth_hash, device);
  }
  client::HttpResult<std::string> recovery_salt(
      std::optional<std::string_view> login_name) override {
    return inner_.recovery_salt(login_name);
  }
  client::HttpResult<std::int64_t> put_recovery(std::string_view proof, std::string_view rec_salt,
                                                std::string_view rec_commit) override {
    return inner_.put_recovery(proof, rec_salt, rec_commit);
  }
  client::HttpResult<client::RecoveryRedemption> redeem_recovery(
      std::string_view login_name, std::string_view proof,
      const client::DeviceInfo& device) override {
    return inner_.redeem_recovery(login_name, proof, device);
  }
  client::HttpResult<void> change_auth(const client::ChangeAuthRequest& request) override {
    return inner_.change_auth(request);
  }
  client::HttpResult<void> complete_recovery(
      const client::CompleteRecoveryRequest& request) override {
    return inner_.complete_recovery(request);
  }
  client::HttpResult<std::vector<client::DeviceView>> devices() override {
    return inner_.devices();
  }
  client::HttpResult<void> revoke_device(std::int64_t device_id) override {
    return inner_.revoke_device(device_id);
  }
  Result<store::sync::PullResponse, store::sync::SyncError> pull(std::int64_t since,
                                                                 std::uint32_t limit) override {
    return request([&] { return inner_.pull(since, limit); });
  }
  Result<store::sync::PushResponse, store::sync::SyncError> push(
      std::vector<store::sync::RecordChange> changes) override {
    // The changes are moved only if request() runs the lambda; a death before sending leaves the
    // inner client uncalled.
    return request([&] { return inner_.push(std::move(changes)); });
  }
  Result<store::sync::StateResponse, store::sync::SyncError> state() override {
    return request([&] { return inner_.state(); });
  }

 private:
  template <class F>
  std::invoke_result_t<F> request(F send) {
    // Compares first, then counts down: left_ going 2, 1, 0 makes the third request the last.
    // Later ones find a negative number and pass.
    const bool last = left_-- == 0;
    if (last && !after_answer_) die();
    auto answer = send();
    // The inner client has finished the request by now, but the round never gets its answer.
    if (last) die();
    return answer;
  }
  void die() {
    // Set before the throw, as nothing after it runs; killed_round() reads it to tell a death from
    // a finished round.
    died_ = true;
    throw Killed{};
  }

  client::Backend& inner_;
  int left_;
  bool after_answer_;
  bool died_ = false;
};

}  // namespace

Device::Device(std::string server_url, std::filesystem::path dir)
    : server_url_(std::move(server_url)), dir_(std::move(dir)), db_path_(dir_ / "data" / "tuq.db") {
  use_simulation_sqlite_settings();
  // SQLite creates a missing database file but not a missing directory.
  std::filesystem::create_directories(dir_ / "data");
  // Made before open(), which puts its raw pointer into the context, and kept across restarts.
  sealer_ = std::make_unique<store::seal::KeyFileSealer>(dir_ / "seal");
  open();
}

void Device::open() {
  state_ = std::make_unique<client::AppState>(open_store(db_path_), server_url_,
                                              client::RealBackendFactory("1.0.1"));
  state_->set_online_allowed(online);
  ctx_ = std::make_unique<commands::Context>(
      commands::Context{*state_, dir_ / "data", nullptr, crypto::KdfWork::Least, sealer_.get()});
  // No TUQ_ variable of the process reaches a simulated device.
  ctx_->env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  ctx_->listing_threads = 1;
}

void Device::restart() {
  ++changes_;
  // Without these resets open() would open the file while the old state still held it, because
  // make_unique runs before the assignment drops the old object.
  ctx_.reset();
  state_.reset();
  unlocked = false;
  open();
}

// RanToItsEnd means that the round made too few requests to reach the chosen one: with request 5,
// a round of three ends normally. The device stays open after a death; restart() is a separate
// call.
Device::Cut Device::killed_round(int request, bool after_answer) {
  ++changes_;
  // As sync_now runs it, but through a client that dies at the chosen point.
  auto backend = state_->client();
  if (!backend.ok()) return Cut::NoRound;
  auto key = state_->with_vault_key([](const crypto::VaultKey& k) { return k.duplicate(); });
  DyingBackend dying(**backend, request, after_answer);
  // The round's own result is dropped, so a round that failed without dying counts as RanToItsEnd
  // too. With no vault key at hand it runs with a null key.
  try {
    (void)client::sync::sync_once(dying, state_->store_mutex(), key.ok() ? &key.value() : nullptr);
  } catch (const Killed&) {
  }
  return dying.died() ? Cut::Died : Cut::RanToItsEnd;
}

Device::~Device() {
  // The database is closed before its directory goes, since some platforms refuse to delete open
  // files. The error_code overload keeps a failed removal from throwing out of the destructor.
  ctx_.reset();
  state_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Answer Device::call(std::string_view name, const nlohmann::json& args) const {
  // Counts each call, even one that only reads or fails.
  ++changes_;
  const commands::Reply reply = commands::dispatch(*ctx_, name, args.dump());
  Answer a;
  a.ok = reply.ok;
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
  a.value = nlohmann::ordered_json::parse(reply.json, nullptr, false);
  return a;
}

}  // namespace tuq::sim
