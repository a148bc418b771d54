// The fake server's --data file: what a restart keeps, what it carries over
// from the JSON file of earlier builds, and what it refuses.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../src/fake_server_data.hpp"
#include "fake_server/fake_server.hpp"

namespace tuq::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory and a data file path in it. The file does not exist
// at first, so a test either lets the server create it or writes content there beforehand. A
// restart is played by two servers built in turn on the same path.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/tuq-fake-data-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = (dir_ / "server.db").string();
  }
  // Runs after the test body, when the servers declared in it are already gone.
  void TearDown() override { fs::remove_all(dir_); }

  FakeServerOptions options() const {
    FakeServerOptions o;
    o.data_file = file_;
    return o;
  }
  // Returns the raw bytes, so content can be compared exactly. A file that cannot be opened reads
  // as an empty string.
  std::string read_file() const {
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(DataFileTest, AMissingFileIsCreatedEmpty) {
  {
    FakeServer server(options());
    ASSERT_TRUE(server.running()) << server.error();
    // The SQLite header is 16 bytes including its closing NUL; the explicit length keeps that NUL,
    // which a plain literal would lose. rfind from position 0 compared with 0 is a prefix test.
    // The server is still running here, so the file must have its header before any shutdown.
    EXPECT_EQ(read_file().rfind(std::string("SQLite format 3\0", 16), 0), 0u);
  }
  FakeServer again(options());
  ASSERT_TRUE(again.running()) << again.error();
  EXPECT_FALSE(again.account("amy@example.org"));
}

// Everything the server holds, as the test sees it.
struct Seen {
  std::optional<AccountState> account;
  std::vector<RecordState> records;
  std::vector<DeviceState> devices;
};
Seen seen(const FakeServer& server, const std::string& login) {
  return {server.account(login), server.records(login), server.devices(login)};
}
// Stays void because the ASSERT macros return from the function they are in. A failed one ends
// only this helper, not the calling test.
void expect_same(const Seen& a, const Seen& b) {
  ASSERT_EQ(a.account.has_value(), b.account.has_value());
  // Both sides agree on having an account by now, so one check covers both dereferences. A change
  // may leave no account at all.
  if (a.account) {
    EXPECT_TRUE(*a.account == *b.account);
  }
  // The sizes must match before the loop, which indexes b by the length of a. Records are compared
  // by position, so a restart has to keep their order too.
  ASSERT_EQ(a.records.size(), b.records.size());
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    EXPECT_EQ(a.records[i].record_uuid, b.records[i].record_uuid);
    EXPECT_EQ(a.records[i].payload, b.records[i].payload);
    EXPECT_EQ(a.records[i].version, b.records[i].version);
    EXPECT_EQ(a.records[i].deleted, b.records[i].deleted);
    EXPECT_EQ(a.records[i].server_seq, b.records[i].server_seq);
  }
  ASSERT_EQ(a.devices.size(), b.devices.size());
  for (std::size_t i = 0; i < a.devices.size(); ++i)
    EXPECT_TRUE(a.devices[i] == b.devices[i]);
}

// Only a single digit n gives a well-formed uuid: 2 becomes 00000002-1111-4111-8111-111111111111.
// The same n names the same record again, which is how a change overwrites or deletes one put
// earlier.
RecordState record_of(int n, std::string payload = "c2VhbGVk") {
  RecordState r;
  r.record_uuid = "0000000" + std::to_string(n) + "-1111-4111-8111-111111111111";
  r.payload = std::move(payload);
  return r;
}

// Each change writes only its own rows: after each of these the file read
// back at a restart holds exactly what the server held.
struct Change {
  const char* name;
  void (*apply)(FakeServer&);
};

class ChangeTest : public DataFileTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeTest, ARestartHoldsWhatMemoryHeld) {
  // Declared outside the block so that it outlives the first server, which must end before the
  // second opens the same file.
  Seen before;
  {
    FakeServer server(options());
    ASSERT_TRUE(server.running()) << server.error();
    AccountSeed seed;
    seed.login_name = "amy";
    ASSERT_GT(server.seed_account(seed), 0);
    ASSERT_FALSE(server.issue_token("amy", "device-a").empty());
    for (int i = 0; i < 4; ++i)
      server.put_record("amy", record_of(i));
    GetParam().apply(server);
    before = seen(server, "amy");
  }
  FakeServer again(options());
  ASSERT_TRUE(again.running()) << again.error();
  expect_same(before, seen(again, "amy"));
}

