#include "failing_new.hpp"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TUQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TUQ_SANITIZED 1
#endif
#endif

namespace tuq::testing::failing_new {
namespace {
// Constant-initialised: reading them allocates nothing.
thread_local std::size_t t_left = 0;  // 0: not armed
thread_local bool t_failed = false;
}  // namespace

#ifdef TUQ_SANITIZED
bool available() {
  return false;
}
#else
bool available() {
  return true;
}
#endif

void arm(std::size_t nth) {
  t_failed = false;
  t_left = nth;
}

bool disarm() {
  t_left = 0;
  return t_failed;
}

namespace {
[[maybe_unused]] bool fails_now() {
  if (t_left == 0 || --t_left != 0) return false;
  t_failed = true;
  return true;
}
}  // namespace

}  // namespace tuq::testing::failing_new

#ifndef TUQ_SANITIZED
// The library's new[] and nothrow forms come here; delete stays the
// library's, which frees what malloc gave.
void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (!tuq::testing::failing_new::fails_now()) {
      if (void* block = std::malloc(size)) return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif
