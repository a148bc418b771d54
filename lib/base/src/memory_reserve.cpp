#include "tuq/base/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tuq/base/clean_unwind.hpp"

namespace tuq::memory {
namespace {

std::atomic<void*> g_reserve{nullptr};
std::atomic<std::size_t> g_bytes{0};

void give_back_and_fail() {
  if (void* held = g_reserve.exchange(nullptr)) std::free(held);
  // Ours, so that the locks it unwinds through stay usable.
  throw OutOfMemory();
}

}  // namespace

void keep_reserve(std::size_t bytes) {
  g_bytes = bytes;
  std::set_new_handler(give_back_and_fail);
  rearm_reserve();
}

void rearm_reserve() {
  const std::size_t bytes = g_bytes.load();
  if (bytes == 0 || g_reserve.load() != nullptr) return;
  // malloc, not new: a failure here must not run the handler.
  void* fresh = std::malloc(bytes);
  if (fresh == nullptr) return;
  void* expected = nullptr;
  if (!g_reserve.compare_exchange_strong(expected, fresh)) std::free(fresh);
}

bool reserve_held() {
  return g_reserve.load() != nullptr;
}

}  // namespace tuq::memory
