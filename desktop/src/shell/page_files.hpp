#pragma once
// The page's files, compiled into the program (see cmake/TuqPageFiles.cmake).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tuq::desktop {

struct PageFile {
  const char* path;  // "/index.html"
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file; defined by the generated source linked into the
// program (the real page, a placeholder, or a test page).
std::span<const PageFile> page_files();

// The file served for a request path ("/" is "/index.html"); none for any
// other path.
std::optional<PageFile> find_page_file(std::string_view path);

}  // namespace tuq::desktop
