// A wiped deletion holds no password; all it tells of what it saw is the
// time of the copy it was made from. These tests hold the two hooks to that:
// a deletion made before a save held here does not go over it unseen, and a
// deletion the person chose over a copy goes out as having seen it.

#include <gtest/gtest.h>

#include <string>

#include "tuq/client/kept_secrets.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"

namespace tuq::client::sync {
namespace {

using store::sync::PasswordLineage;
using store::sync::ResolutionSides;
using store::sync::SealedCopy;

constexpr const char* kDeletedUuid = "00000000-0000-4000-8000-0000000000d1";
constexpr std::int64_t kFirstSave = 1'700'000'000'000;

entry::EntryPayload saved_at(std::int64_t at, const std::string& password) {
  entry::EntryPayload payload;
  payload.uuid = kDeletedUuid;
  payload.kind = entry::EntryKind::Login;
  payload.title = "Router";
  payload.set_field(entry::EntryKind::Login, "password", password);
  payload.created_at = kFirstSave;
  payload.updated_at = at;
  return payload;
}

entry::EntryPayload deletion_of(entry::EntryPayload payload) {
  payload.zeroize_secrets();
  return payload;
}

class DeletionHooks : public ::testing::Test {
 protected:
  store::Blob sealed(const entry::EntryPayload& payload) const {
    auto blob = entry::record::seal_payload(key_, payload);
    EXPECT_TRUE(blob.ok());
    return std::move(blob).value();
  }
  PasswordLineage lineage(const SealedCopy& held, const SealedCopy& server) const {
    return password_lineage_check(key_)(kDeletedUuid, held, server);
  }

  crypto::VaultKey key_ = crypto::VaultKey::generate();
};

TEST_F(DeletionHooks, ADeletionFromACopyOlderThanTheOneHeldDropsItsPasswords) {
  const store::Blob first = sealed(saved_at(kFirstSave, "pw-1"));
  const store::Blob later = sealed(saved_at(kFirstSave + 5'000, "pw-2"));
  const store::Blob deleted = sealed(deletion_of(saved_at(kFirstSave, "pw-1")));
  // Made from the copy held: the deletion saw everything in it.
  EXPECT_EQ(lineage({"login", first, false}, {"login", deleted, true}), PasswordLineage::Keeps);
  // Made before the save held here: taken, it would drop pw-2 unseen.
  EXPECT_EQ(lineage({"login", later, false}, {"login", deleted, true}), PasswordLineage::Drops);
}

// The same clock against a deletion held here: a live copy this device
// never held is only known to be one the deletion never saw by being saved
// later than the copy the deletion was made from.
TEST_F(DeletionHooks, ALiveCopyAddsOverADeletionHeldOnlyWhenSavedAfterIt) {
  const store::Blob held = sealed(deletion_of(saved_at(kFirstSave + 5'000, "pw-2")));
  const struct {
    std::int64_t saved;
    PasswordLineage expected;
  } cases[] = {
      {kFirstSave, PasswordLineage::Keeps},          // older: a copy the deletion replaced
      {kFirstSave + 5'000, PasswordLineage::Keeps},  // the very copy it was made from
      {kFirstSave + 10'000, PasswordLineage::Adds},  // a save it never saw
  };
  for (const auto& c : cases) {
    const store::Blob live = sealed(saved_at(c.saved, "pw-3"));
    EXPECT_EQ(lineage({"login", held, true}, {"login", live, false}), c.expected)
        << "saved at +" << (c.saved - kFirstSave) << " ms";
  }
}

TEST_F(DeletionHooks, ADeletionChosenOverACopyGoesOutHavingSeenIt) {
  const entry::EntryPayload later = saved_at(kFirstSave + 5'000, "pw-2");
  const store::Blob dropped = sealed(later);
  const store::Blob deleted = sealed(deletion_of(saved_at(kFirstSave, "pw-1")));
  const auto merge = keep_dropped_secrets(key_);
  auto rewritten = merge(ResolutionSides{
      kDeletedUuid, true, {"login", deleted, true}, {{"login", dropped, false}}, kFirstSave, true});
  ASSERT_TRUE(rewritten.ok());
  ASSERT_TRUE(rewritten->has_value());
  const store::Blob chosen = std::move(**rewritten);
  auto opened = entry::record::open_payload(key_, chosen, kDeletedUuid, entry::EntryKind::Login);
  ASSERT_TRUE(opened.ok());
  // Still a deletion that holds nothing, now as late as the copy it beat.
  EXPECT_TRUE(opened->is_wiped());
  EXPECT_EQ(opened->updated_at, later.updated_at);
  EXPECT_TRUE(opened->password_history.empty());
  EXPECT_EQ(lineage({"login", dropped, false}, {"login", chosen, true}), PasswordLineage::Keeps);
}

}  // namespace
}  // namespace tuq::client::sync
