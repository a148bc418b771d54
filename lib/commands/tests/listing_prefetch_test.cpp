// The rows a login reads while its key is derived serve the first listing
// only while nothing a listing reads changed since: any change between the
// reading and the listing shows in it, and a login hands the session rows
// that stand for the store it opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../src/listing_prefetch.hpp"
#include "../src/summary_cache.hpp"
#include "tuq/commands/entry_commands.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/sqlite.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using testing::Host;

constexpr std::int64_t kReadAheadStart = 1'800'000'000'000;

class ListingPrefetch : public ::testing::Test {
 protected:
  ListingPrefetch() : host_("https://vault.example.com", db_) {
    host_.ctx().listing_clock = [] { return kReadAheadStart; };
  }
  ~ListingPrefetch() override {
    std::error_code ec;
    std::filesystem::remove_all(db_.parent_path(), ec);
  }
  void SetUp() override { host_.unlock(); }

  std::string save(json args) {
    if (!args.contains("kind")) args["kind"] = "login";
    return host_.ok("save_entry", args)["uuid"];
  }

  void pull(const std::string& uuid, const std::string& title) {
    entry::EntryPayload p;
    p.uuid = uuid;
    p.kind = entry::EntryKind::Login;
    p.title = title;
    auto blob = entry::record::seal_payload(host_.key(), p);
    ASSERT_TRUE(blob.ok());
    host_.with_store([&](store::Store& s) {
      ASSERT_TRUE(s.apply_remote({uuid, "login", *blob, 1, kReadAheadStart, false, title}).ok());
    });
  }

  std::optional<detail::PrefetchedRows> read_ahead() {
    std::optional<detail::PrefetchedRows> rows;
    host_.with_store([&](store::Store& s) { rows = detail::read_listing_rows(s); });
    return rows;
  }

  // A new session, as a login makes, holding `rows` for its first listing.
  void unlock_with(detail::PrefetchedRows rows) {
    host_.ok("lock");
    host_.unlock();
    auto kept = host_.state().with_unlocked_session(
        [&](client::Session& session, store::Store&) -> client::CommandResult<void> {
          detail::SummaryCache::of(session).set_prefetched(std::move(rows));
          return {};
        });
    ASSERT_TRUE(kept.ok());
  }

  std::string listed() {
    Reply r = host_.call("list_entries", json::object());
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }

  // What the listing answers read from the store alone.
  std::string fresh() {
    auto rows = list_entries(host_.ctx(), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return {};
    return list_json(*rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }

  // A file, so that another connection can write to it.
  const std::filesystem::path db_ = testing::fresh_temp_dir() / "tuq.db";
  Host host_;
};

TEST_F(ListingPrefetch, AChangeAfterTheReadingShowsInTheFirstListing) {
  const std::string mail = save({{"title", "Mail"}});
  const std::string bank = save({{"title", "Bank"}});
  const std::string synced = "00000000-0000-4000-8000-0000000000aa";
  pull(synced, "Pulled");
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"a save",
       [&] {
         save({{"uuid", mail}, {"title", "Mail renamed"}});
       }},
      {"a favourite",
       [&] {
         host_.ok("set_entry_favorite", {{"uuid", bank}, {"favorite", true}});
       }},
      {"a deletion",
       [&] {
         host_.ok("delete_entry", {{"uuid", bank}});
       }},
      {"a new entry",
       [&] {
         save({{"title", "New"}});
       }},
      {"another connection's write",
       [&] {
         auto conn = store::sqlite::Connection::open(db_.string(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(conn.ok());
         ASSERT_TRUE(conn->exec(("UPDATE records SET updated_at = updated_at + 99999 WHERE "
                                 "record_uuid = '" +
                                 synced + "'")
                                    .c_str())
                         .ok());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<detail::PrefetchedRows> rows = read_ahead();
    ASSERT_TRUE(rows.has_value());
    const std::string before = fresh();
    step.change();
    unlock_with(std::move(*rows));
    const std::string after = listed();
    EXPECT_EQ(after, fresh());
    EXPECT_NE(after, before);
  }
}

// While the stamp holds, the first listing lists the rows read ahead and
// reads none from the store: one left out of them is left out of it, and
// the listing after reads the store again.
TEST_F(ListingPrefetch, TheRowsReadAheadServeTheFirstListingOnce) {
  save({{"title", "Mail"}});
  save({{"title", "Bank"}});
  const std::string whole = fresh();
  std::optional<detail::PrefetchedRows> rows = read_ahead();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->rows.size(), 2u);
  const std::string left_out = rows->rows.back().record_uuid;
  rows->rows.pop_back();
  unlock_with(std::move(*rows));
  const std::string first = listed();
  EXPECT_EQ(first.find(left_out), std::string::npos);
  EXPECT_NE(first, whole);
  // The kept answer was of those rows; a change reads the store whole.
  save({{"title", "Shop"}});
  const std::string next = listed();
  EXPECT_NE(next.find(left_out), std::string::npos);
  EXPECT_EQ(next, fresh());
}

// Inside a transaction no stamp stands for what is read: nothing is read
// ahead.
TEST_F(ListingPrefetch, NothingIsReadInsideATransaction) {
  save({{"title", "Mail"}});
  host_.with_store([&](store::Store& s) {
    auto tx = s.transaction();
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE(detail::read_listing_rows(s).has_value());
  });
}

// A login reads the rows while it derives its key and hands them to the
// session, under the stamp of the store it opened; the first listing is the
// store's.
TEST(ListingPrefetchLogin, ALoginHandsTheSessionTheRowsOfItsStore) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto device = testing::online_device(server);
  testing::register_account(*device);
  for (const char* title : {"bank", "mail", "shop"})
    testing::save_password(*device, "", title, std::string("pw-") + title);
  ASSERT_EQ(device->ok("sync_now")["pushed"], 3);
  device->ok("lock");
  testing::log_in(*device);
  auto held = device->state().with_unlocked_session(
      [&](client::Session& session, store::Store& s) -> client::CommandResult<std::size_t> {
        auto stamp = s.change_stamp();
        if (!stamp.ok() || !*stamp) return std::size_t{0};
        auto rows = detail::SummaryCache::of(session).take_prefetched(**stamp);
        const std::size_t count = rows ? rows->rows.size() : 0;
        // Back for the listing below.
        if (rows) detail::SummaryCache::of(session).set_prefetched(std::move(*rows));
        return count;
      });
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(*held, 3u);
  auto rows = list_entries(device->ctx(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows.ok());
  const Reply listing = device->call("list_entries", json::object());
  ASSERT_TRUE(listing.ok) << listing.json;
  EXPECT_EQ(listing.json,
            list_json(*rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

}  // namespace
}  // namespace tuq::commands
