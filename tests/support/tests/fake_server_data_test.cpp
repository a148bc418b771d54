// The fake server's --data file: what a restart keeps, and what it refuses.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../src/fake_server_data.hpp"
#include "fake_server/fake_server.hpp"

namespace tuq::test {
namespace {

namespace fs = std::filesystem;

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tuq-fake-data-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = (dir_ / "server.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  FakeServerOptions options() const {
    FakeServerOptions o;
    o.data_file = file_;
    return o;
  }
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
  FakeServer server(options());
  ASSERT_TRUE(server.running()) << server.error();
  fake::ServerData data;
  std::string error;
  ASSERT_TRUE(fake::decode_data(read_file(), data, error)) << error;
  EXPECT_TRUE(data.accounts.empty());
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
  std::string content;
};

class DamagedFileTest : public DataFileTest, public ::testing::WithParamInterface<Damage> {};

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

std::string valid_text() {
  fake::ServerData data;
  fake::Account account;
  account.state.id = 1;
  account.state.login_name = "amy";
  data.accounts["amy"] = account;
  return fake::encode_data(data);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest,
                         ::testing::Values(Damage{"empty", ""},
                                           Damage{"torn",
                                                  valid_text().substr(0, valid_text().size() / 2)},
                                           Damage{"other_json", R"({"accounts":[]})"},
                                           Damage{"wrong_type",
                                                  [] {
                                                    std::string t = valid_text();
                                                    const auto at = t.find("\"next_device_id\": 1");
                                                    return t.replace(at, 19,
                                                                     "\"next_device_id\": \"1\"");
                                                  }()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, TheProgramRefusesADamagedFileWithOneClearLine) {
  {
    std::ofstream out(file_);
    out << "{\"format\": \"tuq-fake-server-data\", \"vers";
  }
  const std::string command =
      std::string(TUQ_FAKE_SERVER_BIN) + " --port 0 --data '" + file_ + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe))
    output += buffer.data();
  const int status = pclose(pipe);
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
  // A directory where the temporary file goes: the write fails, even for root.
  fs::create_directory(dir_ / ".server.json.tmp");
  RecordState record;
  record.record_uuid = "u1";
  server.put_record("amy", record);
  fs::remove(dir_ / ".server.json.tmp");
  EXPECT_TRUE(server.records("amy").empty());
}

}  // namespace
}  // namespace tuq::test
