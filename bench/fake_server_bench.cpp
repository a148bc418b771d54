// The local development server's own CPU for a device's first sync:
// tuq-fake-server run as scripts/run starts it (a child process with a data
// file), seeded over HTTP with sealed entries in pushes of 200, then pulled
// from an empty cursor as a first sync asks (the state, then pages of 200
// until the last). The server's CPU is read from /proc before and after, so
// the client's own work is left out.
//
// BM_FirstSyncServerCpu/data_file:1 is the server as scripts/run starts it,
// /data_file:0 the same without a data file (the fake of the tests).
// Each: the first sync at 5,000 and at 50,000 entries.
// `exponent` = log(cpu at 50,000 / cpu at 5,000) / log(10); goal at most
// 1.1 (the cost grows with the entries, not faster). The seeding's CPU per
// pushed entry is shown beside it.
//
// Run by hand: ./build/bench/fake_server_bench
// $TUQ_FAKE_SERVER names another build of the server to measure (an older
// one, for the figure before a change).
// The data files live in $TUQ_BENCH_DIR, else the system temp directory.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sample_vault.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/sync_base64.hpp"

namespace {

using Json = nlohmann::json;
constexpr double kGoal = 1.1;
constexpr int kSmall = 5'000;
constexpr int kLarge = 50'000;

// tuq-fake-server in a directory of its own, stopped at the end.
class ServerProcess {
 public:
  explicit ServerProcess(bool data_file) {
    const char* base = std::getenv("TUQ_BENCH_DIR");
    std::string pattern =
        (std::filesystem::path(base != nullptr ? base : "/tmp") / "tuq-fake-server-bench-XXXXXX")
            .string();
    dir_ = mkdtemp(pattern.data());
    int out[2];
    tuq::bench::must_ok(pipe(out) == 0, "pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string data = (std::filesystem::path(dir_) / "server.db").string();
      const char* other = std::getenv("TUQ_FAKE_SERVER");
      const char* program = other != nullptr ? other : TUQ_FAKE_SERVER_BIN;
      if (data_file) {
        execl(program, program, "--port", "0", "--data", data.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(program, program, "--port", "0", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(out[1]);
    // "tuq-fake-server listening on http://127.0.0.1:{port}"
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    close(out[0]);
    const auto colon = line.rfind(':');
    tuq::bench::must_ok(
        line.find("listening on") != std::string::npos && colon != std::string::npos,
        "start tuq-fake-server");
    port_ = std::stoi(line.substr(colon + 1));
  }
  ~ServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // The CPU the process has used so far (user and system), in ms.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
      fields.push_back(f);
    // utime and stime are the 14th and 15th fields of the whole line.
    const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A device of one account on the server.
class Device {
 public:
  explicit Device(int port) : http_("127.0.0.1", port) {
    http_.set_read_timeout(120);
    const Json device = {{"deviceUuid", "bench-device"},
                         {"deviceName", "bench"},
                         {"platform", "linux"},
                         {"appVersion", "1.0.1"}};
    const Json body = {{"loginName", "bench@example.org"},
                       {"kdfSalt", "s"},
                       {"authHash", "h"},
                       {"wrapSalt", "w"},
                       {"keyCommit", "k"},
                       {"commitTag", "t"},
                       {"platform", "linux"},
                       {"device", device}};
    token_ = post("/v1/register", body)["token"].get<std::string>();
  }

  Json post(const std::string& path, const Json& body) {
    auto res = http_.Post(path, headers(), body.dump(), "application/json");
    tuq::bench::must_ok(res && res->status == 200, path.c_str());
    return Json::parse(res->body);
  }
  Json get(const std::string& path) {
    auto res = http_.Get(path, headers());
    tuq::bench::must_ok(res && res->status == 200, path.c_str());
    return Json::parse(res->body);
  }

 private:
  httplib::Headers headers() const {
    if (token_.empty()) return {};
    return {{"Authorization", "Bearer " + token_}};
  }
  httplib::Client http_;
  std::string token_;
};

struct Figures {
  double seed_ms = 0;   // the server's CPU for seeding, in all
  double first_ms = 0;  // the server's CPU for one first sync
};

// Seeds `count` sealed entries, then runs `syncs` first syncs.
Figures measure(const std::vector<std::string>& payloads, int count, int syncs, bool data_file) {
  ServerProcess server(data_file);
  Device device(server.port());
  Figures f;
  double before = server.cpu_ms();
  for (int i = 0; i < count; i += 200) {
    Json changes = Json::array();
    for (int j = i; j < std::min(count, i + 200); ++j) {
      changes.push_back({{"baseVersion", 0},
                         {"deleted", false},
                         {"kind", "login"},
                         {"payload", payloads[static_cast<std::size_t>(j)]},
                         {"recordUuid", tuq::bench::sample_uuid(j)},
                         {"updatedAt", 1'700'000'000'000 + j}});
    }
    device.post("/v1/records/push", {{"changes", std::move(changes)}});
  }
  f.seed_ms = server.cpu_ms() - before;
  before = server.cpu_ms();
  for (int s = 0; s < syncs; ++s) {
    device.get("/v1/state");
    std::int64_t since = 0;
    std::size_t pulled = 0;
    for (bool more = true; more;) {
      const Json page = device.post("/v1/records/pull", {{"limit", 200}, {"since", since}});
      pulled += page["records"].size();
      since = page["nextSince"].get<std::int64_t>();
      more = page["hasMore"].get<bool>();
    }
    tuq::bench::must_ok(pulled == static_cast<std::size_t>(count), "pull every record");
  }
  f.first_ms = (server.cpu_ms() - before) / syncs;
  return f;
}

void BM_FirstSyncServerCpu(benchmark::State& state) {
  const bool data_file = state.range(0) != 0;
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  std::vector<std::string> payloads;
  for (const auto& r : tuq::bench::sealed_records(key, kLarge))
    payloads.push_back(tuq::store::sync::encode_base64(r.payload_blob));
  Figures small, large;
  for (auto _ : state) {
    // More first syncs of the small vault: /proc counts in ticks of 10 ms.
    small = measure(payloads, kSmall, 20, data_file);
    large = measure(payloads, kLarge, 2, data_file);
  }
  const double exponent = std::log(large.first_ms / small.first_ms) / std::log(10.0);
  state.counters["cpu_ms_5000"] = small.first_ms;
  state.counters["cpu_ms_50000"] = large.first_ms;
  state.counters["seed_us_per_entry_5000"] = small.seed_ms * 1000.0 / kSmall;
  state.counters["seed_us_per_entry_50000"] = large.seed_ms * 1000.0 / kLarge;
  state.counters["exponent"] = exponent;
  state.counters["ratio"] = exponent;
  tuq::bench::judge(state, kGoal);
}

BENCHMARK(BM_FirstSyncServerCpu)
    ->ArgName("data_file")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
