// The entry list the dispatcher writes as text is byte for byte the tree the
// list's records dump to, hostile texts included.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "freed_memory/freed_memory_probe.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/commands/entry_commands.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using testing::Host;

class ListAnswer : public ::testing::Test {
 protected:
  void SetUp() override { host_.unlock(); }

  std::string save(json args) {
    Reply r = host_.call("save_entry", args);
    EXPECT_TRUE(r.ok) << r.json;
    return json::parse(r.json)["uuid"];
  }

  // A row whose payload does not open, so its title and kind come straight
  // from the stored columns, which may hold any bytes.
  void stage_raw(std::string uuid, std::string kind, std::string search) {
    host_.with_store([&](store::Store& s) {
      store::RecordPatch p;
      p.record_uuid = std::move(uuid);
      p.kind = std::move(kind);
      p.payload_blob = {1, 2, 3};
      p.search_text = std::move(search);
      ASSERT_TRUE(s.stage_change(p).ok());
    });
  }

  // What the answer was when the dispatcher dumped the records' tree.
  std::string tree_text(std::optional<std::string_view> keyword,
                        std::optional<std::string_view> kind, std::optional<bool> deleted) {
    auto rows = list_entries(host_.ctx(), keyword, kind, deleted);
    EXPECT_TRUE(rows.ok());
    return list_json(*rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }

  Host host_;
};

// A title that needs escapes goes through a scratch buffer; a longer one
// after it outgrows that buffer, which must not go back to the heap still
// holding the first title. Synced rows, which the listing hands over as
// views of the store's own rows, so that the writer is all that copies them.
TEST_F(ListAnswer, OutgrownBuffersLeaveNoTitleInFreedMemory) {
  const std::string marker = "tq-probe-title-5d2e81";
  const auto synced = [&](std::string uuid, std::string search, std::int64_t updated_at) {
    host_.with_store([&](store::Store& s) {
      ASSERT_TRUE(
          s.apply_remote({std::move(uuid), "login", {1, 2, 3}, 1, updated_at, false, search}).ok());
    });
  };
  // Newest first: the short escaped title is written before the long one.
  synced("00000000-0000-4000-8000-000000000001", "\"" + marker + "\"", 2000);
  synced("00000000-0000-4000-8000-000000000002", "\\" + std::string(400, 'y'), 1000);
  {
    tuq::testing::FreedMemoryProbe probe(marker);
    {
      auto text = list_entries_json(host_.ctx(), std::nullopt, std::nullopt, std::nullopt);
      ASSERT_TRUE(text.ok());
      EXPECT_NE(text->str().find(marker), std::string::npos);
    }
    EXPECT_FALSE(probe.seen());
  }
}

// get_entry's answer holds the passwords, the old one in the history too:
// opening the payload, its record and the dispatcher's text of it go
// through buffers that are wiped when outgrown or freed, so only the reply
// itself holds them, for the shell to wipe.
TEST_F(ListAnswer, AGetEntryReplyLeavesNoPasswordInFreedMemory) {
  const std::string old_password = "probe-old-password-c0ffee";
  // Long, with escapes in the payload's text: a reader that grew a buffer
  // while decoding it would free copies of its first part.
  const std::string password = "probe-password-5eed-" + std::string(60, 'k') + "\"\\/-tail-9a7c";
  const std::string uuid = save({{"kind", "login"},
                                 {"title", "邮箱"},
                                 {"fields", {{"username", "u"}, {"password", old_password}}}});
  save({{"uuid", uuid},
        {"kind", "login"},
        {"title", "邮箱"},
        {"fields", {{"password", password}, {"urls", std::string(2000, 'w')}}}});
  for (const std::string& needle :
       {old_password, password.substr(0, 40), std::string("-tail-9a7c")}) {
    tuq::testing::FreedMemoryProbe probe(needle);
    {
      auto detail = get_entry(host_.ctx(), uuid);
      ASSERT_TRUE(detail.ok());
      OrderedJson tree = detail->to_json();
      auto text = tuq::json::write_wiping_replacing(tree);
      tuq::json::wipe_strings(tree);
      ASSERT_TRUE(text.ok());
      EXPECT_NE(text->str().find(needle), std::string::npos);
    }
    EXPECT_FALSE(probe.seen()) << "a freed buffer held a password";
  }
}

// save_entry's arguments hold the password as the page typed it, escapes
// and all: reading them, sealing the entry and answering leave no freed
// block holding a part of it.
TEST_F(ListAnswer, SaveEntryArgumentsLeaveNoPasswordInFreedMemory) {
  const std::string password =
      "probe-typed-password-41d9-" + std::string(60, 'k') + "\"\\/-tail-e3b0";
  const std::string args =
      json({{"kind", "login"}, {"title", "邮箱"}, {"fields", {{"password", password}}}}).dump();
  for (const std::string& needle : {password.substr(0, 40), std::string("-tail-e3b0")}) {
    tuq::testing::FreedMemoryProbe probe(needle);
    {
      Reply r = dispatch(host_.ctx(), "save_entry", args);
      ASSERT_TRUE(r.ok) << r.json;
      wipe(r.json);
    }
    EXPECT_FALSE(probe.seen()) << "a freed buffer held " << needle;
  }
}

TEST_F(ListAnswer, TextEqualsTheTreeDumpForHostileEntries) {
  const std::vector<std::string> titles = {
      "plain",
      "quote \" and back\\slash / slash",
      std::string("controls \x01\x1f\t\n\r\b\f\x7f end"),
      "中文标题 ✓",
      "non-BMP \xF0\x9F\x94\x91 \xF0\xA0\x80\x80",
      "</script><b>&amp;",
      std::string(600, 'x') + "\"" + std::string(600, '\\'),
  };
  for (const std::string& t : titles) {
    save({{"kind", "login"},
          {"title", t},
          {"fields", {{"username", t}, {"website", "https://a.example/\"" + t}}}});
  }
  // Null subtitle and website, a badge with and without "until", a favourite.
  save({{"kind", "identity"}, {"title", "id"}, {"fields", {{"name", "n"}}}});
  save({{"kind", "game"}, {"title", "g"}, {"fields", {{"ban_status", "permanent"}}}});
  save({{"kind", "game"},
        {"title", "g2"},
        {"fields", {{"ban_status", "temporary"}, {"ban_until", "99999999999999"}}}});
  const std::string fav = save({{"kind", "api"}, {"title", "fav"}, {"fields", {{"endpoint", ""}}}});
  ASSERT_TRUE(host_.call("set_entry_favorite", {{"uuid", fav}, {"favorite", true}}).ok);
  const std::string gone = save({{"kind", "login"}, {"title", "gone \"soon\""}});
  ASSERT_TRUE(host_.call("delete_entry", {{"uuid", gone}}).ok);
  // Ill-formed UTF-8 (a lone continuation byte, a cut sequence, overlong
  // forms, a surrogate, past U+10FFFF, a byte no sequence starts with) beside
  // the well-formed extremes, in the stored title and kind; an empty search
  // text.
  stage_raw("33333333-3333-4333-8333-333333333333", "kind\xC3",
            std::string("bad \x80 cut \xE4\xB8 over \xC0\xAF sur \xED\xA0\x80 end\nrest"));
  stage_raw("55555555-5555-4555-8555-555555555555", "\xE7\x99\xBB\xE5\xBD\x95",
            std::string("over \xE0\x80\xAF \xF0\x80\x80\xAF past \xF4\x90\x80\x80 \xF5\x80 ") +
                "ok \xC2\x80 \xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF \xF0\x90\x80\x80 " +
                "\xF4\x8F\xBF\xBF \x7f \"q\" cut at the end \xF0\x9F\x94");
  stage_raw("44444444-4444-4444-8444-444444444444", "", "");

  struct Filter {
    json args;
    std::optional<std::string_view> keyword, kind;
    std::optional<bool> deleted;
  };
  const std::vector<Filter> filters = {
      {json::object(), std::nullopt, std::nullopt, std::nullopt},
      {{{"include_deleted", true}}, std::nullopt, std::nullopt, true},
      {{{"keyword", "quote"}}, "quote", std::nullopt, std::nullopt},
      {{{"kind", "game"}}, std::nullopt, "game", std::nullopt},
      {{{"keyword", "matches nothing"}}, "matches nothing", std::nullopt, std::nullopt},
  };
  for (const Filter& f : filters) {
    // Twice: the first listing opens the payloads, the second uses what it kept.
    for (int round = 0; round < 2; ++round) {
      Reply r = host_.call("list_entries", f.args);
      ASSERT_TRUE(r.ok) << f.args.dump();
      EXPECT_EQ(r.json, tree_text(f.keyword, f.kind, f.deleted)) << f.args.dump();
    }
  }
  // The table above reached every branch of the writer.
  Reply all = host_.call("list_entries", {{"include_deleted", true}});
  EXPECT_NE(all.json.find(R"("until":99999999999999)"), std::string::npos);
  EXPECT_NE(all.json.find(R"("until":null)"), std::string::npos);
  EXPECT_NE(all.json.find(R"("subtitle":null,"website":null)"), std::string::npos);
  EXPECT_NE(all.json.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(all.json.find(R"(\u0001\u001f\t\n\r\b\f)"), std::string::npos);
  EXPECT_NE(all.json.find("\xF0\x9F\x94\x91"), std::string::npos);
  EXPECT_NE(all.json.find(R"("deleted":true)"), std::string::npos);
  EXPECT_NE(all.json.find(R"("favorite":true)"), std::string::npos);
}

}  // namespace
}  // namespace tuq::commands
