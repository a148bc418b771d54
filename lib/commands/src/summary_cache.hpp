#pragma once
// What a list row takes from its opened payload, kept for as long as the
// vault stays unlocked so that a listing opens only the payloads that changed
// since the one before. Each glance is keyed by its record's uuid and checked
// against the row's kind and content hash before use, so a record changed by
// any path (a save, a pull, a conflict resolution, a re-key) is opened again.
// It holds no secret field: the title, a game's account, a website, the
// favourite flag, the creation time and the badge; its texts are wiped when
// it goes, and it goes with the session (lock, logout, a new key version).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "listing_prefetch.hpp"
#include "opened_copies.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/client/session.hpp"
#include "tuq/commands/dto.hpp"
#include "tuq/store/store.hpp"

namespace tuq::commands::detail {

struct PayloadGlance {
  // The row it was read from: the kind it was opened under and the hash of
  // the payload.
  std::string kind;
  std::string local_hash;
  // The payload opened; when not, nothing below is known.
  bool opened = false;
  WipingString title;
  std::optional<WipingString> subtitle;
  std::optional<WipingString> website;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<EntryStatusDto> status;
  // A game's badge depends on the time of the listing: judged again each
  // time from the end of its temporary ban.
  bool timed_badge = false;
  std::optional<std::int64_t> ban_until;
};

// The last answer of a listing without filters, with each row's place in it
// and its search text, for as long as it is what that listing would answer:
// the store's stamp unchanged since it was read, and the clock between the
// ends of the temporary bans it showed, where no ban badge reads otherwise.
// A listing by keyword is its rows that the keyword matches, in its order,
// each written as it was.
class KeptListing {
 public:
  // Starts over for a listing read under `stamp` at `listed_at`, of about
  // `rows` rows: what it held is wiped, its room kept for the new one.
  void restart(const store::ChangeStamp& stamp, std::int64_t listed_at, std::size_t rows);
  // The room the last answer took, wiped, for the next one to be written in.
  WipingString take_room() { return std::move(text_); }
  // The row just written to the answer, from byte `begin` to `end`.
  void add_row(std::size_t begin, std::size_t end, std::string_view search_text);
  // A row's ban badge turns at `until` (whether or not it has yet).
  void note_ban_end(std::int64_t until);
  // The whole answer, once every row was added.
  void finish(WipingString text);

  bool holds(const store::ChangeStamp& stamp, std::int64_t now_ms) const {
    return complete_ && stamp == stamp_ && valid_from_ <= now_ms && now_ms < valid_until_;
  }
  // A copy of the answer, or of the rows that `keyword` (trimmed, not blank)
  // matches.
  WipingString answer(std::optional<std::string_view> keyword) const;

 private:
  struct Row {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t search_begin = 0;
    std::size_t search_end = 0;
  };

  bool complete_ = false;
  store::ChangeStamp stamp_;
  std::int64_t listed_at_ = 0;
  std::int64_t valid_from_ = 0;
  std::int64_t valid_until_ = 0;
  WipingString text_;
  std::vector<Row> rows_;
  // Every row's search text, one after the other; grown only by wiping
  // copies.
  WipingString search_texts_;
};

class SummaryCache final : public client::SessionCache {
  struct UuidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uuid) const {
      return std::hash<std::string_view>{}(uuid);
    }
  };

 public:
  using Glances = std::unordered_map<std::string, PayloadGlance, UuidHash, std::equal_to<>>;

  // The session's cache, made on first use.
  static SummaryCache& of(client::Session& session);
  // The session's cache when one was made; null otherwise.
  static SummaryCache* existing(client::Session& session) {
    return dynamic_cast<SummaryCache*>(session.cache());
  }

  // The glance kept for the row's uuid when it was read from the same payload
  // under the same kind; null otherwise (and for a row without a hash).
  // `position` is the row's place in its listing: a listing like the one
  // before finds its glances there, without a lookup.
  const PayloadGlance* find(const store::RecordView& row, std::size_t position);
  // Keeps the glance for the row, replacing the one from an older payload.
  const PayloadGlance& keep(const store::RecordView& row, std::size_t position,
                            PayloadGlance glance);

  std::size_t size() const { return by_uuid_.size(); }
  // Room for `rows` glances, made before a listing keeps them one by one.
  void reserve(std::size_t rows) {
    if (rows > by_uuid_.size()) by_uuid_.reserve(rows);
    by_position_.reserve(rows);
  }
  // For looking in: the glances kept, and the uuid whose glance each place
  // of a listing found last (empty where none did).
  const Glances& glances() const { return by_uuid_; }
  std::vector<std::string_view> uuids_by_position() const;

  // The kept listing when it holds for `stamp` at `now_ms`; null otherwise.
  const KeptListing* listing(const store::ChangeStamp& stamp, std::int64_t now_ms) const {
    return listing_.holds(stamp, now_ms) ? &listing_ : nullptr;
  }
  // The one to write the next listing without filters into.
  KeptListing& relist() { return listing_; }

  // The copies get_entry handed out, for the saves of editors opened on them.
  OpenedCopies& opened() { return opened_; }
  // The rows read ahead for the session's first listing (listing_prefetch.hpp).
  void set_prefetched(PrefetchedRows rows) { prefetched_ = std::move(rows); }
  // Those rows when they were read under `stamp`; none otherwise. Asked for
  // once: whatever the answer, they are let go.
  std::optional<PrefetchedRows> take_prefetched(const store::ChangeStamp& stamp) {
    std::optional<PrefetchedRows> rows = std::exchange(prefetched_, std::nullopt);
    if (rows && !(rows->stamp == stamp)) rows.reset();
    return rows;
  }

 private:
  void remember_position(std::size_t position, Glances::value_type* kept);

  Glances by_uuid_;
  // The glances of the last listings by their place in them. Glances are
  // never removed, so their addresses hold.
  std::vector<Glances::value_type*> by_position_;
  // Kept, once written, for as long as the session: a listing written again
  // reuses its room.
  KeptListing listing_;
  OpenedCopies opened_;
  std::optional<PrefetchedRows> prefetched_;
};

}  // namespace tuq::commands::detail
