/*
 * Keeps what a listing learned so that the next one does less work. KeptListing holds the written
 * answer with byte offsets for its rows and search texts, from which a keyword listing is cut
 * without opening a payload. It is filled in a fixed order: restart, then the rows and ban ends,
 * then finish. SummaryCache holds the glances by uuid, with a second index by list position that
 * spares the lookup when the order has not changed.
 */
#include "summary_cache.hpp"

#include <algorithm>
#include <limits>

#include "large_room.hpp"

namespace tuq::commands::detail {

namespace {

// Appends to a text that may hold entry values: a buffer it outgrows is
// wiped before it is freed.
void append_wiping(WipingString& to, std::string_view text) {
  std::string& out = to.str();
  if (out.size() + text.size() > out.capacity()) {
    std::string bigger;
    // At least doubled, so that adding many rows one by one copies the text a few times and not
    // once per row.
    reserve_large(bigger, std::max(out.capacity() * 2, out.size() + text.size()));
    bigger.append(out);
    wipe(out);
    out.swap(bigger);
  }
  out.append(text);
}

}  // namespace

void KeptListing::restart(const store::ChangeStamp& stamp, std::int64_t listed_at,
                          std::size_t rows) {
  complete_ = false;
  stamp_ = stamp;
  listed_at_ = listed_at;
  // The widest window to begin with; note_ban_end narrows it from either side.
  valid_from_ = std::numeric_limits<std::int64_t>::min();
  valid_until_ = std::numeric_limits<std::int64_t>::max();
  wipe(text_.str());
  wipe(search_texts_.str());
  rows_.clear();
  rows_.reserve(rows);
  // Search texts run to about 150 bytes.
  if (search_texts_.str().capacity() < rows * 160) {
    WipingString room;
    reserve_large(room.str(), rows * 160);
    search_texts_ = std::move(room);
  }
}

void KeptListing::add_row(std::size_t begin, std::size_t end, std::string_view search_text) {
  // Offsets are kept, not views, because the buffer may move when a later row is added.
  const std::size_t search_begin = search_texts_.str().size();
  append_wiping(search_texts_, search_text);
  rows_.push_back({begin, end, search_begin, search_texts_.str().size()});
}

void KeptListing::note_ban_end(std::int64_t until) {
  // A ban shows while the time is before its end, and the badge reads
  // "normal" from then on: the answer holds on the side of `until` where
  // the listing was.
  if (listed_at_ < until) {
    // Listed at 100 with bans ending at 130 and 150, the answer holds until 130; one that ended at
    // 90 makes it hold from 90 on.
    valid_until_ = std::min(valid_until_, until);
  } else {
    valid_from_ = std::max(valid_from_, until);
  }
}

void KeptListing::finish(WipingString text) {
  text_ = std::move(text);
  complete_ = true;
}

WipingString KeptListing::answer(std::optional<std::string_view> keyword) const {
  const std::string& text = text_.str();
  if (!keyword) {
    WipingString whole;
    reserve_large(whole.str(), text.size());
    whole.str().append(text);
    return whole;
  }
  const std::string_view searched = search_texts_.str();
  std::vector<const Row*> listed;
  // Two bytes for the brackets and one comma per row: rows of 10 and 20 bytes reserve 34 and use
  // 33, and no match gives "[]".
  std::size_t size = 2;
  for (const Row& row : rows_) {
    const std::string_view search =
        searched.substr(row.search_begin, row.search_end - row.search_begin);
    if (!store::keyword_matches(search, *keyword)) continue;
    listed.push_back(&row);
    size += row.end - row.begin + 1;
  }
  // Sized once, so that no copy of a row is left behind in a freed buffer.
  WipingString out;
  reserve_large(out.str(), size);
  out.str().push_back('[');
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out.str().push_back(',');
    out.str().append(text, listed[i]->begin, listed[i]->end - listed[i]->begin);
  }
  out.str().push_back(']');
  return out;
}

SummaryCache& SummaryCache::of(client::Session& session) {
  // The cast gives null for a session without a cache and for a cache of another type; either way
  // a new one is set.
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
    // Noted even if the glance proves outdated below: keep() then replaces it in the same map
    // node, so the pointer stays right.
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

std::vector<std::string_view> SummaryCache::uuids_by_position() const {
  std::vector<std::string_view> uuids;
  uuids.reserve(by_position_.size());
  // The views lead into the map's keys and last no longer than the cache.
  for (const Glances::value_type* kept : by_position_)
    uuids.push_back(kept != nullptr ? std::string_view(kept->first) : std::string_view());
  return uuids;
}

void SummaryCache::remember_position(std::size_t position, Glances::value_type* kept) {
  if (position >= by_position_.size()) by_position_.resize(position + 1, nullptr);
  by_position_[position] = kept;
}

}  // namespace tuq::commands::detail
