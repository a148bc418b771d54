#include "tuq/entry/record.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tuq/crypto/aead.hpp"

namespace tuq::entry::record {

namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemLevel = 8;
constexpr std::size_t kHeader = 16;  // keeps the returned block max-aligned

// zlib's window and buffers hold plaintext; this allocator zeroes each block
// before it is returned to the heap.
voidpf wiping_alloc(voidpf /*opaque*/, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!block) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + kHeader;
}

void wiping_free(voidpf /*opaque*/, voidpf address) {
  if (!address) return;
  auto* block = static_cast<unsigned char*>(address) - kHeader;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  wipe_bytes(block, n + kHeader);
  std::free(block);
}

z_stream new_stream() {
  z_stream s{};
  s.zalloc = wiping_alloc;
  s.zfree = wiping_free;
  s.opaque = Z_NULL;
  return s;
}

std::string describe(const z_stream& s, int code) {
  if (s.msg) return s.msg;
  if (code == Z_BUF_ERROR) return "unexpected end of stream";
  return zError(code);
}

struct DeflateEnd {
  z_stream* s;
  ~DeflateEnd() { deflateEnd(s); }
};

// zlib counts in 32 bits; nothing near that size is an entry.
constexpr std::size_t kMaxInput = std::numeric_limits<uInt>::max();

Result<void, crypto::CryptoError> deflate_into(std::string_view input,
                                               std::vector<std::uint8_t>& out) {
  if (input.size() > kMaxInput)
    return fail(crypto::CryptoError::payload("压缩失败：input too large"));
  z_stream s = new_stream();
  int rc = deflateInit2(&s, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return fail(crypto::CryptoError::payload("压缩失败：" + describe(s, rc)));
  DeflateEnd end{&s};

  // One pass is enough: deflateBound covers the worst case for this input.
  const std::size_t prefix = out.size();
  out.resize(prefix + deflateBound(&s, static_cast<uLong>(input.size())));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = out.data() + prefix;
  s.avail_out = static_cast<uInt>(out.size() - prefix);

  rc = deflate(&s, Z_NO_FLUSH);
  if (rc != Z_OK && rc != Z_BUF_ERROR) {
    return fail(crypto::CryptoError::payload("压缩失败：" + describe(s, rc)));
  }
  rc = deflate(&s, Z_FINISH);
  if (rc != Z_STREAM_END)
    return fail(crypto::CryptoError::payload("压缩收尾失败：" + describe(s, rc)));
  out.resize(prefix + s.total_out);
  return Ok{};
}

// One raw-inflate stream per thread, reset between payloads: setting a
// stream up and tearing it down costs more than inflating a small entry.
// Its blocks come from the wiping allocator. The first inflate call of each
// payload asks to finish with room for a typical entry; when it does, zlib
// keeps no sliding window. When an entry needs more calls (or fails), zlib
// fills its 32 KiB window with plaintext, so the window is wiped before the
// next payload, and wiped again when the thread ends.
class ThreadInflater {
 public:
  ThreadInflater() {
    s_.zalloc = &ThreadInflater::alloc;
    s_.zfree = &ThreadInflater::release;
    s_.opaque = this;
    init_rc_ = inflateInit2(&s_, kRawWindowBits);
  }
  ThreadInflater(const ThreadInflater&) = delete;
  ThreadInflater& operator=(const ThreadInflater&) = delete;
  ~ThreadInflater() {
    if (init_rc_ == Z_OK) inflateEnd(&s_);  // the wiping free clears every block
  }

  static ThreadInflater& current() {
    thread_local ThreadInflater inflater;
    return inflater;
  }

  Result<void, crypto::CryptoError> run(std::span<const std::uint8_t> input, WipingBytes& out) {
    auto failed = [](const std::string& why) {
      return crypto::CryptoError::payload("解压失败：" + why);
    };
    if (input.size() > kMaxInput) return fail(failed("input too large"));
    if (init_rc_ != Z_OK) return fail(failed(describe(s_, init_rc_)));
    in_payload_ = true;
    auto result = inflate_all(input, out.bytes());
    in_payload_ = false;
    if (!result.ok()) return fail(failed(result.error()));
    return Ok{};
  }

 private:
  // Blocks zlib asks for while a payload is inflated are its window; the
  // stream's own state is allocated once, at set-up.
  static voidpf alloc(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<ThreadInflater*>(opaque);
    voidpf block = wiping_alloc(nullptr, items, size);
    if (block != Z_NULL && self->in_payload_) {
      self->windows_.push_back({block, static_cast<std::size_t>(items) * size});
    }
    return block;
  }

  static void release(voidpf opaque, voidpf address) {
    auto* self = static_cast<ThreadInflater*>(opaque);
    std::erase_if(self->windows_, [&](const Block& b) { return b.data == address; });
    wiping_free(nullptr, address);
  }

  Result<void, std::string> inflate_all(std::span<const std::uint8_t> input,
                                        std::vector<std::uint8_t>& buf) {
    int rc = inflateReset(&s_);
    if (rc != Z_OK) return fail(describe(s_, rc));
    s_.next_in = const_cast<Bytef*>(input.data());
    s_.avail_in = static_cast<uInt>(input.size());
    // Entries compress three to five times; most fit the first call.
    buf.resize(std::max<std::size_t>(4096, input.size() * 6));
    std::size_t used = 0;
    bool one_call = true;
    auto done = [&](Result<void, std::string> r) {
      if (!one_call) wipe_windows();
      wipe_bytes(buf.data() + used, buf.size() - used);
      buf.resize(used);
      return r;
    };
    for (;;) {
      if (buf.size() - used < 1024) {
        // Grow by hand so the old buffer is wiped before it is released.
        std::vector<std::uint8_t> bigger(buf.size() * 2);
        std::memcpy(bigger.data(), buf.data(), used);
        wipe(buf);
        buf = std::move(bigger);
      }
      const auto room = static_cast<uInt>(std::min(buf.size() - used, kMaxInput));
      s_.next_out = buf.data() + used;
      s_.avail_out = room;
      rc = inflate(&s_, one_call ? Z_FINISH : Z_NO_FLUSH);
      used += room - s_.avail_out;
      if (rc == Z_STREAM_END) break;
      one_call = false;
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR && s_.avail_out == 0) continue;
      return done(fail(describe(s_, rc)));
    }
    if (s_.avail_in != 0) return done(fail(std::string("trailing bytes after end of stream")));
    return done(Ok{});
  }

  void wipe_windows() {
    for (const Block& b : windows_)
      wipe_bytes(b.data, b.size);
  }

  struct Block {
    void* data;
    std::size_t size;
  };
  z_stream s_{};
  int init_rc_ = Z_OK;
  bool in_payload_ = false;
  std::vector<Block> windows_;
};

