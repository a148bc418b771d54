/*
 * Scans raw JSON text to bound the tree it would become, keeping just a counter and whether the
 * scan is inside a string. Each scan stops once its limit is passed.
 */
#include "tuq/base/json_nesting.hpp"

#include <cstddef>

namespace tuq::json {

bool nests_deeper_than(std::string_view text, int limit) {
  int open = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, `[[[` is refused at the third bracket, while `[[],[]]` passes.
      if (++open > limit) return true;
    } else if ((c == ']' || c == '}') && open > 0) {
      // A stray closer at zero is ignored, as a negative count would let extra levels through
      // later.
      --open;
    }
  }
  return false;
}

bool holds_more_values_than(std::string_view text, std::size_t limit) {
  std::size_t values = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{' || c == ',') {
      // `[1,2,3]` counts 3: one bracket and two commas.
      if (++values > limit) return true;
    }
  }
  return false;
}

}  // namespace tuq::json
