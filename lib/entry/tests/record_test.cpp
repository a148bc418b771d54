/*
 * Pins down the stored form of an entry: its JSON text, compressed as raw deflate, preceded by one
 * version byte, then sealed under the vault key with a context text built from uuid and kind. The
 * helpers rebuild those layers by hand with zlib, so encoder and decoder can each be checked
 * without relying on the other. A sealed fixture with known JSON ties the format to a second
 * implementation, the codec tests cover the plaintext layers and their errors, and the seal tests
 * cover the envelope. Tests share constants and the sample() payload but no mutable state, so they
 * can run in any order.
 */
#include "tuq/entry/record.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tuq/base/hex.hpp"
#include "tuq/crypto/aead.hpp"

namespace tuq::entry {
namespace {

using crypto::CryptoError;
using crypto::VaultKey;
namespace aead = crypto::aead;

// Unwraps the decode result without checking it, so the text has to be valid hex with an even
// number of digits.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  return hex::decode(text).value();
}

// Fills the 32 key bytes with their own index, 0 to 31. The fixture opens under exactly these
// bytes, so changing the loop breaks both RecordFixture tests.
VaultKey counting_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  // value() is called on an rvalue so the key is moved out of the temporary result.
  return std::move(VaultKey::from_bytes(bytes)).value();
}

// Sealed by an independent implementation under the key 00 01 … 1f.
constexpr std::string_view kFixtureHex =
    "6465666768696a6b6c6d6e6f707172737475767778797a7b7d26a9fb91ecb9923a3a6f05276dbc830de7f2564479ae"
    "52c5e514cbe0414652e35394628d2dd97da94e38a9fe82d301bf3b727c8fa3c1ccf3e0b6d1cce7f3d0b15f60418fda"
    "5723f34f6009e9d6c0b9a8650691d327de2d14f9414018f46c26c4b1257b9d80923df167ba2c11cab6656fa3fc817e"
    "7354e4d154cfb57b11eb630a2324d6206dcf6ef554d44ff9b82514a46d6de6796aad0b92079f511e78da3584e8b7db"
    "7ee274fbad40c63001540eb8db97260f428ae5d1b7ecf32a4d4ae8c31af54b4d09a6a48d20f1d3ae3a76762f67cdf1"
    "f6ee41d532eddd50e7f803bdac26a3f8e35f22fa72c7b2c301fc37c4ee2c54d412de0a5e88726abb3b8f66e2f7bf8f"
    "d8c7845f54480489c704fc749edca7bebba7871312a540951b0898290167e583e207e9e1faa19accaa6ce9e0fd37be"
    "bcdf6d3563fb7ac61d2d9946adfc3891c9da60d4809e625a19";
// Used twice: as the uuid member inside the sealed JSON and as part of the context the blob was
// sealed with. It cannot be edited without sealing the fixture again.
constexpr std::string_view kFixtureUuid = "6f1c2a9e-3b4d-4c8e-9a1f-2d3e4f5a6b7c";

// The JSON text the fixture holds, member for member.
constexpr std::string_view kFixtureJson =
    R"({"uuid":"6f1c2a9e-3b4d-4c8e-9a1f-2d3e4f5a6b7c","kind":"login","title":"工作邮箱 Mail",)"
    R"("category":null,"tags":["mail","工作"],"notes":"第一行\n第二行","fields":{"password":)"
    R"({"secret":"p@ss w0rd"},"totp_secret":"empty","urls":{"text":"https://mail.example.com"},)"
    R"("username":{"text":"alice@example.com"}},"favorite":true,"password_history":[{"field_key":)"
    R"("password","value":"old-pass","changed_at":1765000000000}],"created_at":1764000000000,)"
    R"("updated_at":1765000000000})";

// Negative window_bits make zlib write a bare deflate stream with no header or checksum, which is
// what the codec reads. Passing 15 instead gives the zlib-wrapped form, used below as an input
// that must be refused.
std::vector<std::uint8_t> raw_deflate(std::string_view text, int level, int window_bits = -15) {
  z_stream s{};
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for this input, so a single deflate call with Z_FINISH
  // can complete; the vector is cut to total_out afterwards.
  std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(text.size())));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Takes the body by value, so the caller's stream stays intact and can be reused for other cases.
std::vector<std::uint8_t> versioned(std::vector<std::uint8_t> body, std::uint8_t version = 1) {
  body.insert(body.begin(), version);
  return body;
}

