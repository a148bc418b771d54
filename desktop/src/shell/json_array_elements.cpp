#include "shell/json_array_elements.hpp"

#include <cstring>
#include <limits>

namespace tuq::desktop {

std::optional<std::vector<ElementRange>> json_array_elements(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 3 || n >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (text.front() != '[' || text.back() != ']') return std::nullopt;
  const char* const data = text.data();
  std::vector<ElementRange> out;
  std::size_t begin = 1;
  std::size_t depth = 0;
  // The last byte is the closing bracket: the scan stops before it, and
  // only a nesting that closes there is a whole array.
  const std::size_t last = n - 1;
  for (std::size_t i = 1; i < last; ++i) {
    const char c = data[i];
    if (c == '"') {
      // To the quote that ends the string: past every escaped character.
      for (++i; i < last; ++i) {
        const void* stop = std::memchr(data + i, '"', last - i);
        if (stop == nullptr) return std::nullopt;
        const std::size_t quote = static_cast<const char*>(stop) - data;
        std::size_t slashes = 0;
        while (quote - slashes > i && data[quote - slashes - 1] == '\\')
          ++slashes;
        i = quote;
        if (slashes % 2 == 0) break;
      }
      if (i >= last) return std::nullopt;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == ',' && depth == 0) {
      if (i == begin) return std::nullopt;
      out.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i)});
      begin = i + 1;
    }
  }
  if (depth != 0 || begin >= last) return std::nullopt;
  out.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(last)});
  return out;
}

}  // namespace tuq::desktop
