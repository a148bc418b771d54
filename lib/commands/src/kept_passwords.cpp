#include "kept_passwords.hpp"

#include <utility>

#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"

namespace tuq::commands::detail {

store::sync::KeptPayloadMerge keep_dropped_passwords(const crypto::VaultKey& key) {
  return [&key](const store::sync::ResolutionSides& sides)
             -> Result<std::optional<store::Blob>, store::StoreError> {
    using entry::EntryKind;
    using entry::record::open_payload;
    auto kept =
        open_payload(key, sides.kept_payload, sides.uuid, EntryKind::parse(sides.kept_kind));
    if (!kept.ok()) return std::optional<store::Blob>();
    auto dropped =
        open_payload(key, sides.dropped_payload, sides.uuid, EntryKind::parse(sides.dropped_kind));
    if (!dropped.ok()) return std::optional<store::Blob>();
    if (!kept->keep_history_of(*dropped, sides.at)) return std::optional<store::Blob>();
    auto sealed = entry::record::seal_payload(key, *kept);
    if (!sealed.ok()) return fail(store::StoreError::crypto(sealed.error()));
    return std::optional<store::Blob>(std::move(sealed).value());
  };
}

}  // namespace tuq::commands::detail