// Undoes raw_deflate without touching the codec under test. The output buffer is fixed at 65536
// bytes, so longer text would not reach Z_STREAM_END and the expectation would fail; use it for
// small payloads only.
std::string inflate_raw(std::span<const std::uint8_t> bytes) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  std::string out(1 << 16, '\0');
  s.next_in = const_cast<Bytef*>(bytes.data());
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Covers the awkward values in one payload: non-ASCII text, a line break, an empty secret, a
// boolean field and a negative timestamp. Several tests compare decoded results with a fresh
// sample(), so it has to return equal payloads for equal arguments.
EntryPayload sample(std::string uuid = "uuid-a", EntryKind kind = EntryKind::Login) {
  EntryPayload p;
  p.uuid = std::move(uuid);
  p.kind = kind;
  p.title = "邮箱";
  p.category = "工作";
  p.tags = {"a", "b"};
  p.notes = "line one\nline two";
  p.set_field(kind, "username", "me@example.com");
  p.set_field(kind, "password", "hunter2");
  p.set_field(kind, "totp_secret", "");
  p.fields.insert_or_assign("flag", FieldValue::boolean(true));
  p.password_history.push_back({"password", "old", 5});
  p.created_at = -1;
  p.updated_at = 1765000000000;
  return p;
}

TEST(RecordFixture, OpensPayloadOfIndependentImplementation) {
  const auto blob = from_hex(kFixtureHex);
  // Guards the literal itself: 708 hex digits make 354 bytes, so a lost or doubled piece shows up
  // here and not as a puzzling decryption failure.
  ASSERT_EQ(blob.size(), 354u);
  const VaultKey key = counting_key();

  auto opened = record::open_payload(key, blob, kFixtureUuid, EntryKind::Login);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  const EntryPayload& p = *opened;
  EXPECT_EQ(p.uuid, kFixtureUuid);
  EXPECT_EQ(p.kind, EntryKind::Login);
  EXPECT_EQ(p.title, "工作邮箱 Mail");
  EXPECT_FALSE(p.category.has_value());
  EXPECT_EQ(p.tags, (std::vector<std::string>{"mail", "工作"}));
  EXPECT_EQ(p.notes, "第一行\n第二行");
  // The whole map is compared, so an extra or missing field fails as well as a wrong value.
  std::map<std::string, FieldValue> fields;
  fields.emplace("password", FieldValue::secret("p@ss w0rd"));
  fields.emplace("totp_secret", FieldValue::empty());
  fields.emplace("urls", FieldValue::text("https://mail.example.com"));
  fields.emplace("username", FieldValue::text("alice@example.com"));
  EXPECT_TRUE(p.fields == fields);
  EXPECT_TRUE(p.favorite);
  ASSERT_EQ(p.password_history.size(), 1u);
  EXPECT_EQ(p.password_history[0], (PasswordHistoryEntry{"password", "old-pass", 1765000000000}));
  EXPECT_EQ(p.created_at, 1764000000000);
  EXPECT_EQ(p.updated_at, 1765000000000);

  // Our writer gives the same JSON text, byte for byte, as the one sealed.
  auto json = p.to_json();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, kFixtureJson);
  // Opens the envelope directly to look at the plaintext: byte 0 is the version, and the rest is
  // the deflate stream.
  auto plain = aead::open(key.bytes(), blob, EntryPayload::aad(kFixtureUuid, EntryKind::Login));
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain->bytes().at(0), 1);
  EXPECT_EQ(inflate_raw(std::span(plain->bytes()).subspan(1)), kFixtureJson);

  // And re-encoding decodes back to the same payload.
  auto encoded = record::encode_payload(p);
  ASSERT_TRUE(encoded.ok());
  // Compares the inflated text, not the compressed bytes, since two deflate writers may pack the
  // same text differently.
  EXPECT_EQ(inflate_raw(std::span(encoded->bytes()).subspan(1)), kFixtureJson);
  auto decoded = record::decode_payload(encoded->bytes());
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(*decoded == p);
}

TEST(RecordFixture, RefusesOtherKindOrUuid) {
  const auto blob = from_hex(kFixtureHex);
  const VaultKey key = counting_key();
  auto bank = record::open_payload(key, blob, kFixtureUuid, EntryKind::Bank);
  ASSERT_FALSE(bank.ok());
  EXPECT_EQ(bank.error(), CryptoError::decrypt_failed());
  // Same uuid in upper case: the context is matched as text, so even a difference in letter case
  // makes decryption fail.
  auto upper =
      record::open_payload(key, blob, "6F1C2A9E-3B4D-4C8E-9A1F-2D3E4F5A6B7C", EntryKind::Login);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error(), CryptoError::decrypt_failed());
  // Differs from the fixture's uuid only in the last digit, d for c.
  auto other =
      record::open_payload(key, blob, "6f1c2a9e-3b4d-4c8e-9a1f-2d3e4f5a6b7d", EntryKind::Login);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().display(), "解密失败：密钥不对或数据已被篡改");
}

