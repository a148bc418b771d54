// Running out of memory in a round, in a child process under an address
// space limit: the round ends as an error the page can show, and the
// program goes on (no std::terminate while what the round held is let go).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tuq/base/memory_reserve.hpp"
#include "tuq/client/sync_round.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

std::size_t address_space_bytes() {
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A pull page of large payloads: within the answer's cap, but far more than
// the child may hold.
std::string large_page() {
  std::string body = R"({"records":[)";
  for (int i = 0; i < 100; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
    body += std::string(i ? "," : "") + R"({"recordUuid":")" + uuid +
            R"(","kind":"login","payload":")" + std::string(1'300'000, 'A') +
            R"(","version":1,"updatedAt":1,"deleted":false,"serverSeq":)" + std::to_string(i + 1) +
            "}";
  }
  return body + R"(],"hasMore":false,"nextSince":100,"serverSeq":100})";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(OutOfMemory, ARoundThatRunsOutOfMemoryEndsAsItsError) {
  // A sanitizer's allocator reports a failed allocation and ends the
  // program instead of failing it, and maps far more than a limit allows.
  if (kSanitized) GTEST_SKIP() << "needs the plain allocator";
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto host = testing::online_device(server);
  testing::register_account(*host);
  server.script("GET /v1/state",
                {.status = 200, .body = R"({"serverSeq":100,"serverTime":1,"liveRecords":100})"});
  server.script("POST /v1/records/pull", {.status = 200, .body = large_page()});

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    memory::keep_reserve();
    const rlimit limit{address_space_bytes() + (std::size_t{96} << 20),
                       address_space_bytes() + (std::size_t{96} << 20)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const Reply r = host->call("sync_now");
    std::string said = r.ok ? nlohmann::json::parse(r.json)["error"].get<std::string>() : r.json;
    said += memory::reserve_held() ? "|held" : "|spent";
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, std::string(client::kOutOfMemoryText) + "|held");
}

}  // namespace
}  // namespace tuq::commands
