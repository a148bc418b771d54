#pragma once
// Exceptions that leave nothing half-done behind them. A Poisonable guard
// destroyed while one of these unwinds does not poison its lock: running out
// of memory (every write of ours is a transaction or a strong-guarantee
// assignment, so what failed rolled back) and a round stopped by a lock
// (thrown between whole store steps, or inside one whose transaction rolls
// back). Any other exception still poisons.
//
// Each live object of such a type is known to its thread, with the count of
// exceptions in flight when it was made: a guard destroyed while exactly one
// exception unwinds, and the newest such object was made at that level, is
// unwinding cleanly.

#include <new>

namespace tuq {

class CleanUnwind {
 public:
  // True when exactly one exception began unwinding since `uncaught_before`
  // (std::uncaught_exceptions() when the caller's scope began) and it is a
  // CleanUnwind of this thread.
  static bool unwinding_cleanly(int uncaught_before) noexcept;

 protected:
  CleanUnwind() noexcept;
  CleanUnwind(const CleanUnwind&) noexcept;
  CleanUnwind& operator=(const CleanUnwind&) noexcept { return *this; }
  ~CleanUnwind();

 private:
  int level_;
  CleanUnwind* below_;
};

namespace memory {

// What the program's new-handler throws: a std::bad_alloc that unwinds
// cleanly.
class OutOfMemory : public std::bad_alloc, public CleanUnwind {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

}  // namespace memory
}  // namespace tuq
