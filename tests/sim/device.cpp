#include "device.hpp"

#include <cstdio>
#include <cstdlib>

#include "tuq/commands/dispatch.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/store/store.hpp"

namespace tuq::sim {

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

}  // namespace

Device::Device(std::string server_url, std::filesystem::path dir)
    : dir_(std::move(dir)), db_path_(dir_ / "data" / "tuq.db") {
  std::filesystem::create_directories(dir_ / "data");
  sealer_ = std::make_unique<store::seal::KeyFileSealer>(dir_ / "seal");
  state_ = std::make_unique<client::AppState>(open_store(db_path_), std::move(server_url),
                                              client::RealBackendFactory("1.0.1"));
  state_->set_online_allowed(true);
  ctx_ = std::make_unique<commands::Context>(
      commands::Context{*state_, dir_ / "data", nullptr, crypto::KdfWork::Test, sealer_.get()});
  // No TUQ_ variable of the process reaches a simulated device.
  ctx_->env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  ctx_->listing_threads = 1;
}

Device::~Device() {
  ctx_.reset();
  state_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Answer Device::call(std::string_view name, const nlohmann::json& args) const {
  const commands::Reply reply = commands::dispatch(*ctx_, name, args.dump());
  Answer a;
  a.ok = reply.ok;
  a.value = nlohmann::ordered_json::parse(reply.json, nullptr, false);
  return a;
}

}  // namespace tuq::sim
