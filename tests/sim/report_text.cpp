/*
 * Cuts long text at a character boundary: with max_bytes 4, two three-byte characters become the
 * first one plus the ellipsis, which comes on top of the limit.
 */
#include "report_text.hpp"

#include "tuq/base/text.hpp"

namespace tuq::sim {

std::string clipped(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at;
    (void)text::decode_at(text, next);
    if (next > max_bytes) break;
    end = at = next;
  }
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace tuq::sim
