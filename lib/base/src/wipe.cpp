#include "tuq/base/wipe.hpp"

#include <sodium.h>

namespace tuq {

void wipe_bytes(void* data, std::size_t size) {
  if (data && size) sodium_memzero(data, size);
}

void wipe(std::string& s) {
  // Grow to the full capacity first so the bytes past size() are covered too.
  s.resize(s.capacity());
  wipe_bytes(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<std::uint8_t>& v) {
  v.resize(v.capacity());
  wipe_bytes(v.data(), v.size());
  v.clear();
}

}  // namespace tuq
