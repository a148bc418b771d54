#pragma once
// The fake server's lasting state (accounts with their records, devices,
// tokens, id counters) and its data file: one JSON document, replaced
// atomically (temporary file, fsync, rename) after every change.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fake_server/fake_server.hpp"

namespace tuq::test::fake {

struct Device {
  DeviceState state;
  std::int64_t account_id = 0;
};

struct Token {
  std::int64_t account_id = 0;
  std::int64_t device_id = 0;
  bool recovery = false;  // from a redeemed recovery code; used up by complete-recovery
  bool revoked = false;
};

struct Account {
  AccountState state;
  std::map<std::string, RecordState> records;
};

struct ServerData {
  std::map<std::string, Account> accounts;  // by login name
  std::map<std::int64_t, Device> devices;
  std::map<std::string, Token> tokens;
  std::int64_t next_account_id = 1;
  std::int64_t next_device_id = 1;
};

std::string encode_data(const ServerData& data);
// Strict: any missing, repeated or mistyped member fails with `error`.
bool decode_data(std::string_view text, ServerData& out, std::string& error);

// Reads the file into `out`. A file that does not exist gives empty data and
// `existed` false; one that exists but cannot be read or decoded fails.
bool load_data_file(const std::string& path, ServerData& out, bool& existed, std::string& error);
// Replaces the file with `encoded` so that a crash leaves the old or the new
// content, never a mix.
bool save_data_file(const std::string& path, const std::string& encoded, std::string& error);

}  // namespace tuq::test::fake
