#pragma once
// Shared set-up of the round and poller tests: a fake server, an AppState
// signed in to it, and a second device that pushes entries.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.hpp"
#include "tuq/client/account.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client::fixture {

inline constexpr const char* kLogin = "alice";
inline constexpr const char* kPass = "correct horse battery";

inline std::unique_ptr<AppState> make_state(
    const std::string& url,
    RealBackendFactory factory = RealBackendFactory(std::string(kAppVersion))) {
  auto store = store::Store::open_in_memory();
  EXPECT_TRUE(store.ok());
  return std::make_unique<AppState>(std::move(store).value(), url, std::move(factory));
}

inline BackendClient client_for(const std::string& url) {
  auto made = BackendClient::new_with_version(url, "1.0.1");
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// Registers kLogin through the state's own client and installs the session;
// the online permission is left granted.
inline void register_and_sign_in(AppState& state) {
  state.set_online_allowed(true);
  auto client = state.client();
  ASSERT_TRUE(client.ok());
  std::optional<Session> session;
  {
    auto guard = state.store();
    ASSERT_TRUE(guard.ok());
    auto device = (*guard)->device_uuid();
    ASSERT_TRUE(device.ok());
    auto made = account::register_account(**client, **guard, kLogin, kPass,
                                          crypto::RecoveryCode::generate().to_display(), *device,
                                          crypto::KdfWork::Test);
    ASSERT_TRUE(made.ok()) << made.error().message();
    session.emplace(std::move(made).value());
  }
  // The store lock is released before the session lock is taken.
  ASSERT_TRUE(state.set_session(std::move(*session)).ok());
}

inline entry::EntryPayload entry(const std::string& uuid, const std::string& title) {
  entry::EntryPayload payload;
  payload.uuid = uuid;
  payload.kind = entry::EntryKind::Login;
  payload.title = title;
  payload.notes = "notes of " + title;
  return payload;
}

inline std::string uuid_n(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// Stages one sealed entry with its search text (or an empty one).
inline void stage(store::Store& store, const crypto::VaultKey& key,
                  const entry::EntryPayload& payload, bool with_search_text = true) {
  auto sealed = entry::record::seal_payload(key, payload);
  ASSERT_TRUE(sealed.ok());
  store::RecordPatch patch;
  patch.record_uuid = payload.uuid;
  patch.kind = std::string(payload.kind.key());
  patch.payload_blob = *sealed;
  if (with_search_text) patch.search_text = payload.search_blob();
  ASSERT_TRUE(store.stage_change(patch).ok());
}

// Another device of kLogin pushes these entries to the server.
inline void push_from_other_device(const std::string& url,
                                   const std::vector<entry::EntryPayload>& entries) {
  auto opened = store::Store::open_in_memory();
  ASSERT_TRUE(opened.ok());
  Poisonable<store::Store> other(std::move(opened).value());
  BackendClient client = client_for(url);
  crypto::VaultKey key = crypto::VaultKey::generate();
  {
    auto guard = other.lock();
    ASSERT_TRUE(guard.ok());
    auto session = account::login(client, **guard, kLogin, kPass, *(*guard)->device_uuid(),
                                  crypto::KdfWork::Test);
    ASSERT_TRUE(session.ok()) << session.error().message();
    key = session->vault_key().duplicate();
    for (const auto& e : entries)
      stage(**guard, key, e);
  }
  auto report = sync::sync_once(client, other, &key);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->error, "");
  ASSERT_EQ(report->pushed, entries.size());
}

}  // namespace tuq::client::fixture
