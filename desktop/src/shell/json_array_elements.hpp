#pragma once
// The top-level elements of a JSON array text, as byte ranges of it, for
// texts written compactly: "[" then the elements separated by single commas,
// then "]", nothing before or after. Joining the ranges' text with "," and
// putting the brackets back gives the text again, byte for byte; that is all
// the listing's reuse relies on, so nothing else is read into it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tuq::desktop {

struct ElementRange {
  std::uint32_t begin = 0;  // first byte of the element
  std::uint32_t end = 0;    // one past its last byte

  bool operator==(const ElementRange&) const = default;
};

// The elements of `text`, or none when it is not such an array, when it
// holds no element, or when it is 4 GiB or longer. Strings and nested values
// are skipped as JSON reads them; the text is assumed well formed beyond
// that (the command layer writes it), and a malformed one reads as none or
// as ranges that still join back to it.
std::optional<std::vector<ElementRange>> json_array_elements(std::string_view text);

}  // namespace tuq::desktop
