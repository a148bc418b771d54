/*
 * Feeds sequences of window shapes to next_webview_visibility and checks what it answers after
 * each one. A single WebviewVisibilitySync lives through a whole sequence, so an expected answer
 * depends on the steps before it as well as on the current shape. An answer holds a value only
 * when the visibility changes; otherwise it is nullopt.
 */
#include "shell/window_visibility.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tuq::desktop {
namespace {

struct Step {
  WindowShape shape;
  std::optional<bool> applied;  // the visibility switched to, if any
};

struct VisibilityCase {
  const char* name;
  std::vector<Step> steps;
};

constexpr WindowShape kNormal{false, 1080, 720};
constexpr WindowShape kLarger{false, 1280, 800};
constexpr WindowShape kIconified{true, 1080, 720};
// Zero in either dimension is enough to hide, so each one also gets a shape of its own.
constexpr WindowShape kZero{false, 0, 0};
constexpr WindowShape kZeroWidth{false, 0, 720};
constexpr WindowShape kZeroHeight{false, 1080, 0};

class VisibilityTest : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(VisibilityTest, SwitchesOnceForEachChange) {
  WebviewVisibilitySync sync;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // EXPECT lets the later steps run after a mismatch, and the index tells which step of the
    // table row failed.
    EXPECT_EQ(next_webview_visibility(sync, step.shape), step.applied) << "step " << index;
    ++index;
  }
}

// A fresh sync counts as visible: kNormal as first step gives nullopt, kIconified gives false. The
// case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, VisibilityTest,
    ::testing::Values(
        VisibilityCase{"minimise_then_restore",
                       {{kNormal, std::nullopt}, {kIconified, false}, {kNormal, true}}},
        VisibilityCase{"two_zero_sizes_in_a_row",
                       {{kZero, false}, {kZero, std::nullopt}, {kNormal, true}}},
        VisibilityCase{"zero_width_alone_hides", {{kZeroWidth, false}, {kLarger, true}}},
        VisibilityCase{"zero_height_alone_hides", {{kZeroHeight, false}}},
        VisibilityCase{"resizes_between_real_sizes_change_nothing",
                       {{kNormal, std::nullopt}, {kLarger, std::nullopt}, {kNormal, std::nullopt}}},
        VisibilityCase{"iconified_then_zero_size_stays_hidden",
                       {{kIconified, false},
                        {kZero, std::nullopt},
                        {kIconified, std::nullopt},
                        {kLarger, true}}},
        VisibilityCase{"restored_to_another_size",
                       {{kIconified, false}, {kLarger, true}, {kLarger, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuq::desktop
