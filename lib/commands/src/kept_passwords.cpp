/*
 * Builds the callback that a conflict resolution runs over its kept and dropped copies. The
 * callback opens the kept copy, lets it take password history from the dropped copies, and hands
 * back new sealed bytes only when that changed something.
 */
#include "kept_passwords.hpp"

#include <utility>

#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"

namespace tuq::commands::detail {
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

}  // namespace

store::sync::KeptPayloadMerge keep_dropped_passwords(const crypto::VaultKey& key) {
  // The key is captured by reference, so it must outlive the returned callback.
  return [&key](const store::sync::ResolutionSides& sides)
             -> Result<std::optional<store::Blob>, store::StoreError> {
    using entry::EntryKind;
    using entry::record::open_payload;
    auto kept =
        open_payload(key, sides.kept.payload, sides.uuid, EntryKind::parse(sides.kept.kind));
    if (!kept.ok()) return fail(unopenable(sides.keeps_local));
    bool took_over = false;
    for (const store::sync::SealedCopy& copy : sides.dropped) {
      // Each copy is opened under its own kind, which may differ from the kept copy's.
      auto dropped = open_payload(key, copy.payload, sides.uuid, EntryKind::parse(copy.kind));
      if (!dropped.ok()) continue;
      if (kept->keep_history_of(*dropped, sides.at)) took_over = true;
    }
    // An empty optional means that no history was taken, so nothing is sealed again.
    if (!took_over) return std::optional<store::Blob>();
    auto sealed = entry::record::seal_payload(key, *kept);
    if (!sealed.ok()) return fail(store::StoreError::crypto(sealed.error()));
    return std::optional<store::Blob>(std::move(sealed).value());
  };
}

}  // namespace tuq::commands::detail
