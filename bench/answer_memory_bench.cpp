// Peak memory of one large answer: how much the process holds while it
// receives, parses and reads an answer at its endpoint's cap, against the
// cap itself. Each case runs in a child process of its own, so that its
// high-water mark is its own; a local server streams the answer without
// holding it. Counters: `peak_MiB` (the child's peak resident memory above
// what it held before the request), `cap_MiB`, and `ratio` = peak / cap
// (goal: about 2 at most, parsing included).
//
//   BM_PullPage/declared    a full pull page just under the cap, its length declared
//   BM_PullPage/chunked     the same page streamed in chunks without a length
//   BM_PullShape/S/E        a pull answer of E eighths of the cap, shape S: many
//                           empty arrays (0), many small records (1), a page of
//                           the largest payloads (2)
//   BM_EndlessPull          1 GiB streamed as a pull answer, cut at the cap
//   BM_EndlessPolicy        1 GiB streamed as the version policy, cut at its cap
//
// Run by hand: ./build/bench/answer_memory_bench

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tuq/client/backend_client.hpp"

namespace {

using tuq::client::BackendClient;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kPageRecords = 200;
// The base64 of the largest sealed payload.
constexpr std::size_t kPayloadChars = (tuq::client::kMaxSealedPayloadBytes + 2) / 3 * 4;

// An answer body made piece by piece as it is sent.
struct Body {
  std::size_t length = 0;                        // declared length; 0 to send chunked
  std::function<bool(std::string& piece)> next;  // false when done
};

std::string record_json(std::size_t i, std::size_t payload_chars) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", i);
  return std::string(R"({"recordUuid":")") + uuid + R"(","kind":"login","payload":")" +
         std::string(payload_chars, 'A') +
         R"(","version":1,"updatedAt":1,"deleted":false,"serverSeq":)" + std::to_string(i + 1) +
         "}";
}

// A pull page of `records` records of the largest payload.
Body pull_page(std::size_t records, bool declared) {
  const std::string head = R"({"records":[)";
  const std::string tail = R"(],"hasMore":false,"nextSince":200,"serverSeq":200})";
  Body body;
  if (declared) {
    body.length = head.size() + tail.size() + (records - 1);
    for (std::size_t i = 0; i < records; ++i)
      body.length += record_json(i, 0).size() + kPayloadChars;
  }
  auto at = std::make_shared<std::size_t>(0);
  body.next = [=](std::string& piece) {
    const std::size_t i = (*at)++;
    if (i > records + 1) return false;
    if (i == 0) {
      piece = head;
    } else if (i <= records) {
      piece = record_json(i - 1, kPayloadChars) + (i < records ? "," : "");
    } else {
      piece = tail;
    }
    return true;
  };
  return body;
}

// A pull answer of about `bytes` bytes made of one small value repeated:
// an empty array, or the smallest record. Its length is declared.
Body many_values(std::size_t bytes, const std::string& one) {
  const std::string head = R"({"records":[)";
  const std::string tail = R"(],"hasMore":false,"nextSince":1,"serverSeq":1})";
  const std::size_t count = (bytes - head.size() - tail.size()) / (one.size() + 1);
  Body body;
  body.length = head.size() + count * one.size() + (count - 1) + tail.size();
  // About a mebibyte of values a piece.
  const std::size_t per_piece = std::max<std::size_t>(1, kMiB / (one.size() + 1));
  auto sent = std::make_shared<std::size_t>(0);
  auto done = std::make_shared<bool>(false);
  body.next = [=](std::string& piece) {
    if (*done) return false;
    piece.clear();
    if (*sent == 0) piece = head;
    const std::size_t n = std::min(per_piece, count - *sent);
    for (std::size_t i = 0; i < n; ++i) {
      if (*sent + i > 0) piece += ',';
      piece += one;
    }
    *sent += n;
    if (*sent == count) {
      piece += tail;
      *done = true;
    }
    return true;
  };
  return body;
}

