/*
 * Checks sha256 against published digests of an empty, a short and a 56-byte message.
 */
#include "tuq/crypto/digest.hpp"

#include <gtest/gtest.h>

#include "crypto_hex.hpp"

namespace tuq::crypto {
namespace {

using testing::bytes_of;
using testing::to_hex;

TEST(Digest, Sha256PublishedVectors) {
  struct Case {
    std::string_view message;
    std::string_view want;
  };
  // The last message needs a second block: 56 bytes, one padding byte and the 8-byte length make
  // 65, more than the 64 of a block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_hex(sha256(bytes_of(c.message))), c.want) << c.message;
}

}  // namespace
}  // namespace tuq::crypto
