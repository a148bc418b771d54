#include "summary_cache.hpp"

namespace tuq::commands::detail {

SummaryCache& SummaryCache::of(client::Session& session) {
  if (auto* kept = dynamic_cast<SummaryCache*>(session.cache())) return *kept;
  auto fresh = std::make_unique<SummaryCache>();
  SummaryCache& made = *fresh;
  session.set_cache(std::move(fresh));
  return made;
}

const PayloadGlance* SummaryCache::find(const store::LocalRecord& row) const {
  if (row.local_hash.empty()) return nullptr;
  const auto it = by_uuid_.find(row.record_uuid);
  if (it == by_uuid_.end()) return nullptr;
  const PayloadGlance& glance = it->second;
  if (glance.local_hash != row.local_hash || glance.kind != row.kind) return nullptr;
  return &glance;
}

const PayloadGlance& SummaryCache::keep(const store::LocalRecord& row, PayloadGlance glance) {
  PayloadGlance& slot = by_uuid_[row.record_uuid];
  slot = std::move(glance);
  return slot;
}

}  // namespace tuq::commands::detail
