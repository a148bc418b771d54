#pragma once
// Entry payloads at rest and on the wire: the version byte 1 followed by the
// raw DEFLATE of the payload's compact JSON, sealed under the vault key with
// the record context "tuq/record/v1:{uuid}:{kind}" as associated data, so a
// blob moved to another record or kind no longer opens.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"

namespace tuq::entry::record {

// The only payload format version.
inline constexpr std::uint8_t kPayloadVersion = 1;

// Version byte, then raw DEFLATE (level 6) of the compact JSON. The result is
// plaintext and is wiped when it goes away.
Result<WipingBytes, crypto::CryptoError> encode_payload(const EntryPayload& payload);

// Checks in order: empty ("载荷为空"), version byte, inflation of the rest as
// one raw DEFLATE stream, then the JSON reading. Every failure is Payload.
Result<EntryPayload, crypto::CryptoError> decode_payload(std::span<const std::uint8_t> bytes);

// encode_payload, then aead::seal under the vault key with the payload's own
// record context.
Result<std::vector<std::uint8_t>, crypto::CryptoError> seal_payload(const crypto::VaultKey& key,
                                                                    const EntryPayload& payload);

// Opens a blob stored under `uuid` and `kind` (the index columns), decodes
// it and checks that the payload names the same uuid and kind.
Result<EntryPayload, crypto::CryptoError> open_payload(const crypto::VaultKey& key,
                                                       std::span<const std::uint8_t> blob,
                                                       std::string_view uuid, EntryKind kind);

}  // namespace tuq::entry::record
