/*
 * Checks minisign signatures with libsodium's Ed25519 functions. A public key arrives as base64 of
 * the whole key file; decode_public_key unwraps it and parse_public_key takes out key ID and key.
 * verify then matches a four-line signature file against that key and the content, and returns the
 * trusted comment only after the signature over it holds. Failures map to fixed messages, and the
 * untrusted comment is tested only for its prefix.
 */
#include "tuq/desktop/update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "tuq/crypto/kdf.hpp"

namespace tuq::desktop::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

constexpr std::string_view kBadKey = "更新公钥无效：不是 minisign 公钥";
constexpr std::string_view kBadSignature = "更新包的签名文件不完整或格式不对";
constexpr std::string_view kOtherKey = "更新包不是用配置的公钥签名的（密钥 ID 不符）";
constexpr std::string_view kContentMismatch =
    "更新包的签名校验失败：文件与签名对不上，可能被改动过";
constexpr std::string_view kCommentMismatch = "更新包签名里的可信注释校验失败，签名可能被改动过";

UpdateError error(std::string_view text) {
  return UpdateError(std::string(text));
}

// Lines without their "\n" or "\r\n" ending; a final line may lack one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Text ending in a newline yields no extra empty line, but an empty line in the middle is kept
  // and counts towards the line totals checked below.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Drops the decoder's reason, since callers answer with their own fixed message.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  auto decoded = crypto::kdf::base64_decode(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

void sodium_ready() {
  // Idempotent and thread-safe; the program's other users call it too.
  if (sodium_init() < 0) std::abort();
}

}  // namespace

UpdateResult<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[1];
  } else {
    return fail(error(kBadKey));
  }
  // The 42 bytes are the two letters "Ed", 8 of key ID and 32 of key, so the key starts at offset
  // 10.
  const auto raw = base64(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail(error(kBadKey));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

UpdateResult<PublicKey> decode_public_key(std::string_view base64_of_file) {
  const auto file = base64(base64_of_file);
  if (!file) return fail(error(kBadKey));
  return parse_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

UpdateResult<std::string> verify(const PublicKey& key, std::string_view signature_file_text,
                                 std::span<const std::uint8_t> content) {
  // libsodium has to be initialised before the first call into it.
  sodium_ready();
  const auto lines = lines_of(signature_file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(error(kBadSignature));
  }
  const auto sig = base64(lines[1]);
  const auto global = base64(lines[3]);
  // The 74 bytes are two algorithm letters, 8 of key ID and a 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail(error(kBadSignature));
  }
  // "ED" signs a BLAKE2b hash of the content, "Ed" the content itself; the rest of the check is
  // the same for both.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail(error(kBadSignature));
  // Compared before any signature is checked so that a wrong key gets its own message; the ID is
  // only a label and proves nothing.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return fail(error(kOtherKey));
  }
  const std::uint8_t* signature = sig->data() + 10;

  bool content_ok = false;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), content.data(), content.size(), nullptr, 0);
    content_ok =
        crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    content_ok =
        crypto_sign_verify_detached(signature, content.data(), content.size(), key.key.data()) == 0;
  }
  if (!content_ok) return fail(error(kContentMismatch));

  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The second signature covers the 64 signature bytes followed by the comment without its prefix.
  // Binding the two keeps a comment from being moved to another signature.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail(error(kCommentMismatch));
  }
  return std::string(comment);
}

}  // namespace tuq::desktop::update::minisign
