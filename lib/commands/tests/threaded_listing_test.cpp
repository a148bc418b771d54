// A listing that opens many payloads opens them on several threads: its
// answer, and what the session keeps of it, are those of the listing that
// opens them all on the command thread, whatever the mix of rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../src/summary_cache.hpp"
#include "commands_test_support.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using testing::Host;

// A glance as text, every member of it.
std::string describe(const detail::PayloadGlance& g) {
  // Absent optionals are written as "-", so a missing subtitle and an empty one give different
  // text. Being plain strings, two glances that differ can be read side by side in a failure
  // message.
  std::string out = g.kind + "|" + g.local_hash + "|" + (g.opened ? "opened" : "shut") + "|" +
                    g.title.str() + "|" + (g.subtitle ? g.subtitle->str() : "-") + "|" +
                    (g.website ? g.website->str() : "-") + "|" + (g.favorite ? "fav" : "") + "|" +
                    std::to_string(g.created_at) + "|" + (g.timed_badge ? "timed" : "") + "|" +
                    (g.ban_until ? std::to_string(*g.ban_until) : "-");
  if (g.status) {
    out += "|" + g.status->kind + "|" + g.status->label + "|" +
           (g.status->until ? std::to_string(*g.status->until) : "-");
  }
  return out;
}

// Glances are keyed by uuid, so the order in which threads finish does not show there. The
// positions stay a vector, so equality also demands the same order of rows.
struct Kept {
  std::map<std::string, std::string> glances;
  std::vector<std::string> positions;
  bool operator==(const Kept&) const = default;
};

class ThreadedListing : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.unlock();
    // One day ahead in milliseconds, so these bans are still running when the listings are made;
    // the other ban time, 1000, is long past.
    const std::int64_t ahead = store::sync::now() + 86'400'000;
    // More rows than the queue holds, so that it fills and drains.
    for (int i = 0; i < 700; ++i) {
      json args = {{"kind", "login"}, {"title", "entry " + std::to_string(i)}};
      // Every seventh row is a game. Its ban is running for even i and over for odd i: row 14 gets
      // `ahead`, row 7 gets 1000.
      if (i % 7 == 0) {
        args = {{"kind", "game"},
                {"title", "game " + std::to_string(i)},
                {"fields",
                 {{"account", "player " + std::to_string(i)},
                  {"ban_status", "temporary"},
                  {"ban_until", std::to_string(i % 2 == 0 ? ahead : 1000)}}}};
      }
      // Indexing creates "fields" for a login, which has none yet, and adds to those of a game:
      // row 77 is a game with both a ban and a URL.
      if (i % 11 == 0) args["fields"]["urls"] = "https://site" + std::to_string(i) + ".example";
      uuids_.push_back(host_.ok("save_entry", args)["uuid"]);
    }
    for (int i = 0; i < 700; i += 50)
      host_.ok("set_entry_favorite", {{"uuid", uuids_[i]}, {"favorite", true}});
    host_.ok("delete_entry", {{"uuid", uuids_[3]}});
    // Filed copies, listed in place of their synced rows' payloads.
    for (int i = 5; i < 700; i += 97) {
      host_.with_store([&](store::Store& s) {
        // The hash must be that of the change still pending, so it is read before the push is
        // applied. The save that follows then makes a new pending change on top of a synced row.
        const std::string hash = s.pending_change(uuids_[i]).value()->local_hash;
        ASSERT_TRUE(s.apply_pushed(uuids_[i], 1, hash).ok());
      });
      host_.ok("save_entry", {{"uuid", uuids_[i]}, {"kind", "login"}, {"title", "mine"}});
      host_.with_store([&](store::Store& s) {
        const store::Blob local = s.pending_change(uuids_[i]).value()->payload_blob;
        // Two bytes are shorter than the 40 a sealed blob needs at least, so this side can never
        // open. The title "mine" can come only from the local copy.
        const store::Blob theirs = {9, 9};
        ASSERT_TRUE(
            s.mark_conflict(uuids_[i], local, "login", theirs, "login", 2, 1000, false).ok());
      });
    }
    host_.with_store([&](store::Store& s) {
      // A row whose payload does not open.
      store::RecordPatch p;
      p.record_uuid = "44444444-4444-4444-8444-444444444444";
      p.kind = "login";
      p.payload_blob = {1, 2, 3};
      // Three bytes cannot open either, so the listing has to take this row's title from the first
      // line here, "shut entry".
      p.search_text = "shut entry\nrest";
      ASSERT_TRUE(s.stage_change(p).ok());
    });
  }

  Kept kept() {
    Kept out;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The uuids are copied into strings, so the result does not depend on the
    // session afterwards.
    EXPECT_TRUE(host_.state()
                    .with_session([&](client::Session& session) {
                      const auto& cache = detail::SummaryCache::of(session);
                      for (const auto& [uuid, glance] : cache.glances())
                        out.glances[uuid] = describe(glance);
                      for (std::string_view uuid : cache.uuids_by_position())
                        out.positions.emplace_back(uuid);
                    })
                    .ok());
    return out;
  }

  // A new session listing with `threads`: first what `warm` lists (so that
  // some glances are kept already), then everything, twice.
  std::pair<std::vector<std::string>, Kept> listings(std::size_t threads,
                                                     const std::vector<json>& warm) {
    // Unlocking comes first so that glances kept by the previous run do not serve this one; the
    // thread count is then in place before the first listing.
    host_.unlock();
    host_.ctx().listing_threads = threads;
    std::vector<std::string> answers;
    for (const json& args : warm)
      answers.push_back(host_.call("list_entries", args).json);
    // The middle listing brings in the deleted row. The last one repeats the first with glances
    // already kept, and its answer is the one the test inspects.
    for (const json& args : {json::object(), json{{"include_deleted", true}}, json::object()})
      answers.push_back(host_.call("list_entries", args).json);
    return {answers, kept()};
  }

  Host host_;
  std::vector<std::string> uuids_;
};

// The run with one thread is the reference: for each warming, every larger thread count must give
// the same answers byte for byte and leave the same glances and positions.
TEST_F(ThreadedListing, AnswersAndKeepsWhatOneThreadDoes) {
  const std::vector<std::vector<json>> warmings = {
      {},
      {{{"keyword", "entry 1"}}},
      {{{"kind", "game"}}, {{"keyword", "3"}}},
  };
  for (const std::vector<json>& warm : warmings) {
    SCOPED_TRACE(json(warm).dump());
    const auto [one_answers, one_kept] = listings(1, warm);
    // These checks keep the comparison from passing on empty or trivial results: the cache must be
    // nearly full, and the last answer must hold a conflicted row, an unopenable one and a running
    // ban.
    ASSERT_GT(one_kept.glances.size(), 680u);
    ASSERT_NE(one_answers.back().find(R"("title":"mine")"), std::string::npos);
    ASSERT_NE(one_answers.back().find(R"("title":"shut entry")"), std::string::npos);
    ASSERT_NE(one_answers.back().find(R"("kind":"temporary_ban")"), std::string::npos);
    ASSERT_GT(one_answers.back().size(), 70'000u);
    for (std::size_t threads : {2, 4, 9}) {
      SCOPED_TRACE(threads);
      const auto [answers, kept] = listings(threads, warm);
      EXPECT_EQ(answers, one_answers);
      EXPECT_EQ(kept, one_kept);
    }
  }
}

}  // namespace
}  // namespace tuq::commands
