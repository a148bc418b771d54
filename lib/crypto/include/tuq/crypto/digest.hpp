#pragma once
// SHA-256 of bytes that are not secret, such as the content hash the store
// keeps beside each sealed payload. The key hierarchy derives its salts
// inside its own modules.

#include <array>
#include <cstdint>
#include <span>

namespace tuq::crypto {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(std::span<const std::uint8_t> bytes);

}  // namespace tuq::crypto
