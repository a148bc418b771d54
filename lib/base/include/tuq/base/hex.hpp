#pragma once
// Hexadecimal: content hashes, identifiers, file-name suffixes and test
// vectors (lower case) and percent-encoding (upper case) all read and write
// it through here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuq::hex {

enum class Letters { lower, upper };

// Appends the two digits of `byte`, high digit first.
void append(std::string& out, std::uint8_t byte, Letters letters = Letters::lower);

// Two lower-case digits per byte, in order.
std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of an even number of hex digits (either case); none for an odd
// length or any other character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tuq::hex
