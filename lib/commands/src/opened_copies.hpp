#pragma once
// The sealed copies of entries that get_entry handed to the page, by uuid and
// the version it showed. A save from an editor opened on one of them finds
// here what the person started from, so that their changes can be told from
// what reached this device since. Only sealed bytes are kept, and only the
// last few dozen opened: an editor open longer than that is refused rather
// than merged blind.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "tuq/store/model.hpp"

namespace tuq::commands::detail {

struct OpenedCopy {
  std::string uuid;
  std::int64_t version = 0;  // as get_entry answered it: 0 for a pending copy
  std::string kind;          // the kind it is sealed under
  store::Blob payload_blob;
};

class OpenedCopies {
 public:
  // Keeps the copy, replacing one of the same uuid and version.
  void keep(OpenedCopy copy);
  // The copy of the uuid at that version; null when none is kept.
  const OpenedCopy* find(std::string_view uuid, std::int64_t version) const;

 private:
  static constexpr std::size_t kKept = 64;
  std::deque<OpenedCopy> copies_;  // oldest first
};

}  // namespace tuq::commands::detail
