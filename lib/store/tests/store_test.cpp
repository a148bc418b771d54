// Opening the vault database: schema, schema_version, the conflicts mend,
// transactions, and fault injection into every transactional operation.

#include "tuq/store/store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store_test_util.hpp"

namespace tuq::store {
namespace {

using store_test::bytes;
using store_test::patch;
using store_test::remote;
using store_test::uuid_n;

// Adds nothing to the shared fixture; the separate type just gives these tests a suite name of
// their own.
class StoreOpenTest : public store_test::StoreFileTest {};

struct Column {
  const char* name;
  const char* type;
  // Reflects the declared constraint only: a TEXT PRIMARY KEY without NOT NULL shows 0 here.
  int notnull;
  // Defaults are given as SQL text, so an empty string default appears as two quote characters.
  const char* dflt;  // "NULL" when none
  int pk;
};

TEST_F(StoreOpenTest, CreatesSchemaInOrderAndReopensUnchanged) {
  { Store s = open_store(); }
  // Collects type and name in rowid order, which is the order of creation in a new database. The
  // filter leaves out SQLite's own objects, such as sqlite_sequence and the automatic indexes.
  std::string objects;
  auto list = sqlite::Statement::prepare(
      raw().get(),
      "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY "
      "rowid");
  ASSERT_TRUE(list.ok());
  while (*list->step())
    objects += list->column_text(0) + " ";
  EXPECT_EQ(objects,
            "table:meta table:records index:idx_records_kind index:idx_records_state "
            "index:idx_records_updated index:idx_records_owed table:outbox table:conflicts "
            "table:replaced_copies ");

  // Column order counts as well, because the rows are compared by position.
  const std::vector<std::pair<const char*, std::vector<Column>>> tables = {
      {"meta", {{"key", "TEXT", 0, "NULL", 1}, {"value", "TEXT", 1, "NULL", 0}}},
      {"records",
       {{"record_uuid", "TEXT", 0, "NULL", 1},
        {"kind", "TEXT", 1, "NULL", 0},
        {"payload_blob", "BLOB", 1, "NULL", 0},
        {"version", "INTEGER", 1, "NULL", 0},
        {"updated_at", "INTEGER", 1, "NULL", 0},
        {"deleted", "INTEGER", 1, "0", 0},
        {"sync_state", "TEXT", 1, "NULL", 0},
        {"search_text", "TEXT", 1, "''", 0},
        {"local_hash", "TEXT", 1, "''", 0}}},
      {"outbox",
       {{"id", "INTEGER", 0, "NULL", 1},
        {"record_uuid", "TEXT", 1, "NULL", 0},
        {"kind", "TEXT", 1, "NULL", 0},
        {"payload_blob", "BLOB", 1, "NULL", 0},
        {"base_version", "INTEGER", 1, "NULL", 0},
        {"updated_at", "INTEGER", 1, "NULL", 0},
        {"deleted", "INTEGER", 1, "0", 0},
        {"search_text", "TEXT", 1, "''", 0},
        {"local_hash", "TEXT", 1, "''", 0},
        {"created_at", "INTEGER", 1, "NULL", 0}}},
      {"conflicts",
       {{"record_uuid", "TEXT", 0, "NULL", 1},
        {"local_payload", "BLOB", 1, "NULL", 0},
        {"local_kind", "TEXT", 1, "NULL", 0},
        {"server_payload", "BLOB", 1, "NULL", 0},
        {"server_kind", "TEXT", 1, "NULL", 0},
        {"server_version", "INTEGER", 1, "NULL", 0},
        {"server_updated_at", "INTEGER", 1, "NULL", 0},
        {"server_deleted", "INTEGER", 1, "0", 0},
        {"detected_at", "INTEGER", 1, "NULL", 0},
        {"local_deleted", "INTEGER", 1, "0", 0}}},
      {"replaced_copies",
       {{"record_uuid", "TEXT", 1, "NULL", 1},
        {"copy_hash", "TEXT", 1, "NULL", 2},
        {"replaced_by_hash", "TEXT", 1, "NULL", 0}}},
  };
  for (const auto& [table, columns] : tables) {
    // notnull is quoted because NOTNULL is an operator keyword in SQLite.
    auto info = sqlite::Statement::prepare(
        raw().get(), "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    ASSERT_TRUE(info.ok());
    ASSERT_TRUE(info->bind_text(1, table).ok());
    std::size_t i = 0;
    while (*info->step()) {
      // An unexpected extra column must stop the test before columns is indexed past its end. The
      // comparison after the loop catches the opposite, a column that is missing.
      ASSERT_LT(i, columns.size()) << table;
      const Column& c = columns[i++];
      EXPECT_EQ(info->column_text(0), c.name) << table;
      EXPECT_EQ(info->column_text(1), c.type) << table << "." << c.name;
      EXPECT_EQ(info->column_int64(2), c.notnull) << table << "." << c.name;
      // A column without a default gives SQL NULL, which is turned into the word NULL so that it
      // can be compared with the table above.
      EXPECT_EQ(info->column_is_null(3) ? "NULL" : info->column_text(3), c.dflt)
          << table << "." << c.name;
      EXPECT_EQ(info->column_int64(4), c.pk) << table << "." << c.name;
    }
    EXPECT_EQ(i, columns.size()) << table;
  }
  EXPECT_NE(query_text("SELECT sql FROM sqlite_master WHERE name = 'outbox'")
                .find("id INTEGER PRIMARY KEY AUTOINCREMENT"),
            std::string::npos);
  // An INTEGER PRIMARY KEY has no index of its own, so an entry here comes from a further
  // uniqueness rule on outbox.
  EXPECT_EQ(query_text("SELECT \"unique\" FROM pragma_index_list('outbox')"), "1");
  for (const auto& [index, column] :
       std::vector<std::pair<std::string, std::string>>{{"idx_records_kind", "kind"},
                                                        {"idx_records_state", "sync_state"},
                                                        {"idx_records_updated", "updated_at"}}) {
    EXPECT_EQ(query_text("SELECT name FROM pragma_index_info('" + index + "')"), column);
  }
  // group_concat joins the columns in index order, which matters for a composite index. The WHERE
  // clause of the index is not visible here, so the partial flag is checked separately.
  EXPECT_EQ(query_text("SELECT group_concat(name, ',') FROM pragma_index_info('idx_records_owed')"),
            "updated_at,record_uuid");
  EXPECT_EQ(query_text("SELECT partial FROM pragma_index_list('records') WHERE name = "
                       "'idx_records_owed'"),
            "1");
  EXPECT_EQ(query_text("SELECT value FROM meta WHERE key = 'schema_version'"), "1");

  // Opening an existing database a second time must leave its content as it was.
  const std::string before = dump();
  { Store again = open_store(); }
  EXPECT_EQ(dump(), before);
}

TEST_F(StoreOpenTest, SchemaVersionRules) {
  struct Case {
    const char* stored;
    bool opens;
    // Compared only when opening fails; in the rows that open, the value is a filler.
    StoreError::Kind kind;
    std::string display;
  };
  // The number is compared with 1 after strict parsing. 9223372036854775807 still fits in 64 bits
  // and counts as too new, while 99999999999999999999 does not fit and is reported as not a
  // number. A leading plus is accepted, a leading space or a decimal point is not.
  const Case cases[] = {
      {"0", true, StoreError::Kind::Sqlite, ""},
      {"-3", true, StoreError::Kind::Sqlite, ""},
      {"1", true, StoreError::Kind::Sqlite, ""},
      {"+1", true, StoreError::Kind::Sqlite, ""},
      {"2", false, StoreError::Kind::SchemaTooNew,
       "本地库的版本（2）比这个客户端认识的（1）更新，请升级客户端"},
      {"9223372036854775807", false, StoreError::Kind::SchemaTooNew,
       "本地库的版本（9223372036854775807）比这个客户端认识的（1）更新，请升级客户端"},
      {"1.0", false, StoreError::Kind::Invalid, "数据不合法：schema_version 不是数字：1.0"},
      {" 1", false, StoreError::Kind::Invalid, "数据不合法：schema_version 不是数字： 1"},
      {"", false, StoreError::Kind::Invalid, "数据不合法：schema_version 不是数字："},
      {"99999999999999999999", false, StoreError::Kind::Invalid,
       "数据不合法：schema_version 不是数字：99999999999999999999"},
  };
  { Store s = open_store(); }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The value is placed directly into the SQL text, which works because none of the rows
    // contains a quote.
    exec(std::string("UPDATE meta SET value = '") + c.stored + "' WHERE key = 'schema_version'");
    auto opened = Store::open(path_);
    // Must be an ASSERT, since the lines below call error() when opening was expected to fail.
    ASSERT_EQ(opened.ok(), c.opens);
    if (c.opens) {
      // An older or equal version is left as it is.
      EXPECT_EQ(query_text("SELECT value FROM meta WHERE key = 'schema_version'"), c.stored);
      continue;
    }
    EXPECT_EQ(opened.error().kind(), c.kind);
    EXPECT_EQ(opened.error().display(), c.display);
    if (c.kind == StoreError::Kind::SchemaTooNew) {
      EXPECT_EQ(opened.error().known_version(), 1);
    }
  }
}

TEST_F(StoreOpenTest, UnopenablePathsAreSqliteErrors) {
  // The three paths lack a parent directory, contain a zero byte, and name a directory. The
  // explicit length 4 keeps the zero byte in the string; without it the path would end after the
  // letter a.
  for (const std::string& path :
       {dir_ + "/missing/dir/tuq.db", dir_ + std::string("/a\0b", 4), dir_ /* a directory */}) {
    auto s = Store::open(path);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), StoreError::Kind::Sqlite);
    // rfind with position 0 tests for a prefix. The rest of the message comes from SQLite and is
    // left open.
    EXPECT_EQ(s.error().display().rfind("本地库出错：", 0), 0u);
  }
  EXPECT_TRUE(Store::open_in_memory().ok());
}

