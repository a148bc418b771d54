// The listing without filters keeps its answer while nothing it read can have
// changed, and answers the keyword listings from it: every way a listing's
// input changes shows in the very next listing, by keyword or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../src/summary_cache.hpp"
#include "commands_test_support.hpp"
#include "tuq/commands/entry_commands.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sqlite.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using testing::Host;

constexpr std::int64_t kStart = 1'800'000'000'000;

class KeptListing : public ::testing::Test {
 protected:
  KeptListing() : host_("https://vault.example.com", db_) {
    host_.ctx().listing_clock = [this] { return now_; };
  }
  ~KeptListing() override {
    std::error_code ec;
    std::filesystem::remove_all(db_.parent_path(), ec);
  }
  void SetUp() override { host_.unlock(); }

  std::string save(json args) {
    if (!args.contains("kind")) args["kind"] = "login";
    return host_.ok("save_entry", args)["uuid"];
  }

  store::Blob sealed(const std::string& uuid, const std::string& title) {
    entry::EntryPayload p;
    p.uuid = uuid;
    p.kind = entry::EntryKind::Login;
    p.title = title;
    auto blob = entry::record::seal_payload(host_.key(), p);
    EXPECT_TRUE(blob.ok());
    return std::move(blob).value();
  }

  void pull(const std::string& uuid, const std::string& title, std::int64_t version) {
    host_.with_store([&](store::Store& s) {
      ASSERT_TRUE(
          s.apply_remote({uuid, "login", sealed(uuid, title), version, kStart, false, title}).ok());
    });
  }

