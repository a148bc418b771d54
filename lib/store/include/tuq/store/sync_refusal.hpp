#pragma once
// Server copies a device does not take: why each was refused, and the
// round's message counting them.

#include <cstdint>
#include <string>

namespace tuq::store::sync {

enum class Refusal : std::uint8_t {
  Unreadable,     // the payload does not open under the vault key
  NotATombstone,  // marked deleted, but its payload is not a wiped deletion
  Stale,          // not newer than the copy held here, yet different
};

// The refusals of one round, by reason.
struct Refusals {
  std::uint64_t unreadable = 0;
  std::uint64_t not_a_tombstone = 0;
  std::uint64_t stale = 0;

  void add(Refusal why, std::uint64_t n = 1);
  std::uint64_t total() const { return unreadable + not_a_tombstone + stale; }
  // One clause per reason present, in the order above, joined by "；".
  std::string message() const;
};

}  // namespace tuq::store::sync
