#include "tuq/base/poisonable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace tuq
