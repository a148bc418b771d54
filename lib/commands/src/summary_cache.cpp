#include "summary_cache.hpp"

namespace tuq::commands::detail {

SummaryCache& SummaryCache::of(client::Session& session) {
  if (auto* kept = dynamic_cast<SummaryCache*>(session.cache())) return *kept;
  auto fresh = std::make_unique<SummaryCache>();
  SummaryCache& made = *fresh;
  session.set_cache(std::move(fresh));
  return made;
}

const PayloadGlance* SummaryCache::find(const store::RecordView& row, std::size_t position) {
  if (row.local_hash.empty()) return nullptr;
  Glances::value_type* kept = nullptr;
  if (position < by_position_.size() && by_position_[position] != nullptr &&
      by_position_[position]->first == row.record_uuid) {
    kept = by_position_[position];
  } else {
    const auto it = by_uuid_.find(row.record_uuid);
    if (it == by_uuid_.end()) return nullptr;
    kept = &*it;
    remember_position(position, kept);
  }
  const PayloadGlance& glance = kept->second;
  if (glance.local_hash != row.local_hash || glance.kind != row.kind) return nullptr;
  return &glance;
}

const PayloadGlance& SummaryCache::keep(const store::RecordView& row, std::size_t position,
                                        PayloadGlance glance) {
  auto [it, made] = by_uuid_.try_emplace(std::string(row.record_uuid));
  it->second = std::move(glance);
  remember_position(position, &*it);
  return it->second;
}

void SummaryCache::remember_position(std::size_t position, Glances::value_type* kept) {
  if (position >= by_position_.size()) by_position_.resize(position + 1, nullptr);
  by_position_[position] = kept;
}

}  // namespace tuq::commands::detail
