// tuq-fake-server: the fake server as a program for end-to-end runs.
//   tuq-fake-server --port N [--host 127.0.0.1] [--upgrade-required] [--updates DIR]
//                   [--data FILE]
// With --data the accounts, devices, tokens and records live in FILE, so a
// restart keeps them; a damaged FILE is refused, never emptied.
// Prints "tuq-fake-server listening on {base url}" once it accepts
// connections and serves until SIGINT or SIGTERM. The /__fake/ control
// endpoints (reset, requests, script, upgrade-required, update-policy) are on.
// With --updates, GET /updates/<path> serves DIR/<path> (manifest, package).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_server/fake_server.hpp"

int main(int argc, char** argv) {
  tuq::test::FakeServerOptions options;
  options.control_endpoints = true;
  bool upgrade_required = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "tuq-fake-server: bad port %s\n", argv[i]);
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if (arg == "--host" && i + 1 < argc) {
      options.host = argv[++i];
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_file = argv[++i];
    } else if (arg == "--updates" && i + 1 < argc) {
      options.updates_dir = argv[++i];
    } else if (arg == "--upgrade-required") {
      upgrade_required = true;
    } else {
      std::fprintf(
          stderr,
          "usage: tuq-fake-server --port N [--host H] [--upgrade-required] [--updates DIR] "
          "[--data FILE]\n");
      return 2;
    }
  }

  // Block the signals before the server threads start so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tuq::test::FakeServer server(options);
  if (!server.error().empty()) {
    std::fprintf(stderr,
                 "tuq-fake-server: %s; refusing to start so that it is not overwritten "
                 "(move it away to start with no accounts)\n",
                 server.error().c_str());
    return 1;
  }
  if (!server.running()) {
    std::fprintf(stderr, "tuq-fake-server: cannot listen on %s:%d\n", options.host.c_str(),
                 options.port);
    return 1;
  }
  server.set_upgrade_required(upgrade_required);
  std::printf("tuq-fake-server listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
