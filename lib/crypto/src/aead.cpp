/*
 * Seals and opens byte strings with libsodium's XChaCha20-Poly1305. A sealed blob is the nonce
 * followed by the ciphertext and its tag, so opening needs nothing beyond the blob, the key and
 * the associated data. That data is authenticated but not stored in the blob: the opener must
 * supply the very bytes the sealer used. The text and context variants all end in one sealing and
 * one opening routine. Nonces and generated passwords both draw on random_fill().
 */
#include "tuq/crypto/aead.hpp"

#include <sodium.h>

#include <algorithm>

#include "tuq/crypto/detail/primitives.hpp"
#include "tuq/crypto/random.hpp"

namespace tuq::crypto::aead {
namespace {

// Each call works on its own copy of the key and zeroes it on the way out.
class KeyCopy {
 public:
  explicit KeyCopy(Key key) { std::copy(key.begin(), key.end(), bytes_.begin()); }
  // Not copyable, so there is a single buffer to wipe per call.
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  ~KeyCopy() { sodium_memzero(bytes_.data(), bytes_.size()); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, 32> bytes_;
};

}  // namespace

Result<std::vector<std::uint8_t>, CryptoError> seal(Key key, Bytes plaintext, Bytes aad) {
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return fail(CryptoError::decrypt_failed());
  }
  detail::ensure_sodium();
  const KeyCopy k(key);
  // Nonce, ciphertext and tag share one buffer: a 32-byte vault key becomes 24 + 32 + 16 = 72
  // bytes.
  std::vector<std::uint8_t> blob(kOverheadBytes + plaintext.size());
  // A fresh nonce for each seal; repeating one under the same key would break the cipher. It also
  // makes two seals of the same plaintext differ.
  random_fill(std::span(blob).first(kNonceBytes));
  unsigned long long written = 0;
  // Writes right behind the nonce and appends the tag. The nullptr is the secret nonce, which this
  // construction does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonceBytes, &written,
                                                 plaintext.data(), plaintext.size(), aad.data(),
                                                 aad.size(), nullptr, blob.data(), k.data()) != 0) {
    return fail(CryptoError::decrypt_failed());
  }
  return blob;
}

Result<std::vector<std::uint8_t>, CryptoError> seal(Key key, Bytes plaintext,
                                                    std::string_view aad) {
  return seal(key, plaintext, detail::as_bytes(aad));
}

Result<std::vector<std::uint8_t>, CryptoError> seal_with_context(Key key, Bytes plaintext,
                                                                 Bytes aad) {
  return seal(key, plaintext, aad);
}

Result<WipingBytes, CryptoError> open_with_context(Key key, Bytes blob, Bytes aad) {
  // Must precede the resize below, where a shorter blob would make the unsigned subtraction wrap.
  // A blob of exactly the overhead passes and can open to an empty plaintext.
  if (blob.size() < kOverheadBytes) return fail(CryptoError::ciphertext_too_short());
  detail::ensure_sodium();
  const KeyCopy k(key);
  WipingBytes plain;
  plain.bytes().resize(blob.size() - kOverheadBytes);
  unsigned long long written = 0;
  // A wrong key, different associated data and an altered blob all fail the same tag check, so
  // they give the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.bytes().data(), &written, nullptr, blob.data() + kNonceBytes,
          blob.size() - kNonceBytes, aad.data(), aad.size(), blob.data(), k.data()) != 0) {
    return fail(CryptoError::decrypt_failed());
  }
  return plain;
}

Result<WipingBytes, CryptoError> open_with_context(Key key, Bytes blob, std::string_view aad) {
  return open_with_context(key, blob, detail::as_bytes(aad));
}

Result<WipingBytes, CryptoError> open(Key key, Bytes blob, Bytes aad) {
  return open_with_context(key, blob, aad);
}

Result<WipingBytes, CryptoError> open(Key key, Bytes blob, std::string_view aad) {
  return open_with_context(key, blob, detail::as_bytes(aad));
}

std::array<std::uint8_t, kNonceBytes> random_nonce() {
  std::array<std::uint8_t, kNonceBytes> nonce;
  random_fill(nonce);
  return nonce;
}

std::string generate_password(std::uint64_t length) {
  // Out-of-range lengths are clamped, not refused: 3 gives 8, 500 gives 128. The upper bound is
  // what the 96 bytes below can supply.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 8, 128));
  // 96 random bytes are exactly 128 URL-safe symbols, each uniform over 64.
  std::array<std::uint8_t, 96> raw;
  random_fill(raw);
  // 128 symbols and the terminator that libsodium writes.
  std::array<char, 129> encoded;
  sodium_bin2base64(encoded.data(), encoded.size(), raw.data(), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(encoded.data(), n);
  sodium_memzero(raw.data(), raw.size());
  sodium_memzero(encoded.data(), encoded.size());
  return out;
}

}  // namespace tuq::crypto::aead
