// Another program on the vault file (a backup tool, the sqlite3 shell) holds
// its lock for a while: the store waits for it, up to its limit, instead of
// failing at once, and keeps the library's text when the wait runs out.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "store_test_util.hpp"

namespace tuq::store::store_test {
namespace {

using namespace std::chrono_literals;

// A connection of its own, without a busy handler: it never waits.
sqlite::Connection other_connection(const std::string& path) {
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Whether a writer elsewhere is waiting for the readers to go: it then holds
// the pending lock, and no new reader gets in.
bool writer_waiting(sqlite::Connection& probe) {
  const int rc =
      sqlite3_exec(probe.get(), "BEGIN; SELECT count(*) FROM meta;", nullptr, nullptr, nullptr);
  sqlite3_exec(probe.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return rc == SQLITE_BUSY;
}

class BusyWaitTest : public StoreFileTest {};

TEST_F(BusyWaitTest, AWriteWaitsForAReaderToFinish) {
  // Long enough never to run out here: the reader lets go once the write
  // is seen waiting.
  auto opened = Store::open(path_, 60s);
  ASSERT_TRUE(opened.ok());
  Store store = std::move(opened).value();
  sqlite::Connection reader = other_connection(path_);
  sqlite::Connection probe = other_connection(path_);
  ASSERT_TRUE(reader.exec("BEGIN; SELECT count(*) FROM meta;").ok());

  auto write = std::async(std::launch::async, [&] { return store.set_meta("k", "v"); });
  while (!writer_waiting(probe) && write.wait_for(0s) != std::future_status::ready)
    std::this_thread::yield();
  ASSERT_TRUE(reader.exec("COMMIT").ok());
  auto written = write.get();
  ASSERT_TRUE(written.ok()) << written.error().display();
  auto value = store.get_meta("k");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
}

struct Holder {
  const char* name;
  const char* take;  // what the other program runs and keeps open
};

class BusyTimeOutTest : public StoreFileTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(BusyTimeOutTest, AWaitThatRunsOutSaysSoWithTheLibrarysText) {
  auto opened = Store::open(path_, 20ms);
  ASSERT_TRUE(opened.ok());
  Store store = std::move(opened).value();
  sqlite::Connection holder = other_connection(path_);
  ASSERT_TRUE(holder.exec(GetParam().take).ok());

  auto written = store.set_meta("k", "v");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(),
            "本地库出错：本地库正被占用，这次没能办成。请稍后再试；一直这样时，请关掉同时在用这个"
            "数据目录的其他程序（database is locked）");

  ASSERT_TRUE(holder.exec("ROLLBACK").ok());
  EXPECT_TRUE(store.set_meta("k", "v").ok());
}

INSTANTIATE_TEST_SUITE_P(Holders, BusyTimeOutTest,
                         ::testing::Values(Holder{"reader", "BEGIN; SELECT count(*) FROM meta;"},
                                           Holder{"writer", "BEGIN EXCLUSIVE;"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuq::store::store_test
