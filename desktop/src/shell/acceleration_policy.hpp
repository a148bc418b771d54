#pragma once
// Whether the web view composites its layers with OpenGL. Accelerated
// compositing pays off on a GPU; with a software GL (Mesa's llvmpipe and its
// kin, on virtual machines, remote desktops and machines without a driver)
// each blink of a caret repaints the whole window through the CPU
// rasteriser, which costs half a core with the editor open. So compositing
// is turned off when the renderer is a software one, and left as WebKit
// chooses otherwise.
//
// TUQ_ACCELERATED_COMPOSITING=on or =off forces either way; any other value
// is ignored.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tuq::desktop {

inline constexpr std::string_view kAccelerationVariable = "TUQ_ACCELERATED_COMPOSITING";

enum class AccelerationChoice {
  WebKitDefault,  // the renderer is a hardware one, or unknown: WebKit decides
  Always,         // forced on
  Never,          // forced off, or a software renderer
};

// The forced choice of the variable's value, if it forces one.
std::optional<AccelerationChoice> forced_acceleration(std::optional<std::string_view> variable);

// True for the GL_RENDERER text of a renderer that rasterises on the CPU.
bool is_software_renderer(std::string_view renderer);

// The choice for the variable's value and, when it forces nothing, the GL
// renderer the probe names (nullopt: no GL context could be made to ask
// it). The probe runs only when the variable forces nothing: it costs a GL
// context.
AccelerationChoice choose_acceleration(
    std::optional<std::string_view> variable,
    const std::function<std::optional<std::string>()>& probe_renderer);

}  // namespace tuq::desktop