// The lambdas capture nothing, as they must to convert to the plain function pointer in Change.
// The name becomes part of the test name, so it is kept to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTest,
    ::testing::Values(
        Change{"nothing", [](FakeServer&) {}},
        Change{"one_record_again",
               [](FakeServer& s) { s.put_record("amy", record_of(2, "bmV3ZXI=")); }},
        Change{"a_deletion",
               [](FakeServer& s) { s.forge_deletion("amy", record_of(1).record_uuid); }},
        Change{"restore_from_an_older_backup",
               [](FakeServer& s) {
                 // Four records are held at this point. Cutting the snapshot to two means the
                 // restore has to remove rows from the file, not just write some.
                 RecordsSnapshot backup = s.snapshot_records("amy");
                 backup.records.resize(2);
                 backup.server_seq = 2;
                 s.restore_records("amy", backup);
               }},
        Change{"sequence_set_back", [](FakeServer& s) { s.set_back_sequence("amy", 1); }},
        Change{"account_seeded_again_under_its_name",
               [](FakeServer& s) {
                 AccountSeed seed;
                 seed.login_name = "amy";
                 seed.auth_hash = "other";
                 s.seed_account(seed);
                 // A further put after the second seeding checks that new rows still reach the
                 // account now held under that name.
                 s.put_record("amy", record_of(7));
               }},
        Change{"reset", [](FakeServer& s) { s.reset(); }},
        Change{"token_revoked",
               [](FakeServer& s) { s.revoke_token(s.issue_token("amy", "device-b")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, AJsonFileOfAnEarlierBuildIsCarriedOverInPlace) {
  // The ids start above 1 on purpose for the checks below: ids dealt out afresh instead of carried
  // over would show.
  fake::ServerData old;
  fake::Account account;
  account.state.id = 3;
  account.state.login_name = "amy";
  account.state.server_seq = 9;
  RecordState r = record_of(1);
  r.version = 4;
  r.server_seq = 9;
  account.records.put(r);
  old.accounts["amy"] = account;
  fake::Device device;
  device.state.id = 5;
  device.state.uuid = "device-a";
  device.account_id = 3;
  old.devices[5] = device;
  // 3 and 5 are the ids given to the account and the device above; the next ids follow as 4 and 6.
  old.tokens["tok_old"] = fake::Token{3, 5, false, false};
  old.next_account_id = 4;
  old.next_device_id = 6;
  {
    std::ofstream out(file_, std::ios::binary);
    out << fake::encode_data(old);
  }
  {
    // This server only does the conversion. The one after it has to read everything from the
    // SQLite file.
    FakeServer server(options());
    ASSERT_TRUE(server.running()) << server.error();
  }
  EXPECT_EQ(read_file().rfind(std::string("SQLite format 3\0", 16), 0), 0u);
  FakeServer again(options());
  ASSERT_TRUE(again.running()) << again.error();
  ASSERT_EQ(again.account("amy")->server_seq, 9);
  ASSERT_EQ(again.records("amy").size(), 1u);
  EXPECT_EQ(again.records("amy")[0].version, 4);
  ASSERT_EQ(again.devices("amy").size(), 1u);
  EXPECT_EQ(again.devices("amy")[0].uuid, "device-a");
  // The old token still opens the account.
  httplib::Client http("127.0.0.1", again.port());
  auto res = http.Get("/v1/state", {{"Authorization", "Bearer tok_old"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  AccountSeed other;
  other.login_name = "bo";
  // 4 is the next_account_id written into the JSON file, so the counter was carried over as well.
  EXPECT_EQ(again.seed_account(other), 4);
}

TEST_F(DataFileTest, ARestartKeepsAccountsDevicesTokensAndRecords) {
  std::string token;
  {
    FakeServer server(options());
    ASSERT_TRUE(server.running()) << server.error();
    AccountSeed seed;
    seed.login_name = "amy@example.org";
    seed.rec_salt = "rs";
    seed.rec_commit = "rc";
    seed.proof = "pf";
    ASSERT_GT(server.seed_account(seed), 0);
    token = server.issue_token("amy@example.org", "device-a");
    ASSERT_FALSE(token.empty());
    RecordState record;
    record.record_uuid = "11111111-1111-4111-8111-111111111111";
    record.payload = "c2VhbGVk";
    server.put_record("amy@example.org", record);
    // The second put goes to the same uuid, so one record remains, at version 2, while the
    // account's sequence has counted both puts and stands at 2.
    record.payload = "c2VhbGVkMg==";
    server.put_record("amy@example.org", record);
  }
  FakeServer again(options());
  ASSERT_TRUE(again.running()) << again.error();
  const auto account = again.account("amy@example.org");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->rec_salt, "rs");
  EXPECT_EQ(account->proof, "pf");
  EXPECT_EQ(account->server_seq, 2);
  const auto records = again.records("amy@example.org");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].payload, "c2VhbGVkMg==");
  EXPECT_EQ(records[0].version, 2);
  ASSERT_EQ(again.devices("amy@example.org").size(), 1u);
  EXPECT_EQ(again.devices("amy@example.org")[0].uuid, "device-a");
  // Ids go on from where they were: a new account never reuses one.
  AccountSeed other;
  other.login_name = "bo@example.org";
  EXPECT_EQ(again.seed_account(other), account->id + 1);
}

struct Damage {
  const char* name;
  // A std::string rather than a C string, because the SQLite header in one of the cases contains a
  // NUL.
  std::string content;
};

class DamagedFileTest : public DataFileTest, public ::testing::WithParamInterface<Damage> {};

// The refusal must come before anything is written, since the file has to read back byte for byte.
// An empty file is refused too, unlike a missing one, which is created.
TEST_P(DamagedFileTest, IsRefusedAndLeftAsItWas) {
  {
    std::ofstream out(file_, std::ios::binary);
    out << GetParam().content;
  }
  FakeServer server(options());
  EXPECT_FALSE(server.running());
  EXPECT_NE(server.error().find("damaged"), std::string::npos) << server.error();
  EXPECT_EQ(read_file(), GetParam().content);
}

// The smallest text the cases need: half of it makes the torn file, and one edited value makes the
// one with a wrong type.
std::string valid_text() {
  fake::ServerData data;
  fake::Account account;
  account.state.id = 1;
  account.state.login_name = "amy";
  data.accounts["amy"] = account;
  return fake::encode_data(data);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(Damage{"empty", ""},
                      Damage{"torn", valid_text().substr(0, valid_text().size() / 2)},
                      Damage{"other_json", R"({"accounts":[]})"},
                      Damage{"torn_database",
                             std::string("SQLite format 3\0", 16) + std::string(4080, 'x')},
                      Damage{"wrong_type",
                             [] {
                               std::string t = valid_text();
                               // The searched text is 19 characters long, the count replaced
                               // below. The result is still valid JSON, with a string where a
                               // number belongs. Should the encoder's spacing or the default id
                               // change, find gives npos and replace throws, so the case cannot
                               // pass unedited.
                               const auto at = t.find("\"next_device_id\": 1");
                               return t.replace(at, 19, "\"next_device_id\": \"1\"");
                             }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, TheProgramRefusesADamagedFileWithOneClearLine) {
  {
    std::ofstream out(file_);
    out << "{\"format\": \"tuq-fake-server-data\", \"vers";
  }
  // The quotes keep the path one shell word, and 2>&1 is needed because popen passes on standard
  // output only.
  const std::string command =
      std::string(TUQ_FAKE_SERVER_BIN) + " --port 0 --data '" + file_ + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  // fgets splits a line longer than 511 characters; joining the pieces keeps the newline count
  // below right.
  while (fgets(buffer.data(), buffer.size(), pipe))
    output += buffer.data();
  const int status = pclose(pipe);
  // The exit code has a meaning only if the program ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output.rfind("tuq-fake-server: " + file_ + " is damaged (", 0), 0u) << output;
  EXPECT_NE(output.find("refusing to start"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(DataFileTest, AChangeThatCannotBeWrittenIsUndone) {
  FakeServer server(options());
  ASSERT_TRUE(server.running());
  AccountSeed seed;
  seed.login_name = "amy";
  ASSERT_GT(server.seed_account(seed), 0);
  // A file size limit that the record's pages cross, as a full disk would:
  // the write fails (even for root) and is rolled back.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Leaves room for 8192 more bytes, while the payload below is 262144. The hard limit stays as it
  // was, so the soft one can be raised again without privileges.
  const rlimit lowered{static_cast<rlim_t>(fs::file_size(file_) + 8192), limit.rlim_max};
  // By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that the
  // write returns an error instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  RecordState record;
  record.record_uuid = "u1";
  record.payload = std::string(256 * 1024, 'A');
  server.put_record("amy", record);
  // The limit holds for the whole process, so it is lifted before the signal's old handling
  // returns and before anything else is written.
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous);
  // Memory must not keep a record that the file did not take, or a restart would lose it.
  EXPECT_TRUE(server.records("amy").empty());
  // And the next change is written as usual.
  server.put_record("amy", record);
  ASSERT_EQ(server.records("amy").size(), 1u);
}

}  // namespace
}  // namespace tuq::test
