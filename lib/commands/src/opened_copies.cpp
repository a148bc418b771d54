/*
 * Keeps a bounded list of sealed copies, in which filing a copy again moves it to the newest end.
 */
#include "opened_copies.hpp"

#include <algorithm>
#include <utility>

namespace tuq::commands::detail {

void OpenedCopies::keep(OpenedCopy copy) {
  std::erase_if(copies_, [&](const OpenedCopy& c) {
    return c.uuid == copy.uuid && c.version == copy.version;
  });
  // Checked after the erase, so replacing a copy in a full list pushes out no other.
  if (copies_.size() >= kKept) copies_.pop_front();
  copies_.push_back(std::move(copy));
}

const OpenedCopy* OpenedCopies::find(std::string_view uuid, std::int64_t version) const {
  const auto it = std::find_if(copies_.rbegin(), copies_.rend(), [&](const OpenedCopy& c) {
    return c.uuid == uuid && c.version == version;
  });
  return it == copies_.rend() ? nullptr : &*it;
}

}  // namespace tuq::commands::detail
