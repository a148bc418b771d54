#include "large_room.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tuq::commands::detail {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void reserve_large(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  text.reserve(size);
  if (size < 2 * kHugePage) return;
  // Only whole huge pages inside the buffer can be asked for; the advice is
  // a hint, and the buffer works the same when it is not taken.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + text.capacity()) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tuq::commands::detail
