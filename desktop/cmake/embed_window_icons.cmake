# Script mode: writes OUT, a C++ source holding every PNG of FILES (named
# WxH.png or WxH@2x.png) as a byte array with its name.
include(${CMAKE_CURRENT_LIST_DIR}/c_byte_array.cmake)
set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  c_byte_array(${file} bytes size)
  string(APPEND arrays "const unsigned char kIcon${index}[] = {\n${bytes}0};\n")
  string(APPEND rows "      {\"icons/${name}\", kIcon${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from the product mark; do not edit.
#include <span>

#include \"shell/window_icons.hpp\"

namespace tuq::desktop {
namespace {
${arrays}}  // namespace

std::span<const WindowIcon> window_icons() {
  static const WindowIcon icons[] = {
${rows}      {nullptr, nullptr, 0},
  };
  return std::span<const WindowIcon>(icons, ${index});
}

}  // namespace tuq::desktop
")
file(WRITE ${OUT} "${source}")
