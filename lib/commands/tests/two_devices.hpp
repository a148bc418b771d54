#pragma once
// Two devices of one account against the in-process fake server: the
// account's name and password, signing a device in, and a fixture with
// device A registered and device B logged in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands_test_support.hpp"
#include "fake_server/fake_server.hpp"

namespace tuq::commands::testing {

// As typed at registration; the server keys the account by the normalized
// name.
inline constexpr const char* kName = "Alice@Example.com";
inline constexpr const char* kNormalizedName = "alice@example.com";
inline constexpr const char* kPassword = "correct horse battery";

// A device allowed online, on the fake server.
inline std::unique_ptr<Host> online_device(const test::FakeServer& server) {
  auto host = std::make_unique<Host>(server.base_url());
  host->state().set_online_allowed(true);
  return host;
}

inline nlohmann::ordered_json register_account(Host& host) {
  const std::string code = host.ok("generate_recovery_code");
  return host.ok("register",
                 {{"loginName", kName}, {"password", kPassword}, {"recoveryCode", code}});
}

inline nlohmann::ordered_json log_in(Host& host) {
  return host.ok("login", {{"loginName", kName}, {"password", kPassword}});
}

// The value of an entry's field in a `get_entry` answer, empty when it has
// none.
inline std::string field_of(const nlohmann::ordered_json& detail, const std::string& key) {
  for (const auto& f : detail["fields"]) {
    if (f["key"] == key) return f["value"];
  }
  return {};
}

inline std::string password_of(const nlohmann::ordered_json& detail) {
  return field_of(detail, "password");
}

// The values of a `get_entry` answer's password history, oldest kept first.
inline std::vector<std::string> history_of(const nlohmann::ordered_json& detail) {
  std::vector<std::string> values;
  for (const auto& h : detail["password_history"])
    values.push_back(h["value"]);
  return values;
}

// Saves a login entry with a title and a password, new when `uuid` is empty;
// its uuid.
inline std::string save_password(Host& host, const std::string& uuid, const std::string& title,
                                 const std::string& password) {
  nlohmann::json args = {{"kind", "login"}, {"title", title}, {"fields", {{"password", password}}}};
  if (!uuid.empty()) args["uuid"] = uuid;
  return host.ok("save_entry", args)["uuid"].get<std::string>();
}

// Device A registered the account; device B is logged in to it and has not
// synced yet.
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    a_ = online_device(server_);
    register_account(*a_);
    b_ = online_device(server_);
    log_in(*b_);
  }

  // The server's current record of `uuid`.
  test::RecordState on_server(const std::string& uuid) {
    for (const test::RecordState& r : server_.records(kNormalizedName)) {
      if (r.record_uuid == uuid) return r;
    }
    ADD_FAILURE() << "no server record " << uuid;
    return {};
  }

  test::FakeServer server_;
  std::unique_ptr<Host> a_;
  std::unique_ptr<Host> b_;
};

}  // namespace tuq::commands::testing
