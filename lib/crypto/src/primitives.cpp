/*
 * Puts libsodium, OpenSSL and the Argon2 library behind small functions over byte spans. A failure
 * of the random source or of HKDF ends the process with a message, so those callers have no error
 * to handle; Argon2id returns its error instead. HKDF is offered as two steps, extract and then
 * expand, so one extracted key can yield several outputs under different labels. Hash states are
 * cleared before returning.
 */
#include "tuq/crypto/detail/primitives.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdlib>

#include "tuq/base/diag.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::crypto {
namespace {

[[noreturn]] void fatal(const char* what) {
  diag::line(std::string("[tuq] ") + what);
  std::abort();
}

// libsodium calls this instead of returning when it cannot go on; in our use
// that means the operating system's random source failed.
void on_sodium_misuse() {
  fatal("系统随机数源不可用，程序终止");
}

EVP_KDF* hkdf_method() {
  // Fetched once, on first use, and kept for the life of the process; initialisation of a local
  // static is thread-safe.
  static EVP_KDF* const method = [] {
    EVP_KDF* m = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!m) fatal("OpenSSL 没有 HKDF，程序终止");
    return m;
  }();
  return method;
}

// Serves both HKDF steps: extract passes the input key and no info, expand passes the extracted
// key and a label. No salt is given in either mode.
void run_hkdf(int mode, std::span<const std::uint8_t> key, std::string_view info,
              std::span<std::uint8_t> out) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf_method());
  if (!ctx) fatal("HKDF-SHA256 计算失败，程序终止");
  char digest[] = "SHA256";
  // Room for digest, mode, key, optional info and the end marker. The entries hold pointers, so
  // what they point to must live until EVP_KDF_derive returns.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  // Length 0 lets OpenSSL measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  // Freed before the result is tested, so both outcomes release it.
  EVP_KDF_CTX_free(ctx);  // clears its copy of the key
  if (rc <= 0) fatal("HKDF-SHA256 计算失败，程序终止");
}

}  // namespace

namespace detail {

void ensure_sodium() {
  static const bool ready = [] {
    // The handler goes in before sodium_init(), so a misuse call during start-up already prints
    // our message. Later calls skip the whole block.
    sodium_set_misuse_handler(on_sodium_misuse);
    if (sodium_init() < 0) fatal("系统随机数源不可用，程序终止");
    return true;
  }();
  (void)ready;
}

Result<void, std::string> argon2id(const KdfParams& params, std::span<const std::uint8_t> password,
                                   std::span<const std::uint8_t> salt,
                                   std::span<std::uint8_t> out) {
  // The library wants passes before memory, the reverse of the order in KdfParams. The size of
  // `out` sets the output length and is itself an input to Argon2, so another size gives unrelated
  // bytes, not a prefix.
  const int rc =
      argon2id_hash_raw(params.passes, params.memory_kib, params.lanes, password.data(),
                        password.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) {
    wipe_bytes(out.data(), out.size());
    return fail(std::string(argon2_error_message(rc)));
  }
  return {};
}

Key32 hkdf_extract(std::span<const std::uint8_t> ikm) {
  Key32 prk;
  run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, {}, prk);
  return prk;
}

void hkdf_expand(std::span<const std::uint8_t, 32> prk, std::string_view info,
                 std::span<std::uint8_t> out) {
  run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, info, out);
}

// Hashes `a` then `b` as one joined string with no separator: "ab" + "c" equals "a" + "bc". A
// constant label in `a` keeps the boundary fixed.
Key32 sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, a.data(), a.size());
  crypto_hash_sha256_update(&st, b.data(), b.size());
  Key32 out;
  crypto_hash_sha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

Key32 hmac_sha256(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> a,
                  std::span<const std::uint8_t> b) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, a.data(), a.size());
  crypto_auth_hmacsha256_update(&st, b.data(), b.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

}  // namespace detail
}  // namespace tuq::crypto
