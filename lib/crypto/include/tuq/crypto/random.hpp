#pragma once
// The operating system's random source (through libsodium). Keys, nonces,
// codes and identifiers cannot be made without it, so its failure ends the
// process with a message rather than being reported.

#include <cstdint>
#include <span>
#include <string>

namespace tuq::crypto {

// Fills `out` with random bytes.
void random_fill(std::span<std::uint8_t> out);

// A random UUID version 4 in its 36-character lower-case hyphenated form
// (8-4-4-4-12).
std::string new_uuid_v4();

}  // namespace tuq::crypto