TEST_F(StoreOpenTest, AddsLocalDeletedToAnOlderConflictsTable) {
  // Builds the table with nine columns and one row before the store first opens the file, so that
  // opening has to add local_deleted to existing data.
  exec(
      "CREATE TABLE conflicts (record_uuid TEXT PRIMARY KEY, local_payload BLOB NOT NULL,"
      " local_kind TEXT NOT NULL, server_payload BLOB NOT NULL, server_kind TEXT NOT NULL,"
      " server_version INTEGER NOT NULL, server_updated_at INTEGER NOT NULL,"
      " server_deleted INTEGER NOT NULL DEFAULT 0, detected_at INTEGER NOT NULL);"
      "INSERT INTO conflicts VALUES ('u1', x'01', 'login', x'02', 'note', 3, 4, 1, 5);");
  Store s = open_store();
  auto c = s.get_conflict("u1");
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->has_value());
  // The old row has no value of its own for the new column, so it must read as false. The next two
  // checks show that the other columns kept their places.
  EXPECT_FALSE((*c)->local_deleted);
  EXPECT_EQ((*c)->server_kind, "note");
  EXPECT_TRUE((*c)->server_deleted);
}

// ---- transactions ----

class StoreTransactionTest : public store_test::StoreFileTest {};

TEST_F(StoreTransactionTest, GroupsOperationsAndRollsBackOnError) {
  // Three operations succeed before the lambda returns an error, so an unchanged dump shows that
  // all three were undone together.
  Store s = open_store();
  const std::string before = dump();
  auto failed = s.transaction([](Store& st) -> Result<void, StoreError> {
    TUQ_TRY_VOID(st.apply_remote(remote(uuid_n(1), "a", 1)));
    TUQ_TRY_VOID(st.stage_change(patch(uuid_n(2), "b")));
    TUQ_TRY_VOID(st.commit_sync(7));
    return fail(StoreError::invalid("stop"));
  });
  ASSERT_FALSE(failed.ok());
  // The error from the lambda reaches the caller unchanged, as does the value 42 in the successful
  // run below.
  EXPECT_EQ(failed.error().message(), "stop");
  EXPECT_EQ(dump(), before);

  auto done = s.transaction([](Store& st) -> Result<int, StoreError> {
    TUQ_TRY_VOID(st.apply_remote(remote(uuid_n(1), "a", 1)));
    TUQ_TRY_VOID(st.commit_sync(7));
    return 42;
  });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, 42);
  EXPECT_EQ(*s.sync_cursor(), 7);
  EXPECT_TRUE(s.get_record(uuid_n(1))->has_value());

  // A Transaction dropped without commit rolls back.
  {
    auto tx = s.transaction();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(s.commit_sync(9).ok());
  }
  // The 9 was written successfully inside the dropped transaction, so finding 7 again shows the
  // rollback and not a failed write.
  EXPECT_EQ(*s.sync_cursor(), 7);
}

