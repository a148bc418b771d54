#pragma once
// Lower-case hexadecimal: content hashes, identifiers, file-name suffixes
// and test vectors all read and write it through here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuq::hex {

// Two lower-case digits per byte, in order.
std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of an even number of hex digits (either case); none for an odd
// length or any other character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tuq::hex
