#pragma once
// One nesting rule for the JSON the page sends: the host's messages and the
// dispatcher's argument objects. Nothing the page sends comes near the
// limit, and the JSON library's writer recurses once per level, so a deeper
// text is refused before anything is built from it.

#include <cstddef>
#include <string_view>

namespace tuq::json {

// The deepest nesting of arrays and objects in a command's arguments, the
// argument object itself counting as one.
inline constexpr int kMaxNesting = 64;

// True when `text` has more than `limit` arrays and objects open at once,
// counted outside strings in one pass, without recursion and building
// nothing. A text that is no JSON may count wrong, and the reader refuses it.
bool nests_deeper_than(std::string_view text, int limit);

// True when `text` holds more than `limit` arrays, objects and separators
// between elements (each element but the first of an array or object has
// one), counted outside strings in the same way. That is about the number of
// values the reader would build, each of which costs some tens of bytes
// whatever its size in the text: `[],` is three bytes of text and a hundred
// of tree.
bool holds_more_values_than(std::string_view text, std::size_t limit);

}  // namespace tuq::json
