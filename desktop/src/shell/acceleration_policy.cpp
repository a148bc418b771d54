/*
 * Settles the compositing choice cheapest step first: a forcing variable ends it, otherwise the
 * probed renderer name is searched for known software rasterisers.
 */
#include "shell/acceleration_policy.hpp"

#include <string>

#include "tuq/base/text.hpp"

namespace tuq::desktop {

std::optional<AccelerationChoice> forced_acceleration(std::optional<std::string_view> variable) {
  if (!variable) return std::nullopt;
  // The match is exact and case-sensitive: "ON" or "1" forces nothing, so the probe still runs.
  if (*variable == "on") return AccelerationChoice::Always;
  if (*variable == "off") return AccelerationChoice::Never;
  return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
  // Mesa's CPU rasterisers, also when another driver only forwards to one
  // (zink on lavapipe, virgl on a host's llvmpipe), and Google's SwiftShader.
  static constexpr std::string_view kSoftware[] = {"llvmpipe", "softpipe", "swrast",
                                                   "software rasterizer", "swiftshader"};
  // The names below are lower case, so "Zink (LLVMPIPE)" matches only once lowered.
  const std::string lowered = text::ascii_lower(renderer);
  for (std::string_view name : kSoftware) {
    if (lowered.find(name) != std::string::npos) return true;
  }
  return false;
}

AccelerationChoice choose_acceleration(
    std::optional<std::string_view> variable,
    const std::function<std::optional<std::string>()>& probe_renderer) {
  if (auto forced = forced_acceleration(variable)) return *forced;
  const std::optional<std::string> renderer = probe_renderer();
  // A failed probe must not count as software: without a name, WebKit keeps the decision.
  if (renderer && is_software_renderer(*renderer)) return AccelerationChoice::Never;
  return AccelerationChoice::WebKitDefault;
}

}  // namespace tuq::desktop
