#pragma once
// A device for the restore and replaced-copy tests: a store whose payloads
// stand for "title|password,old password,..." and whose lineage is judged
// by those passwords alone, so a test can say in one string what a copy
// holds and which copy it was made from.

#include <set>
#include <sstream>
#include <string>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync::testing {

inline std::set<std::string> passwords_of(const Blob& payload) {
  const std::string text = text_of(payload);
  std::set<std::string> out;
  std::istringstream list(text.substr(text.find('|') + 1));
  for (std::string pw; std::getline(list, pw, ',');)
    if (!pw.empty()) out.insert(pw);
  return out;
}

// Passwords only: a copy that changed its title and nothing else keeps
// every password of the one it was made from, and so does the older one. A
// deletion holds no password and these payloads carry no clock, so a
// deletion on either side keeps.
inline PayloadHooks password_hooks() {
  PayloadHooks hooks;
  hooks.lineage = [](std::string_view, const SealedCopy& held, const SealedCopy& server) {
    if (held.deleted || server.deleted) return PasswordLineage::Keeps;
    const auto mine = passwords_of(held.payload);
    const auto theirs = passwords_of(server.payload);
    for (const std::string& pw : mine)
      if (!theirs.count(pw)) return PasswordLineage::Drops;
    return theirs.size() > mine.size() ? PasswordLineage::Adds : PasswordLineage::Keeps;
  };
  return hooks;
}

struct PasswordLineageDevice {
  Store store = open_memory_store();
  DirectSyncStore direct{store, password_hooks()};

  Result<SyncSummary, SyncError> round(FakeSyncApi& api) { return SyncEngine(direct, api).sync(); }
};

}  // namespace tuq::store::sync::testing