Result<void, crypto::CryptoError> inflate_into(std::span<const std::uint8_t> input,
                                               WipingBytes& out) {
  return ThreadInflater::current().run(input, out);
}

}  // namespace

Result<WipingBytes, crypto::CryptoError> encode_payload(const EntryPayload& payload) {
  auto json = payload.to_json();
  if (!json) return fail(crypto::CryptoError::payload("序列化失败：" + json.error()));
  WipingString text(std::move(json).value());

  WipingBytes out;
  out.bytes().push_back(kPayloadVersion);
  TUQ_TRY_VOID(deflate_into(text.str(), out.bytes()));
  return out;
}

Result<EntryPayload, crypto::CryptoError> decode_payload(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(crypto::CryptoError::payload("载荷为空"));
  if (bytes[0] != kPayloadVersion) {
    return fail(crypto::CryptoError::payload("未知的载荷版本 " + std::to_string(bytes[0]) +
                                             "（这个客户端只认识 " +
                                             std::to_string(kPayloadVersion) + "）"));
  }
  WipingBytes inflated;
  TUQ_TRY_VOID(inflate_into(bytes.subspan(1), inflated));
  const auto& b = inflated.bytes();
  auto payload =
      EntryPayload::from_json(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!payload) return fail(crypto::CryptoError::payload("解析失败：" + payload.error().message));
  return std::move(payload).value();
}

Result<std::vector<std::uint8_t>, crypto::CryptoError> seal_payload(const crypto::VaultKey& key,
                                                                    const EntryPayload& payload) {
  TUQ_TRY(WipingBytes encoded, encode_payload(payload));
  return crypto::aead::seal(key.bytes(), encoded.bytes(), payload.own_aad());
}

Result<EntryPayload, crypto::CryptoError> open_payload(const crypto::VaultKey& key,
                                                       std::span<const std::uint8_t> blob,
                                                       std::string_view uuid, EntryKind kind) {
  const std::string context = EntryPayload::aad(uuid, kind);
  TUQ_TRY(WipingBytes plaintext, crypto::aead::open(key.bytes(), blob, context));
  TUQ_TRY(EntryPayload payload, decode_payload(plaintext.bytes()));
  if (payload.uuid != uuid)
    return fail(crypto::CryptoError::payload("载荷里的 uuid 与索引列不一致"));
  if (payload.kind != kind) return fail(crypto::CryptoError::payload("载荷里的类型与索引列不一致"));
  return payload;
}

}  // namespace tuq::entry::record
