// Meta keys, the account binding, the device UUID and the content hash.

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string_view>

#include "store_test_util.hpp"
#include "tuq/store/meta_keys.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store {
namespace {

using store_test::bytes;

class StoreMetaTest : public store_test::StoreFileTest {};

TEST_F(StoreMetaTest, EmptyDatabaseReadsAllAbsent) {
  Store s = open_store();
  auto m = s.meta();
  ASSERT_TRUE(m.ok());
  // Reading must not create a device UUID as a side effect: a generated one would make the result
  // differ from a default Meta.
  EXPECT_EQ(*m, Meta{});
  EXPECT_FALSE(m->is_bound());
  EXPECT_EQ(*s.sync_cursor(), 0);
}

TEST_F(StoreMetaTest, IntegersAreReadStrictly) {
  struct Case {
    const char* text;
    // Empty means the text is refused. Accepted is one optional sign followed by ASCII digits
    // only, filling the whole text and fitting 64 signed bits. One past the maximum is refused,
    // not wrapped or clamped.
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"42 ", std::nullopt},
      {" 42", std::nullopt},
      {"4 2", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
  };
  Store s = open_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    for (const char* key :
         {"account_id", "device_id", "key_version", "sync_cursor", "last_sync_at"}) {
      // Writing accepts any text; the strictness lies in reading, so a bad value turns up there
      // without an error.
      ASSERT_TRUE(s.set_meta(key, c.text).ok());
    }
    auto m = s.meta();
    ASSERT_TRUE(m.ok());
    // The two ids stay optional while the other three fall back to 0. "1e3" gives no account_id
    // and a key_version of 0; "007" gives 7 everywhere.
    EXPECT_EQ(m->account_id, c.value);
    EXPECT_EQ(m->device_id, c.value);
    EXPECT_EQ(m->key_version, c.value.value_or(0));
    EXPECT_EQ(m->sync_cursor, c.value.value_or(0));
    EXPECT_EQ(m->last_sync_at, c.value.value_or(0));
    // The single-key reader must agree with meta() on the same text, bad values included.
    EXPECT_EQ(*s.sync_cursor(), c.value.value_or(0));
  }
}

TEST_F(StoreMetaTest, GetSetDeleteAndTextsAsStored) {
  Store s = open_store();
  EXPECT_EQ(*s.get_meta("server_url"), std::nullopt);
  ASSERT_TRUE(s.set_meta("server_url", "https://a").ok());
  // Replaces the earlier value, and its outer spaces must come back untrimmed.
  ASSERT_TRUE(s.set_meta("server_url", " https://b ").ok());
  ASSERT_TRUE(s.set_meta("login_name", "").ok());
  EXPECT_EQ(*s.get_meta("server_url"), " https://b ");
  auto m = s.meta();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->server_url, " https://b ");
  EXPECT_EQ(m->login_name, std::string());  // present and empty, not absent
  ASSERT_TRUE(s.delete_meta("server_url").ok());
  // Deleting a key that is absent succeeds.
  ASSERT_TRUE(s.delete_meta("never-there").ok());
  EXPECT_EQ(*s.get_meta("server_url"), std::nullopt);
  // Keys and values are bound, never part of the statement.
  ASSERT_TRUE(s.set_meta("k'); DROP TABLE meta; --", "v'").ok());
  EXPECT_EQ(*s.get_meta("k'); DROP TABLE meta; --"), "v'");
}

TEST_F(StoreMetaTest, SaveAccountWritesTheBindingOnly) {
  Store s = open_store();
  // These rows, and the device UUID below, are written first so that a save touching more than the
  // binding would show.
  ASSERT_TRUE(s.set_meta("master_verifier", "mv").ok());
  ASSERT_TRUE(s.set_meta("poll_interval_secs", "30").ok());
  const std::string uuid = *s.device_uuid();
  const std::string url = "https://vault.example";
  const std::string name = "小明";
  AccountBinding b{url, name, "c2FsdA==", "a2V5", "dGFn", -5, 77, 2};
  ASSERT_TRUE(s.save_account(b).ok());
  auto m = s.meta();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->server_url, url);
  EXPECT_EQ(m->login_name, name);
  EXPECT_EQ(m->account_id, -5);
  EXPECT_EQ(m->device_id, 77);
  EXPECT_EQ(m->wrap_salt, "c2FsdA==");
  EXPECT_EQ(m->key_commit, "a2V5");
  EXPECT_EQ(m->commit_tag, "dGFn");
  EXPECT_EQ(m->key_version, 2);
  EXPECT_EQ(m->master_verifier, "mv");
  EXPECT_EQ(m->device_uuid, uuid);
  EXPECT_TRUE(m->is_bound());
  // Integers are stored as plain decimal text, sign included, the form that the strict reader
  // accepts.
  EXPECT_EQ(*s.get_meta("account_id"), "-5");
  EXPECT_EQ(*s.get_meta("poll_interval_secs"), "30");
}