TEST(RecordCodec, RoundTripsAndStartsWithVersionOne) {
  EntryPayload minimal;
  minimal.uuid = "u";
  minimal.kind = EntryKind::Other;
  // Large enough that the inflate buffer has to grow several times.
  EntryPayload large = sample();
  // Adds about 246 KB of notes. The product stays below 160 million, well inside int.
  for (int i = 0; i < 20000; ++i)
    large.notes += std::to_string(i * 7919) + "行\n";
  for (const EntryPayload& p : {sample(), minimal, large}) {
    auto encoded = record::encode_payload(p);
    ASSERT_TRUE(encoded.ok()) << encoded.error().display();
    ASSERT_GE(encoded->bytes().size(), 2u);
    EXPECT_EQ(encoded->bytes()[0], 1);
    auto decoded = record::decode_payload(encoded->bytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_TRUE(*decoded == p);
  }
}

TEST(RecordCodec, WritesRawDeflateAtLevelSix) {
  const EntryPayload p = sample();
  auto encoded = record::encode_payload(p);
  ASSERT_TRUE(encoded.ok());
  const std::string json = *p.to_json();
  // Skips the version byte and compares compressed bytes exactly. zlib gives the same output for
  // the same input and settings, so this pins the level, window size, memory level and strategy
  // together.
  EXPECT_EQ(std::vector<std::uint8_t>(encoded->bytes().begin() + 1, encoded->bytes().end()),
            raw_deflate(json, 6));
}

TEST(RecordCodec, ReadsAnyRawStream) {
  const std::string json = *sample().to_json();
  // Level 0 stores the text uncompressed, 1 is the fastest and 9 the densest. The reader must
  // accept streams from writers with other settings than ours.
  for (int level : {0, 1, 9}) {
    auto decoded = record::decode_payload(versioned(raw_deflate(json, level)));
    ASSERT_TRUE(decoded.ok()) << level << ": " << decoded.error().display();
    EXPECT_TRUE(*decoded == sample());
  }
}

// Each thread reuses one inflate stream: a payload that takes several calls
// (a large entry), a failed one and a truncated one must leave nothing that
// changes how the next payload reads, on this thread or another.
TEST(RecordCodec, StreamReuseLeavesNoTrace) {
  EntryPayload big = sample();
  std::string notes;
  // The remainders do not repeat over this range, which keeps the lines distinct and the
  // compressed stream from collapsing to almost nothing.
  for (int i = 0; notes.size() < 300'000; ++i)
    notes += "line " + std::to_string(i * 7919 % 100'003) + " of the notes\n";
  big.notes = notes;
  const std::string big_json = *big.to_json();
  const std::string small_json = *sample().to_json();
  auto truncated = raw_deflate(small_json, 6);
  truncated.resize(truncated.size() / 2);
  // The order matters: the bad inputs at 2 and 4 are each followed by a valid one, and big and
  // small payloads alternate around them, so leftover state would show in the next result.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      versioned(raw_deflate(big_json, 6)),
      versioned(raw_deflate(small_json, 6)),
      {1, 0xff, 0xff, 0xff, 0xff},
      versioned(raw_deflate(small_json, 1)),
      versioned(truncated),
      versioned(raw_deflate(big_json, 9)),
      versioned(raw_deflate(small_json, 0)),
  };
  auto run_all = [&] {
    // The second round also makes the first big payload follow the small one at the end of the
    // list.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto r = record::decode_payload(inputs[i]);
        // Indexes 2 and 4 are the invalid and the truncated stream; 0 and 5 hold the big payload.
        // Keep these numbers in step with the inputs list.
        if (i == 2 || i == 4) {
          ASSERT_FALSE(r.ok()) << i;
          EXPECT_EQ(r.error().message().rfind("解压失败：", 0), 0u) << r.error().message();
        } else {
          ASSERT_TRUE(r.ok()) << i << ": " << r.error().display();
          EXPECT_TRUE(*r == (i == 0 || i == 5 ? big : sample())) << i;
        }
      }
    }
  };
  run_all();
  // The lambda captures locals by reference, so the thread has to be joined before the test
  // returns.
  std::thread other(run_all);
  other.join();
}