// `total` bytes of spaces, streamed.
Body endless(std::size_t total) {
  Body body;
  auto left = std::make_shared<std::size_t>(total);
  body.next = [=](std::string& piece) {
    if (*left == 0) return false;
    const std::size_t n = std::min<std::size_t>(*left, kMiB);
    piece.assign(n, ' ');
    *left -= n;
    return true;
  };
  return body;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers one request on `listener` with `body`, then closes.
void serve_one(int listener, Body body) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  // The request: its headers, and a body the client sends at once.
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  head += body.length > 0 ? "Content-Length: " + std::to_string(body.length) + "\r\n"
                          : std::string("Transfer-Encoding: chunked\r\n");
  bool ok = send_all(fd, head + "\r\n");
  std::string piece;
  while (ok && body.next(piece)) {
    if (body.length > 0) {
      ok = send_all(fd, piece);
    } else {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      ok = send_all(fd, size + piece + "\r\n");
    }
  }
  if (ok && body.length == 0) send_all(fd, "0\r\n\r\n");
  ::close(fd);
}

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `request` against a server answering `body`, in a child process;
// answers the child's peak resident memory above its start.
std::size_t peak_of(Body body, const std::function<void(BackendClient&)>& request) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  int report[2];
  if (::pipe(report) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(listener);
    auto client = BackendClient::new_with_version(url, "1.0.1");
    if (!client.ok()) ::_exit(1);
    client->set_token("bench");
    const std::size_t before = resident_bytes();
    request(*client);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    const std::size_t above = peak > before ? peak - before : 0;
    (void)!::write(report[1], &above, sizeof above);
    ::_exit(0);
  }
  ::close(report[1]);
  std::thread server(serve_one, listener, std::move(body));
  std::size_t above = 0;
  if (::read(report[0], &above, sizeof above) != sizeof above) above = 0;
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  ::close(listener);
  return above;
}

void report(benchmark::State& state, std::size_t peak, std::size_t cap) {
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["cap_MiB"] = static_cast<double>(cap) / kMiB;
  state.counters["ratio"] = static_cast<double>(peak) / static_cast<double>(cap);
}

void pull(BackendClient& client) {
  auto page = client.pull(0, 200);
  benchmark::DoNotOptimize(page);
}

void BM_PullPage(benchmark::State& state) {
  const bool declared = state.range(0) != 0;
  std::size_t peak = 0;
  for (auto _ : state)
    peak = peak_of(pull_page(kPageRecords, declared), pull);
  report(state, peak, tuq::client::kMaxAnswerBytes);
}
BENCHMARK(BM_PullPage)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// The three shapes of a pull answer, each at `eighths` eighths of the cap:
// many empty arrays, many of the smallest records, a page of the largest
// payloads. `ratio` here is the peak against the answer's own size.
void BM_PullShape(benchmark::State& state) {
  const std::size_t bytes = tuq::client::kMaxAnswerBytes / 8 * state.range(1);
  std::size_t peak = 0;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        state.SetLabel("empty arrays");
        peak = peak_of(many_values(bytes, "[]"), pull);
        break;
      case 1:
        state.SetLabel("small records");
        peak = peak_of(many_values(bytes, record_json(0, 0)), pull);
        break;
      default:
        state.SetLabel("big payloads");
        peak = peak_of(pull_page(kPageRecords * state.range(1) / 8, true), pull);
        break;
    }
  }
  report(state, peak, bytes);
}
BENCHMARK(BM_PullShape)
    ->ArgsProduct({{0, 1, 2}, {2, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EndlessPull(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state)
    peak = peak_of(endless(1024 * kMiB), pull);
  report(state, peak, tuq::client::kMaxAnswerBytes);
}
BENCHMARK(BM_EndlessPull)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EndlessPolicy(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = peak_of(endless(1024 * kMiB), [](BackendClient& client) {
      auto policy = client.update_policy("1.0.1");
      benchmark::DoNotOptimize(policy);
    });
  }
  report(state, peak, tuq::client::kMaxSmallAnswerBytes);
}
BENCHMARK(BM_EndlessPolicy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
