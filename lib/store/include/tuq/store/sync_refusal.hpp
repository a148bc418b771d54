#pragma once
// Server copies a device does not take: why each was refused, and the
// round's message counting them.

#include <cstdint>
#include <map>
#include <string>

namespace tuq::store::sync {

enum class Refusal : std::uint8_t {
  Unreadable,     // the payload does not open under the vault key
  NotATombstone,  // marked deleted, but its payload is not a wiped deletion
  Stale,          // not newer than the copy held here, yet different
};

// The refusals of one round: each entry counted once, by the reason it was
// first refused for, however many of its copies were refused.
class Refusals {
 public:
  void add(Refusal why, const std::string& uuid);
  std::uint64_t total() const { return first_reason_.size(); }
  bool contains(const std::string& uuid) const { return first_reason_.contains(uuid); }
  // One clause per reason present, in the order above, joined by "；".
  std::string message() const;

 private:
  std::map<std::string, Refusal> first_reason_;
};

}  // namespace tuq::store::sync