  // What the listing answers when nothing is kept: the rows' tree, dumped.
  std::string fresh(std::optional<std::string_view> keyword) {
    auto rows = list_entries(host_.ctx(), keyword, std::nullopt, std::nullopt);
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return {};
    return list_json(*rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }

  std::string listed(const json& args) {
    Reply r = host_.call("list_entries", args);
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }

  // Whether the session holds a kept answer that the next listing would use.
  bool kept() {
    auto holds = host_.state().with_unlocked_session(
        [&](client::Session& session, store::Store& s) -> client::CommandResult<bool> {
          auto stamp = s.change_stamp();
          if (!stamp.ok() || !*stamp) return false;
          return detail::SummaryCache::of(session).listing(**stamp, now_) != nullptr;
        });
    return holds.ok() && *holds;
  }

  std::int64_t now_ = kStart;
  // A file, so that another connection can write to it.
  const std::filesystem::path db_ = testing::fresh_temp_dir() / "tuq.db";
  Host host_;
};

TEST_F(KeptListing, EveryChangeOfItsInputShowsInTheNextListing) {
  const std::string mail = save({{"title", "Mail zone"}});
  const std::string bank = save({{"title", "Bank"}});
  const std::string game = save(
      {{"kind", "game"},
       {"title", "Game zone"},
       {"fields", {{"ban_status", "temporary"}, {"ban_until", std::to_string(kStart + 1000)}}}});
  const std::string synced = "00000000-0000-4000-8000-0000000000aa";
  pull(synced, "Pulled zeta", 1);

  auto raw_update = [&](const std::string& sql) {
    auto conn = store::sqlite::Connection::open(db_.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(sql.c_str()).ok());
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"a save",
       [&] {
         save({{"uuid", mail}, {"title", "Mail zone renamed"}});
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
         save({{"title", "New zoo"}});
       }},
      {"a pulled record", [&] { pull(synced, "Pulled zeta again", 2); }},
      {"a push accepted",
       [&] {
         host_.with_store([&](store::Store& s) {
           auto pending = s.pending_change(mail);
           ASSERT_TRUE(pending.ok() && pending->has_value());
           ASSERT_TRUE(s.apply_pushed(mail, 1, (*pending)->local_hash).ok());
         });
       }},
      {"a conflict filed",
       [&] {
         save({{"uuid", synced}, {"title", "Mine zeta"}});
         host_.with_store([&](store::Store& s) {
           const store::Blob local = s.pending_change(synced).value()->payload_blob;
           ASSERT_TRUE(s.mark_conflict(synced, local, "login", sealed(synced, "Theirs zeta"),
                                       "login", 3, kStart + 50, false)
                           .ok());
         });
       }},
      {"a conflict resolved",
       [&] {
         host_.with_store([&](store::Store& s) {
           ASSERT_TRUE(store::sync::resolve_conflict(s, synced, false).ok());
         });
       }},
      {"another connection's write",
       [&] {
         raw_update(
             "UPDATE records SET updated_at = updated_at + 99999, search_text = 'Other z'"
             " WHERE record_uuid = '" +
             synced + "'");
       }},
      {"a ban ending", [&] { now_ = kStart + 1000; }},
      {"the clock set back before the ban's end", [&] { now_ = kStart + 999; }},
      {"lock, a pull while locked, unlock",
       [&] {
         host_.ok("lock");
         pull("00000000-0000-4000-8000-0000000000bb", "Pulled while locked z", 1);
         host_.unlock();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string before = listed(json::object());
    ASSERT_EQ(before, fresh(std::nullopt));
    ASSERT_TRUE(kept());
    ASSERT_EQ(listed({{"keyword", " Z "}}), fresh("Z"));
    step.change();
    const std::string after = listed(json::object());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, fresh(std::nullopt));
    EXPECT_EQ(listed({{"keyword", " Z "}}), fresh("Z"));
  }
  // A keyword listing right after a change, before any listing without one,
  // reads the store.
  save({{"uuid", mail}, {"title", "Mail zone once more"}});
  EXPECT_FALSE(kept());
  EXPECT_EQ(listed({{"keyword", "zone"}}), fresh("zone"));
}

// While nothing changes the kept answer is the listing's, and the keyword
// listings are its rows that the keyword matches: each keyword as the store
// reads it (trimmed, blank as none, ASCII letters in either case), the
// filters it keeps nothing for (a kind, the deleted entries) read afresh.
TEST_F(KeptListing, KeywordsAreAnsweredAsTheStoreMatchesThem) {
  save({{"title", "Zebra"}});
  save({{"title", "Äpfel"}, {"fields", {{"username", "zed"}}}});
  save({{"title", "plain"}});
  const std::string gone = save({{"title", "gone z"}});
  host_.ok("delete_entry", {{"uuid", gone}});
  ASSERT_EQ(listed(json::object()), fresh(std::nullopt));
  ASSERT_TRUE(kept());
  struct Case {
    json args;
    std::optional<std::string_view> keyword, kind;
    std::optional<bool> deleted;
  };
  const std::vector<Case> cases = {
      {json::object(), std::nullopt, std::nullopt, std::nullopt},
      {{{"keyword", "z"}}, "z", std::nullopt, std::nullopt},
      {{{"keyword", "\u3000ZE\t"}}, "ZE", std::nullopt, std::nullopt},
      {{{"keyword", "  "}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"keyword", "äpfel"}}, "äpfel", std::nullopt, std::nullopt},
      {{{"keyword", "Äp"}}, "Äp", std::nullopt, std::nullopt},
      {{{"keyword", "nothing"}}, "nothing", std::nullopt, std::nullopt},
      {{{"keyword", "z"}, {"include_deleted", true}}, "z", std::nullopt, true},
      {{{"keyword", "z"}, {"include_deleted", false}}, "z", std::nullopt, false},
      {{{"kind", "login"}}, std::nullopt, "login", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto rows = list_entries(host_.ctx(), c.keyword, c.kind, c.deleted);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(listed(c.args),
              list_json(*rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    EXPECT_TRUE(kept());
  }
}

// The kept answer holds between the ends of the bans it shows: up to the
// first that is still ahead, and from the last that had passed.
TEST(KeptListingWindow, HoldsBetweenTheBanEndsAroundItsTime) {
  const store::ChangeStamp stamp{1, 2, 3};
  detail::KeptListing kept;
  kept.restart(stamp, 1000, 0);
  EXPECT_FALSE(kept.holds(stamp, 1000));  // not finished
  kept.note_ban_end(1500);
  kept.note_ban_end(1200);
  kept.note_ban_end(900);
  kept.note_ban_end(1000);  // ended at the very time of the listing
  kept.note_ban_end(500);
  kept.finish(WipingString(std::string("[]")));
  const struct {
    std::int64_t at;
    bool holds;
  } times[] = {{999, false}, {1000, true}, {1199, true}, {1200, false}, {1500, false}};
  for (const auto& t : times)
    EXPECT_EQ(kept.holds(stamp, t.at), t.holds) << t.at;
  EXPECT_FALSE(kept.holds({1, 3, 3}, 1000));
  EXPECT_FALSE(kept.holds({2, 2, 3}, 1000));
  EXPECT_FALSE(kept.holds({1, 2, 4}, 1000));
  kept.restart(stamp, 1000, 0);
  EXPECT_FALSE(kept.holds(stamp, 1000));
}

}  // namespace
}  // namespace tuq::commands
