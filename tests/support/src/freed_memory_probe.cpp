#include "freed_memory/freed_memory_probe.hpp"

#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<const std::string*> g_needle{nullptr};
std::atomic<bool> g_seen{false};

// Out of line, so a debugger can stop where a needle is found.
[[gnu::noinline]] void found() {
  g_seen = true;
}

void look_at(const void* block, std::size_t size) {
  const std::string* needle = g_needle.load();
  if (needle == nullptr || block == nullptr || size < needle->size()) return;
  if (::memmem(block, size, needle->data(), needle->size()) != nullptr) found();
}

}  // namespace

// Replaces the sized form only and hands the block on to the unsized one,
// which is what the default sized form does; the unsized form (and new) stay
// the library's or a sanitizer's, so every block still goes back where it
// came from.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"
#endif
void operator delete(void* block, std::size_t size) noexcept {
  look_at(block, size);
  ::operator delete(block);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace tuq::testing {

FreedMemoryProbe::FreedMemoryProbe(std::string needle) : needle_(std::move(needle)) {
  g_seen = false;
  g_needle = &needle_;
}

FreedMemoryProbe::~FreedMemoryProbe() {
  g_needle = nullptr;
}

bool FreedMemoryProbe::seen() const {
  return g_seen.load();
}

}  // namespace tuq::testing