TEST_F(StoreMetaTest, DeviceUuidIsMadeOnceAndKept) {
  Store s = open_store();
  auto first = s.device_uuid();
  ASSERT_TRUE(first.ok());
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID; letters must
  // be lower case.
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // A second call must not write: any write of the key now fails.
  for (const char* event : {"INSERT", "UPDATE"}) {
    // Both events are needed, since a rewrite could arrive as either. The WHEN clause leaves other
    // meta keys writable.
    exec(std::string("CREATE TRIGGER nowrite_") + event + " BEFORE " + event +
         " ON meta WHEN NEW.key = 'device_uuid' BEGIN SELECT RAISE(ABORT, 'written'); END;");
  }
  auto second = s.device_uuid();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  // A second store on the same file has nothing in memory yet, so the value must come from the
  // database. The triggers still stand, so it cannot be made anew.
  Store fresh = open_store();
  EXPECT_EQ(*fresh.device_uuid(), *first);
}

TEST(StoreContentHash, IsLowerHexSha256) {
  EXPECT_EQ(content_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes with the high bit set, over many blocks: the text must still be 64 characters, two for
  // each of 32 bytes.
  const Blob big(1000, 0xff);
  const std::string h = content_hash(big);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(StoreMetaTest, ResetAccountSyncKeepsRecordsAndSettings) {
  Store s = open_store();
  AccountBinding b{"https://a", "n", "salt", "commit", "tag", 1, 2, 3};
  ASSERT_TRUE(s.save_account(b).ok());
  ASSERT_TRUE(s.set_meta("master_verifier", "mv").ok());
  ASSERT_TRUE(s.set_meta("poll_interval_secs", "60").ok());
  // From here each kind of sync state gets something to lose or keep: a cursor, a synced record, a
  // pending change and a conflict.
  ASSERT_TRUE(s.commit_sync(9).ok());
  const std::string uuid = *s.device_uuid();
  ASSERT_TRUE(s.apply_remote(store_test::remote("r1", "x", 1)).ok());
  ASSERT_TRUE(s.stage_change(store_test::patch("r2", "y")).ok());
  ASSERT_TRUE(s.mark_conflict("r3", bytes("l"), "login", bytes("s"), "login", 1, 1, false).ok());

  ASSERT_TRUE(s.reset_account_sync().ok());
  auto m = s.meta();
  ASSERT_TRUE(m.ok());
  // Starting from a default Meta makes the comparison cover the cleared fields too: any value left
  // over, such as the cursor 9 or the verifier, breaks equality.
  Meta expected;
  expected.server_url = "https://a";
  expected.login_name = "n";
  expected.device_uuid = uuid;
  expected.key_version = 3;
  EXPECT_EQ(*m, expected);
  EXPECT_EQ(*s.get_meta("poll_interval_secs"), "60");
  EXPECT_EQ(*s.get_meta("schema_version"), "1");
  EXPECT_EQ(*s.pending_count(), 0);
  EXPECT_EQ(*s.conflict_count(), 0);
  // The synced record stays although the cursor is back to 0.
  EXPECT_TRUE(s.get_record("r1")->has_value());
}

// Walks the key table: the stored names are the ones files already hold,
// and a reset clears exactly the rows marked for it.
TEST_F(StoreMetaTest, KeyTableNamesAndResetRows) {
  // Written out by hand, not derived from the table, so renaming a key or changing its mark fails
  // here. A new key must be added to one of the two sets.
  const std::set<std::string_view> cleared = {
      "account_id",    "device_id",       "wrap_salt",        "key_commit",
      "commit_tag",    "sync_cursor",     "sync_live_offset", "sync_pushed_seq",
      "last_sync_at",  "master_verifier", "account_journal",  "recovery_code_waiting",
      "account_notice"};
  const std::set<std::string_view> kept = {"schema_version", "server_url",  "login_name",
                                           "device_uuid",    "key_version", "poll_interval_secs"};
  std::set<std::string_view> names;
  for (const MetaKey& key : meta_key::kAll) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    EXPECT_EQ(key.cleared_by_account_reset, cleared.contains(key.name)) << key.name;
    EXPECT_TRUE(cleared.contains(key.name) || kept.contains(key.name)) << key.name;
  }
  // The names are distinct and each is in one of the sets, so equal sizes (13 + 6 = 19) mean that
  // no expected key is missing from the table.
  EXPECT_EQ(names.size(), cleared.size() + kept.size());

  Store s = open_store();
  for (const MetaKey& key : meta_key::kAll)
    ASSERT_TRUE(s.set_meta(key, "v").ok()) << key.name;
  // A key outside the table must survive, so the reset has to delete by listed name, not clear
  // whatever it does not recognise.
  ASSERT_TRUE(s.set_meta("other_setting", "v").ok());
  ASSERT_TRUE(s.reset_account_sync().ok());
  for (const MetaKey& key : meta_key::kAll) {
    EXPECT_EQ(s.get_meta(key)->has_value(), !key.cleared_by_account_reset) << key.name;
  }
  EXPECT_EQ(*s.get_meta("other_setting"), "v");
}

}  // namespace
}  // namespace tuq::store