TEST_F(StoreTransactionTest, FailedInnerOperationLeavesNoPartialEffect) {
  Store s = open_store();
  ASSERT_TRUE(s.apply_remote(remote(uuid_n(1), "a", 3)).ok());
  // ABORT undoes just the failing statement and leaves the transaction open. Anything stage_change
  // wrote earlier therefore has to be undone by stage_change itself.
  exec("CREATE TRIGGER boom BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  // The caller carries on after the failure; the failed stage_change must
  // not leave its outbox row behind.
  auto r = s.transaction([](Store& st) -> Result<void, StoreError> {
    auto staged = st.stage_change(patch(uuid_n(1), "edit"));
    EXPECT_FALSE(staged.ok());
    // The lambda returns the result of commit_sync, so the outer transaction still commits and the
    // cursor ends at 5.
    return st.commit_sync(5);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*s.pending_count(), 0);
  EXPECT_EQ(*s.sync_cursor(), 5);
}

TEST_F(StoreTransactionTest, RollbackBySqliteEndsTheWholeTransaction) {
  Store s = open_store();
  // ROLLBACK ends the whole transaction from inside the trigger, unlike ABORT. The trigger reacts
  // to updates only, so the insert of the new record below passes.
  exec("CREATE TRIGGER boom BEFORE UPDATE ON records BEGIN SELECT RAISE(ROLLBACK, 'boom'); END;");
  ASSERT_TRUE(s.apply_remote(remote(uuid_n(1), "a", 3)).ok());
  const std::string before = dump();
  auto r = s.transaction([](Store& st) -> Result<void, StoreError> {
    // Succeeds at first, but must disappear again with the transaction that SQLite ends
    // afterwards.
    EXPECT_TRUE(st.commit_sync(5).ok());
    auto staged = st.stage_change(patch(uuid_n(1), "edit"));
    EXPECT_FALSE(staged.ok());
    if (!staged.ok()) {
      EXPECT_EQ(staged.error().message(), "boom");
    }
    // SQLite has ended the transaction: nothing may run on outside it.
    auto after = st.apply_remote(remote(uuid_n(2), "b", 1));
    EXPECT_FALSE(after.ok());
    if (!after.ok()) {
      EXPECT_EQ(after.error().message(), "boom");
    }
    return Ok{};
  });
  // The lambda reported success, yet the call has to fail, because nothing is left that could be
  // committed. The first error is the one that is returned.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "本地库出错：boom");
  EXPECT_EQ(dump(), before);
  // The store is usable again afterwards.
  EXPECT_TRUE(s.commit_sync(6).ok());
  EXPECT_EQ(*s.sync_cursor(), 6);
}

// ---- fault injection ----

struct FaultCase {
  const char* name;
  // Runs before the trigger exists, so it can use the very statements that the fault will later
  // block.
  std::function<void(Store&)> seed;
  const char* trigger;  // "%RAISE%" is replaced with the RAISE expression
  // Called twice for each run, first with the fault and then without, so it must be able to
  // succeed from the seeded state.
  std::function<Result<void, StoreError>(Store&)> action;
};

// A separate void function, because ASSERT_TRUE cannot be used in a function that returns a value.
// A failure leaves only this helper, and the seed carries on.
void must(const Result<void, StoreError>& r) {
  ASSERT_TRUE(r.ok()) << r.error().display();
}

// Each trigger is aimed at one write inside an operation, so that writes made before it have to be
// undone. In the first case the WHEN clause lets the other meta keys through and stops at
// key_commit.
const FaultCase kFaultCases[] = {
    {"save_account fails on its sixth key",
     [](Store& s) {
       // An older account is stored first, so a partly saved new one would show in the dump as a
       // mixture of both.
       AccountBinding old{"https://old", "old-name", "salt0", "commit0", "tag0", 1, 2, 3};
       must(s.save_account(old));
       must(s.set_meta("master_verifier", "mv"));
     },
     "BEFORE INSERT ON meta WHEN NEW.key = 'key_commit' BEGIN SELECT %RAISE%; END",
     [](Store& s) {
       // All eight values differ from the old account, so no single key could be overwritten
       // unnoticed.
       AccountBinding b{"https://new", "new-name", "salt1", "commit1", "tag1", 10, 20, 30};
       return s.save_account(b);
     }},
    {"stage_change of a synced record",
     [](Store& s) { must(s.apply_remote(remote(uuid_n(1), "synced", 4))); },
     "BEFORE UPDATE ON records BEGIN SELECT %RAISE%; END",
     [](Store& s) { return s.stage_change(patch(uuid_n(1), "edit", "text")); }},
    {"stage_change over a queued change",
     [](Store& s) {
       must(s.apply_remote(remote(uuid_n(1), "synced", 4)));
       must(s.stage_change(patch(uuid_n(1), "first")));
       // Sets the record back to Synced while its change is still in the outbox, so the second
       // edit meets a queued row under a record that looks settled.
       must(s.set_sync_state(uuid_n(1), SyncState::Synced));
     },
     "BEFORE UPDATE ON records BEGIN SELECT %RAISE%; END",
     [](Store& s) { return s.stage_change(patch(uuid_n(1), "second", "", true)); }},
    {"apply_pushed fails deleting the outbox row",
     [](Store& s) {
       // The action passes the hash of the text staged here, which leads to deleting the outbox
       // row. The next case passes the hash of a different text, which leads to updating the row
       // instead.
       must(s.apply_remote(remote(uuid_n(1), "synced", 4)));
       must(s.stage_change(patch(uuid_n(1), "edit")));
     },
     "BEFORE DELETE ON outbox BEGIN SELECT %RAISE%; END",
     [](Store& s) { return s.apply_pushed(uuid_n(1), 5, content_hash(bytes("edit"))); }},
    {"apply_pushed fails rebasing",
     [](Store& s) { must(s.stage_change(patch(uuid_n(1), "edit"))); },
     "BEFORE UPDATE ON outbox BEGIN SELECT %RAISE%; END",
     [](Store& s) { return s.apply_pushed(uuid_n(1), 5, content_hash(bytes("older"))); }},
    {"mark_conflict fails deleting the outbox row",
     [](Store& s) {
       // The record and its queued edit exist beforehand, so that mark_conflict has an outbox row
       // to delete and the trigger can fire.
       must(s.apply_remote(remote(uuid_n(1), "synced", 4)));
       must(s.stage_change(patch(uuid_n(1), "edit")));
     },
     "BEFORE DELETE ON outbox BEGIN SELECT %RAISE%; END",
     [](Store& s) {
       return s.mark_conflict(uuid_n(1), bytes("edit"), "login", bytes("theirs"), "login", 6, 9,
                              false);
     }},
    {"commit_sync fails on last_sync_at", [](Store& s) { must(s.commit_sync(3)); },
     "BEFORE UPDATE ON meta WHEN NEW.key = 'last_sync_at' BEGIN SELECT %RAISE%; END",
     [](Store& s) { return s.commit_sync(4); }},
    {"rekey_payloads fails writing a conflict",
     [](Store& s) {
       // Puts rows into records, outbox and conflicts, the three tables with payload columns,
       // while the trigger blocks only the last.
       must(s.apply_remote(remote(uuid_n(1), "r", 4)));
       must(s.stage_change(patch(uuid_n(2), "o")));
       must(s.mark_conflict(uuid_n(3), bytes("l"), "login", bytes("s"), "login", 1, 1, false));
     },
     "BEFORE UPDATE ON conflicts BEGIN SELECT %RAISE%; END",
     [](Store& s) -> Result<void, StoreError> {
       auto n = s.rekey_payloads([](const Blob& b) -> std::optional<Blob> {
         Blob out = b;
         // The added byte makes every rewritten payload differ from the old one, so even a single
         // row left rewritten would show in the dump.
         out.push_back('!');
         return out;
       });
       // Drops the returned count, because the cases share an action type without a value.
       if (!n.ok()) return fail(n.error());
       return Ok{};
     }},
};

class StoreFaultTest : public store_test::StoreFileTest {};

TEST_F(StoreFaultTest, EveryTableUnchangedWhenAStatementFails) {
  for (const FaultCase& c : kFaultCases) {
    // ABORT undoes the statement, FAIL keeps the statement's earlier rows,
    // ROLLBACK ends the transaction from inside SQLite.
    for (const char* raise :
         {"RAISE(ABORT, 'boom')", "RAISE(FAIL, 'boom')", "RAISE(ROLLBACK, 'boom')"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + raise);
      // Each combination of case and raise mode starts from a new file, so a trigger or row from
      // the previous run cannot influence it.
      std::filesystem::remove(path_);
      // The old connection still refers to the removed file, so it is given up before raw() is
      // used again.
      raw_ = sqlite::Connection();
      Store s = open_store();
      // Has to come before the trigger is created, because several seeds update or insert in the
      // tables that the trigger guards.
      c.seed(s);
      std::string trigger = c.trigger;
      // 7 is the length of the placeholder. A trigger text without it would make find return npos
      // and replace throw.
      trigger.replace(trigger.find("%RAISE%"), 7, raise);
      exec("CREATE TRIGGER fault " + trigger + ";");
      // Taken after the seed and the trigger, so the comparison below covers the effect of the
      // action alone.
      const std::string before = dump();

      auto r = c.action(s);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
      // The message must be the same for all three raise modes, including ROLLBACK, where the
      // transaction is already gone when the error is handled.
      EXPECT_EQ(r.error().display(), "本地库出错：boom");
      // No transaction left open (it would hold its lock) and nothing changed.
      EXPECT_TRUE(raw().exec("BEGIN EXCLUSIVE; ROLLBACK;").ok());
      EXPECT_EQ(dump(), before);

      // Nothing is left open: once the fault is gone the same call succeeds.
      exec("DROP TRIGGER fault;");
      EXPECT_TRUE(c.action(s).ok());
      // The successful call must change something; otherwise the unchanged dump after the fault
      // would prove nothing.
      EXPECT_NE(dump(), before);
    }
  }
}

}  // namespace
}  // namespace tuq::store
