/*
 * Looks a request path up by exact match among the embedded files, an empty one meaning the index.
 */
#include "shell/page_files.hpp"

namespace tuq::desktop {

std::optional<PageFile> find_page_file(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const PageFile& file : page_files()) {
    if (path == file.path) return file;
  }
  return std::nullopt;
}

}  // namespace tuq::desktop
