/*
 * Runs a table of cases through choose_acceleration, each pairing an optional setting with an
 * optional renderer name. The probe is a lambda that counts its calls, so each case checks two
 * things: the choice returned, and that the renderer was asked for once unless the setting alone
 * decides. The expected count comes from forced_acceleration, so both functions must agree on
 * which settings force a choice.
 */
#include "shell/acceleration_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tuq::desktop {
namespace {

using C = AccelerationChoice;

struct AccelerationCase {
  std::optional<const char*> variable;
  // nullopt: no GL context could be made.
  std::optional<const char*> renderer;
  C expected;
};

class AccelerationTest : public ::testing::TestWithParam<AccelerationCase> {};

TEST_P(AccelerationTest, ComposesOnTheGpuOnlyWhereOneRenders) {
  const AccelerationCase& c = GetParam();
  int probes = 0;
  const C chosen =
      choose_acceleration(c.variable ? std::optional<std::string_view>(*c.variable) : std::nullopt,
                          [&]() -> std::optional<std::string> {
                            // Counted before the early return, so a probe that finds no context
                            // still counts as one.
                            ++probes;
                            if (!c.renderer) return std::nullopt;
                            return std::string(*c.renderer);
                          });
  EXPECT_EQ(chosen, c.expected);
  // A forced choice costs no GL context.
  EXPECT_EQ(probes, forced_acceleration(c.variable ? std::optional<std::string_view>(*c.variable)
                                                   : std::nullopt)
                        ? 0
                        : 1);
}

// Serves both columns: no variable in the first, no GL context in the second.
constexpr std::nullopt_t kUnset = std::nullopt;

// The names pin how matching works: "zink (llvmpipe ..." expects Never, but the AMD and SVGA3D
// names that merely mention LLVM expect the default, so LLVM alone must not count as software.
// "LLVMPIPE" in capitals still counts, whereas the variable is case-sensitive: "ON" forces
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, AccelerationTest,
    ::testing::Values(
        // Hardware renderers keep what WebKit chooses.
        AccelerationCase{kUnset, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", C::WebKitDefault},
        AccelerationCase{kUnset, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)",
                         C::WebKitDefault},
        AccelerationCase{kUnset, "NVIDIA GeForce RTX 3060/PCIe/SSE2", C::WebKitDefault},
        AccelerationCase{kUnset, "SVGA3D; build: RELEASE;  LLVM;", C::WebKitDefault},
        AccelerationCase{kUnset, "virgl (NVIDIA GeForce GTX 1080)", C::WebKitDefault},
        // No context: nothing known, nothing changed.
        AccelerationCase{kUnset, kUnset, C::WebKitDefault},
        // Software renderers, also behind a forwarding driver.
        AccelerationCase{kUnset, "llvmpipe (LLVM 15.0.6, 256 bits)", C::Never},
        AccelerationCase{kUnset, "softpipe", C::Never},
        AccelerationCase{kUnset, "Software Rasterizer", C::Never},
        AccelerationCase{kUnset, "swrast", C::Never},
        AccelerationCase{kUnset, "zink (llvmpipe (LLVM 15.0.6, 256 bits))", C::Never},
        AccelerationCase{kUnset, "virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", C::Never},
        AccelerationCase{kUnset, "Google SwiftShader", C::Never},
        // The variable forces either way, whatever renders.
        AccelerationCase{"on", "llvmpipe (LLVM 15.0.6, 256 bits)", C::Always},
        AccelerationCase{"on", kUnset, C::Always},
        AccelerationCase{"off", "NVIDIA GeForce RTX 3060/PCIe/SSE2", C::Never},
        AccelerationCase{"off", kUnset, C::Never},
        // Any other value forces nothing.
        AccelerationCase{"", "llvmpipe (LLVM 15.0.6, 256 bits)", C::Never},
        AccelerationCase{"ON", "NVIDIA GeForce RTX 3060/PCIe/SSE2", C::WebKitDefault},
        AccelerationCase{"1", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", C::WebKitDefault},
        AccelerationCase{"yes", "softpipe", C::Never}));

}  // namespace
}  // namespace tuq::desktop
