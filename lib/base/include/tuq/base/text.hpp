#pragma once
// The one place that trims, tests for blankness and lower-cases text.
// "White space" is the Unicode White_Space property (25 code points,
// U+3000 and U+00A0 included, U+200B and U+FEFF not). Lower-casing is ICU's
// full default mapping under the root locale, never the process locale.
// All texts are UTF-8; ill-formed bytes are kept as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tuq::text {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes white space at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Empty after trimming.
bool is_blank(std::string_view s);

// Full Unicode default lower-casing (one character may become several; a
// capital sigma ending a word becomes final sigma).
std::string to_lower(std::string_view s);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

// Number of Unicode scalar values (an ill-formed byte counts as one).
std::size_t scalar_count(std::string_view s);

// Decodes the scalar at `pos`; returns it and advances `pos`. An ill-formed
// byte decodes as U+FFFD and advances by one.
char32_t decode_at(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Strict decimal i64: an optional sign then ASCII digits only, within range.
std::optional<std::int64_t> parse_i64(std::string_view s);

}  // namespace tuq::text
