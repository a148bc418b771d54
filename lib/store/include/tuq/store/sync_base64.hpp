#pragma once
// Standard base64 with "=" padding for payloads on the sync wire.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/store/sync_error.hpp"

namespace tuq::store::sync {

// Encodes bytes in the standard alphabet, padded to a multiple of four.
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

// Decodes canonically padded standard base64 (white space around it is
// ignored, none inside; no stray bits in the last character); anything else
// is SyncError::Fatal "服务端回了不合法的 base64".
Result<std::vector<std::uint8_t>, SyncError> decode_base64(std::string_view text);

}  // namespace tuq::store::sync
