#include "tuq/base/poisonable.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "tuq/base/clean_unwind.hpp"

namespace tuq {
namespace {

TEST(Poisonable, ThrowWhileHeldPoisons) {
  Poisonable<int> p(1);
  {
    auto g = p.lock();
    ASSERT_TRUE(g.ok());
    **g = 2;
  }
  EXPECT_FALSE(p.is_poisoned());
  try {
    auto g = p.lock();
    **g = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(p.is_poisoned());
  EXPECT_FALSE(p.lock().ok());
}

TEST(Poisonable, GuardMadeDuringUnwindingDoesNotPoisonByItself) {
  Poisonable<int> p(0);
  struct Probe {
    Poisonable<int>* p;
    ~Probe() {
      auto g = p->lock();
      (void)g;
    }
  };
  try {
    Probe probe{&p};
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_FALSE(p.is_poisoned());
}

// Running out of memory leaves nothing half-done (every write is a
// transaction or a strong-guarantee assignment): the lock stays usable.
// Anything else unwinding through the guard still poisons, a plain
// std::bad_alloc too (it is not the new-handler's).
TEST(Poisonable, OnlyACleanUnwindLeavesTheLockUsable) {
  struct Stopped : CleanUnwind {};
  const auto throw_while_held = [](Poisonable<int>& p, auto error) {
    try {
      auto g = p.lock();
      ASSERT_TRUE(g.ok());
      throw error;
    } catch (...) {
    }
  };
  Poisonable<int> out_of_memory(0);
  throw_while_held(out_of_memory, memory::OutOfMemory());
  EXPECT_FALSE(out_of_memory.is_poisoned());
  Poisonable<int> stopped(0);
  throw_while_held(stopped, Stopped());
  EXPECT_FALSE(stopped.is_poisoned());
  Poisonable<int> plain(0);
  throw_while_held(plain, std::bad_alloc());
  EXPECT_TRUE(plain.is_poisoned());
  Poisonable<int> other(0);
  throw_while_held(other, std::runtime_error("x"));
  EXPECT_TRUE(other.is_poisoned());

  // Two in flight at once (a guard in a destructor run by the unwinding):
  // not known to be clean.
  Poisonable<int> nested(0);
  struct Inner {
    Poisonable<int>* p;
    ~Inner() {
      try {
        auto g = p->lock();
        throw std::runtime_error("inner");
      } catch (...) {
      }
    }
  };
  try {
    Inner inner{&nested};
    throw memory::OutOfMemory();
  } catch (...) {
  }
  EXPECT_TRUE(nested.is_poisoned());
}

}  // namespace
}  // namespace tuq
