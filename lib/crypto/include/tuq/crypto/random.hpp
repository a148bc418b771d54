#pragma once
// The operating system's random source (through libsodium). Keys, nonces,
// codes and identifiers cannot be made without it, so its failure ends the
// process with a message rather than being reported.

#include <cstdint>
#include <span>

namespace tuq::crypto {

// Fills `out` with random bytes.
void random_fill(std::span<std::uint8_t> out);

}  // namespace tuq::crypto
