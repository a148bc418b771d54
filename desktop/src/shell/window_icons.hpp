#pragma once
// The window's icons, rendered from the product mark ui/logo.svg at build
// time (see cmake/TuqWindowIcons.cmake) and compiled into the program.

#include <cstddef>
#include <span>

namespace tuq::desktop {

struct WindowIcon {
  const char* name;  // "icons/32x32.png"
  const unsigned char* png;
  std::size_t size;
};

// Every size, smallest first; defined by the generated source.
std::span<const WindowIcon> window_icons();

}  // namespace tuq::desktop
