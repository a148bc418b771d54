/*
 * Carries sync payloads between raw bytes and base64 text through the kdf helpers.
 */
#include "tuq/store/sync_base64.hpp"

#include "tuq/crypto/kdf.hpp"

namespace tuq::store::sync {

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  return crypto::kdf::base64_encode(bytes);
}

Result<std::vector<std::uint8_t>, SyncError> decode_base64(std::string_view text) {
  auto decoded = crypto::kdf::base64_decode(text);
  // Callers pass this on, so one undecodable payload fails the round instead of counting as a
  // refusal.
  if (!decoded) return fail(SyncError::fatal("服务端回了不合法的 base64"));
  return std::move(decoded).value();
}

}  // namespace tuq::store::sync
