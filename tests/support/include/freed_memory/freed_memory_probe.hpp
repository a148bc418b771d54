#pragma once
// Watches the heap blocks freed (through sized operator delete, as the
// standard containers free theirs) while a probe is alive, and tells whether
// any of them still held the given bytes when it went back to the heap.

#include <string>

namespace tuq::testing {

class FreedMemoryProbe {
 public:
  explicit FreedMemoryProbe(std::string needle);
  FreedMemoryProbe(const FreedMemoryProbe&) = delete;
  FreedMemoryProbe& operator=(const FreedMemoryProbe&) = delete;
  ~FreedMemoryProbe();

  // True when a block freed so far held the needle.
  bool seen() const;

 private:
  std::string needle_;
};

}  // namespace tuq::testing