TEST(RecordCodec, WritesNothingForTextThatIsNotUtf8) {
  EntryPayload p = sample();
  // Neither 0xff nor 0xfe can occur in UTF-8. Encoding has to fail as a whole instead of replacing
  // the bytes and storing altered notes.
  p.notes = "\xff\xfe";
  auto encoded = record::encode_payload(p);
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().message().rfind("序列化失败：", 0), 0u) << encoded.error().message();
}

// The writer's own text names the offending byte and its index inside the
// value: a piece of a password on the screen.
TEST(RecordCodec, SerialisationErrorQuotesNoByteOfTheValue) {
  EntryPayload p = sample();
  // The hex escape ends at w, which is not a hex digit, so this is the single byte 0xe9 between
  // two ASCII parts.
  p.set_field(EntryKind::Login, "password", "pass\xe9word");
  auto encoded = record::encode_payload(p);
  ASSERT_FALSE(encoded.ok());
  // Compares the whole message, not a prefix, so added detail such as a byte value or position
  // would fail the test.
  EXPECT_EQ(encoded.error().message(), "序列化失败：含有不是 UTF-8 的字节");
}

// Anyone holding the vault key can seal any plaintext; an unknown member is
// ignored at whatever depth, and opening must not exhaust the stack.
TEST(RecordCodec, DeeplyNestedUnknownMemberIsIgnored) {
  constexpr std::size_t kDepth = 200000;
  std::string json = *sample().to_json();
  // Drops the closing brace so another member can be appended; the brace is put back after the
  // brackets. A reader that recursed once per bracket would need 200000 nested calls here.
  json.pop_back();
  json += R"(,"future":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  auto decoded = record::decode_payload(versioned(raw_deflate(json, 6)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_TRUE(*decoded == sample());
}

// Cases follow the order of the checks: empty input, version byte, inflate, then JSON. For example
// {0} has no stream behind it, yet reports the version, because that is checked before inflating.
// In {1, 0xff, …} the low three bits of 0xff announce a final block of the reserved type 3, which
// inflate rejects.
TEST(RecordCodec, DecodeErrorsInOrder) {
  const std::string json = *sample().to_json();
  auto deflated = raw_deflate(json, 6);
  auto truncated = deflated;
  truncated.resize(truncated.size() / 2);
  auto trailing = deflated;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::string prefix;  // of the message; whole message when `exact`
    bool exact;
  };
  const Case cases[] = {
      {"empty", {}, "载荷为空", true},
      {"version 2", versioned(deflated, 2), "未知的载荷版本 2（这个客户端只认识 1）", true},
      {"version 0", {0}, "未知的载荷版本 0（这个客户端只认识 1）", true},
      {"version only", {1}, "解压失败：", false},
      {"not deflate", {1, 0xff, 0xff, 0xff, 0xff}, "解压失败：", false},
      {"zlib wrapped", versioned(raw_deflate(json, 6, 15)), "解压失败：", false},
      {"truncated", versioned(truncated), "解压失败：", false},
      {"trailing bytes", versioned(trailing), "解压失败：", false},
      {"not json", versioned(raw_deflate("not json", 6)), "解析失败：", false},
      {"json then junk", versioned(raw_deflate(R"({"uuid":"u","kind":"note"} x)", 6)), "解析失败：",
       false},
      {"no uuid", versioned(raw_deflate(R"({"kind":"note"})", 6)), "解析失败：missing field `uuid`",
       true},
      {"bad kind", versioned(raw_deflate(R"({"uuid":"u","kind":"Note"})", 6)),
       "解析失败：unknown variant `Note`", false},
  };
  for (const Case& c : cases) {
    auto r = record::decode_payload(c.input);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Payload) << c.name;
    if (c.exact) {
      EXPECT_EQ(r.error().message(), c.prefix) << c.name;
    } else {
      // rfind with position 0 can only match at the start, so a result of 0 means the message
      // begins with the prefix. The remainder is left open because its wording is not pinned here.
      EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u)
          << c.name << ": " << r.error().message();
    }
  }
  auto empty = record::decode_payload({});
  EXPECT_EQ(empty.error().display(), "条目载荷无法解析：载荷为空");
  // Only white space may follow the object.
  EXPECT_TRUE(
      record::decode_payload(versioned(raw_deflate(" {\"uuid\":\"u\",\"kind\":\"note\"}\n ", 6)))
          .ok());
}

