// Fuzzes the payload decoder on what a vault key opens: arbitrary plaintext.
// An even first byte hands the rest to the decoder as it is (version byte,
// raw DEFLATE); an odd one deflates the rest first, so that the entry JSON
// reader sees arbitrary text (from 0xF9 up, with a deep member). A
// payload that decodes must index, normalise and encode again to the same
// payload.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deep_nesting.hpp"
#include "tuq/entry/record.hpp"

using namespace tuq::entry;

namespace {

std::vector<std::uint8_t> versioned_deflate(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out{1};
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  out.resize(1 + deflateBound(&s, static_cast<uLong>(size)));
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out.data() + 1;
  s.avail_out = static_cast<uInt>(out.size() - 1);
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(1 + s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> input;
  if ((data[0] & 1) == 0) {
    input.assign(data + 1, data + size);
  } else if (data[0] >= tuq::fuzz::kDeepFlag) {
    const std::string deep =
        tuq::fuzz::deepen(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    input = versioned_deflate(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size());
  } else {
    input = versioned_deflate(data + 1, size - 1);
  }
  auto decoded = record::decode_payload(input);
  if (!decoded.ok()) return 0;

  EntryPayload& payload = *decoded;
  (void)payload.search_blob();
  auto again = record::encode_payload(payload);
  if (!again.ok()) std::abort();  // what was read as JSON can be written as JSON
  auto back = record::decode_payload(again->bytes());
  if (!back.ok() || !(*back == payload)) std::abort();

  if (payload.normalize().ok() && payload.title.empty()) std::abort();
  (void)payload.search_blob();
  if (!record::encode_payload(payload).ok()) std::abort();
  payload.zeroize_secrets();
  return 0;
}
