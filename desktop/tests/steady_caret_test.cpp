#include "shell/steady_caret.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace tuq::desktop {
namespace {

struct SteadyCase {
  CaretBlink desktop;
  std::optional<CaretBlink> expected;
};

class SteadyCaretTest : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyCaretTest, EveryDesktopGetsABlinkThatNeverComes) {
  const SteadyCase& c = GetParam();
  EXPECT_EQ(steady_caret_for(c.desktop), c.expected);
}

constexpr CaretBlink kNeverBlinks{.blink = true, .blink_time_ms = std::numeric_limits<int>::max()};

INSTANTIATE_TEST_SUITE_P(
    Table, SteadyCaretTest,
    ::testing::Values(
        // A blinking desktop's caret is drawn steadily too, whatever its pace: each blink
        // would wake the web view's display link for some twenty frames.
        SteadyCase{{.blink = true, .blink_time_ms = 1200}, kNeverBlinks},
        SteadyCase{{.blink = true, .blink_time_ms = 100}, kNeverBlinks},
        // Already steady: nothing to set.
        SteadyCase{{.blink = true, .blink_time_ms = std::numeric_limits<int>::max()}, std::nullopt},
        // Blinking off: drawn steadily, without a frame at the display's rate.
        SteadyCase{{.blink = false, .blink_time_ms = 1200}, kNeverBlinks},
        SteadyCase{{.blink = false, .blink_time_ms = 100}, kNeverBlinks}));

}  // namespace
}  // namespace tuq::desktop
