#include "tuq/client/kept_secrets.hpp"

#include <utility>

#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"

namespace tuq::client::sync {
namespace {

// Keeping a copy that does not open would leave an entry that answers only
// with a decryption failure.
store::StoreError unopenable(bool keeps_local) {
  return store::StoreError::invalid(
      keeps_local ? "本机的这份版本用本库的密钥打不开（密钥不对或数据已被篡改），不能保留它；"
                    "冲突原样留着，可以选用服务器上的版本"
                  : "服务器上的这份版本用本库的密钥打不开（密钥不对或数据已被篡改），不能选用它；"
                    "冲突原样留着，可以保留本机的版本");
}

auto open_copy(const crypto::VaultKey& key, std::string_view uuid,
               const store::sync::SealedCopy& copy) {
  return entry::record::open_payload(key, copy.payload, uuid, entry::EntryKind::parse(copy.kind));
}

}  // namespace

store::sync::KeptPayloadMerge keep_dropped_secrets(const crypto::VaultKey& key) {
  return [&key](const store::sync::ResolutionSides& sides)
             -> Result<std::optional<store::Blob>, store::StoreError> {
    auto kept = open_copy(key, sides.uuid, sides.kept);
    if (!kept.ok()) return fail(unopenable(sides.keeps_local));
    bool took_over = false;
    for (const store::sync::SealedCopy& copy : sides.dropped) {
      auto dropped = open_copy(key, sides.uuid, copy);
      if (!dropped.ok()) continue;
      if (sides.kept.deleted) {
        // A deletion holds no secret; it takes the time of the newest live
        // copy it wins over, so that a device holding that copy sees a
        // deletion made having seen it (one older than its copy is not).
        if (dropped->updated_at > kept->updated_at) {
          kept->updated_at = dropped->updated_at;
          took_over = true;
        }
        continue;
      }
      if (kept->keep_history_of(*dropped, sides.at)) took_over = true;
    }
    if (!took_over && !sides.sent_again) return std::optional<store::Blob>();
    auto sealed = entry::record::seal_payload(key, *kept);
    if (!sealed.ok()) return fail(store::StoreError::crypto(sealed.error()));
    return std::optional<store::Blob>(std::move(sealed).value());
  };
}

store::sync::PasswordLineageCheck password_lineage_check(const crypto::VaultKey& key) {
  return [&key](std::string_view uuid, const store::sync::SealedCopy& held,
                const store::sync::SealedCopy& server) {
    using store::sync::PasswordLineage;
    auto server_copy = open_copy(key, uuid, server);
    if (!server_copy.ok()) return PasswordLineage::Keeps;
    auto held_copy = open_copy(key, uuid, held);
    if (!held_copy.ok()) return PasswordLineage::Keeps;
    // A deletion is the copy it was made from, wiped, and keeps the time of
    // that copy's last save. A live copy saved no later is that copy or an
    // older one; one saved later holds a save the deletion never saw, and a
    // password in it must not go under the deletion.
    if (held.deleted) {
      if (server_copy->updated_at <= held_copy->updated_at) return PasswordLineage::Keeps;
      return server_copy->password_lineage_from(*held_copy) == entry::PasswordLineage::Adds
                 ? PasswordLineage::Adds
                 : PasswordLineage::Keeps;
    }
    // The same clock read the other way: a deletion made from a copy saved
    // before the one held here never saw that save, and taken over it would
    // take its passwords with it (a replayed deletion under a new version).
    if (server.deleted) {
      if (held_copy->updated_at <= server_copy->updated_at) return PasswordLineage::Keeps;
      return server_copy->password_lineage_from(*held_copy) == entry::PasswordLineage::Drops
                 ? PasswordLineage::Drops
                 : PasswordLineage::Keeps;
    }
    switch (server_copy->password_lineage_from(*held_copy)) {
      case entry::PasswordLineage::Drops:
        return PasswordLineage::Drops;
      case entry::PasswordLineage::Adds:
        return PasswordLineage::Adds;
      case entry::PasswordLineage::Keeps:
        break;
    }
    return PasswordLineage::Keeps;
  };
}

store::sync::PayloadHooks payload_hooks(const crypto::VaultKey& key) {
  return {keep_dropped_secrets(key), password_lineage_check(key)};
}

}  // namespace tuq::client::sync
