#include "tuq/base/clean_unwind.hpp"

#include <exception>

namespace tuq {
namespace {
// The newest live CleanUnwind of this thread; each points at the one before.
thread_local CleanUnwind* t_newest = nullptr;
}  // namespace

CleanUnwind::CleanUnwind() noexcept : level_(std::uncaught_exceptions()), below_(t_newest) {
  t_newest = this;
}

CleanUnwind::CleanUnwind(const CleanUnwind&) noexcept : CleanUnwind() {}

CleanUnwind::~CleanUnwind() {
  // Exception objects die in the order they were made, nearly always; one
  // that does not is unlinked where it sits.
  for (CleanUnwind** at = &t_newest; *at != nullptr; at = &(*at)->below_) {
    if (*at == this) {
      *at = below_;
      return;
    }
  }
}

bool CleanUnwind::unwinding_cleanly(int uncaught_before) noexcept {
  return std::uncaught_exceptions() == uncaught_before + 1 && t_newest != nullptr &&
         t_newest->level_ == uncaught_before;
}

}  // namespace tuq
