/*
 * Tallies refused records by uuid and words them as one message, with a clause per reason.
 */
#include "tuq/store/sync_refusal.hpp"

namespace tuq::store::sync {

void Refusals::add(Refusal why, const std::string& uuid) {
  // An existing entry is left alone, so a uuid refused again still counts once, under its first
  // reason.
  first_reason_.try_emplace(uuid, why);
}

std::string Refusals::message() const {
  std::uint64_t unreadable = 0;
  std::uint64_t not_a_tombstone = 0;
  std::uint64_t stale = 0;
  for (const auto& [uuid, why] : first_reason_) {
    switch (why) {
      case Refusal::Unreadable:
        ++unreadable;
        break;
      case Refusal::NotATombstone:
        ++not_a_tombstone;
        break;
      case Refusal::Stale:
        ++stale;
        break;
    }
  }
  std::string out;
  const auto clause = [&out](std::uint64_t n, const char* why) {
    // Zero counts add nothing: 2 unreadable and 1 stale give two clauses with one separator, and
    // no refusals give an empty string.
    if (n == 0) return;
    if (!out.empty()) out += "；";
    out += "服务端发来的 " + std::to_string(n) + " 条" + why + "，已拒收";
  };
  clause(unreadable, "记录解不开（密钥不对或数据已被篡改）");
  clause(not_a_tombstone, "删除记录里的内容并没有清空（删除标记不可信）");
  clause(stale, "记录不比这台设备上的新，内容却不一样（像是旧副本被重放或回滚）");
  return out;
}

}  // namespace tuq::store::sync
