# Script mode: writes OUT, a C++ source holding every file of FILES as a byte
# array with its URL path and Content-Type.
include(${CMAKE_CURRENT_LIST_DIR}/c_byte_array.cmake)
set(mime_html "text/html; charset=utf-8")
set(mime_js "text/javascript; charset=utf-8")
set(mime_css "text/css; charset=utf-8")
set(mime_svg "image/svg+xml")
set(mime_png "image/png")
set(mime_ico "image/x-icon")
set(mime_json "application/json")
set(mime_woff2 "font/woff2")

set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  string(TOLOWER "${ext}" ext)
  c_byte_array(${file} bytes size)
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n${bytes}0};\n")
  string(APPEND rows "      {\"/${name}\", \"${mime_${ext}}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from the page files; do not edit.
#include <span>

#include \"shell/page_files.hpp\"

namespace tuq::desktop {
namespace {
${arrays}}  // namespace

std::span<const PageFile> page_files() {
  static const PageFile files[] = {
${rows}      {nullptr, nullptr, nullptr, 0},
  };
  return std::span<const PageFile>(files, ${index});
}

}  // namespace tuq::desktop
")
file(WRITE ${OUT} "${source}")