// Seals the same payload twice and opens both copies, then changes one input at a time: uuid,
// kind, key, one bit of the blob, and its length.
TEST(RecordSeal, OpensOnlyUnderItsOwnRecord) {
  const VaultKey key = VaultKey::generate();
  const EntryPayload p = sample("uuid-a", EntryKind::Login);
  auto a = record::seal_payload(key, p);
  auto b = record::seal_payload(key, p);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);  // fresh nonce
  for (const auto* blob : {&*a, &*b}) {
    auto opened = record::open_payload(key, *blob, "uuid-a", EntryKind::Login);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_TRUE(*opened == p);
  }

  const VaultKey other_key = VaultKey::generate();
  struct Case {
    const char* name;
    const VaultKey* key;
    std::string uuid;
    EntryKind kind;
  };
  const Case refused[] = {
      {"other uuid", &key, "uuid-b", EntryKind::Login},
      {"other kind", &key, "uuid-a", EntryKind::Bank},
      {"other key", &other_key, "uuid-a", EntryKind::Login},
  };
  for (const Case& c : refused) {
    auto r = record::open_payload(*c.key, *a, c.uuid, c.kind);
    ASSERT_FALSE(r.ok()) << c.name;
    // The three mismatches give the same text, so the message does not tell which of them was
    // wrong.
    EXPECT_EQ(r.error().display(), "解密失败：密钥不对或数据已被篡改") << c.name;
  }
  auto flipped = *a;
  flipped[30] ^= 1;
  EXPECT_EQ(record::open_payload(key, flipped, "uuid-a", EntryKind::Login).error(),
            CryptoError::decrypt_failed());
  // A blob cut to 39 bytes reports its length, not a failed decryption, so callers can tell the
  // two apart.
  const std::vector<std::uint8_t> short_blob(a->begin(), a->begin() + 39);
  EXPECT_EQ(record::open_payload(key, short_blob, "uuid-a", EntryKind::Login).error(),
            CryptoError::ciphertext_too_short());
}

// The payload inside says uuid-b and Bank. Each envelope is opened with the context it was sealed
// under, so decryption succeeds and only the later comparison with the JSON can refuse it.
TEST(RecordSeal, ChecksPayloadAgainstIndexColumns) {
  const VaultKey key = VaultKey::generate();
  auto encoded = record::encode_payload(sample("uuid-b", EntryKind::Bank));
  ASSERT_TRUE(encoded.ok());
  // Only a holder of the vault key can make these: an envelope whose context
  // disagrees with the JSON inside.
  auto wrong_uuid =
      aead::seal(key.bytes(), encoded->bytes(), EntryPayload::aad("uuid-a", EntryKind::Bank));
  auto wrong_kind =
      aead::seal(key.bytes(), encoded->bytes(), EntryPayload::aad("uuid-b", EntryKind::Login));
  auto both =
      aead::seal(key.bytes(), encoded->bytes(), EntryPayload::aad("uuid-a", EntryKind::Login));
  ASSERT_TRUE(wrong_uuid.ok() && wrong_kind.ok() && both.ok());
  EXPECT_EQ(record::open_payload(key, *wrong_uuid, "uuid-a", EntryKind::Bank).error().message(),
            "载荷里的 uuid 与索引列不一致");
  EXPECT_EQ(record::open_payload(key, *wrong_kind, "uuid-b", EntryKind::Login).error().message(),
            "载荷里的类型与索引列不一致");
  // uuid is checked first.
  EXPECT_EQ(record::open_payload(key, *both, "uuid-a", EntryKind::Login).error().message(),
            "载荷里的 uuid 与索引列不一致");

  // A sealed blob that does not decode reports the codec's error.
  const std::vector<std::uint8_t> bad_version = {7, 1, 2};
  auto sealed = aead::seal(key.bytes(), bad_version, EntryPayload::aad("u", EntryKind::Note));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(record::open_payload(key, *sealed, "u", EntryKind::Note).error().message(),
            "未知的载荷版本 7（这个客户端只认识 1）");
}

TEST(RecordSeal, ContextText) {
  // The uuid goes into the context with its letter case kept, while the kind appears as a
  // lower-case name. Records already sealed depend on this exact text, so changing it would make
  // them fail to open.
  EXPECT_EQ(EntryPayload::aad("AbC-1", EntryKind::Cdkey), "tuq/record/v1:AbC-1:cdkey");
  EXPECT_EQ(sample("x", EntryKind::Wifi).own_aad(), "tuq/record/v1:x:wifi");
}

}  // namespace
}  // namespace tuq::entry
