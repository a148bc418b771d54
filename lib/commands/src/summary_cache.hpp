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
#include <vector>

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

class SummaryCache final : public client::SessionCache {
 public:
  // The session's cache, made on first use.
  static SummaryCache& of(client::Session& session);

  // The glance kept for the row's uuid when it was read from the same payload
  // under the same kind; null otherwise (and for a row without a hash).
  // `position` is the row's place in its listing: a listing like the one
  // before finds its glances there, without a lookup.
  const PayloadGlance* find(const store::RecordView& row, std::size_t position);
  // Keeps the glance for the row, replacing the one from an older payload.
  const PayloadGlance& keep(const store::RecordView& row, std::size_t position,
                            PayloadGlance glance);

  std::size_t size() const { return by_uuid_.size(); }

 private:
  struct UuidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uuid) const {
      return std::hash<std::string_view>{}(uuid);
    }
  };
  using Glances = std::unordered_map<std::string, PayloadGlance, UuidHash, std::equal_to<>>;

  void remember_position(std::size_t position, Glances::value_type* kept);

  Glances by_uuid_;
  // The glances of the last listings by their place in them. Glances are
  // never removed, so their addresses hold.
  std::vector<Glances::value_type*> by_position_;
};

}  // namespace tuq::commands::detail
