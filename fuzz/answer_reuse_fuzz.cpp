// A listing handed over in pieces of the one sent before must come out as
// the text the command wrote (in ASCII), whatever the texts: the input is split at its
// NUL bytes into texts sent in turn, each asked for while the page holds its
// newest reference (or, when the first byte says so, the one before).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/answer_reuse.hpp"
#include "support/listing_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> texts;
  std::size_t from = 0;
  while (from <= input.size() && texts.size() < 16) {
    std::size_t cut = input.find('\0', from);
    if (cut == std::string_view::npos) cut = input.size();
    // No JSON text starts with "#", which marks the reuse's own forms.
    if (input.substr(from, 1) != "#") texts.emplace_back(input.substr(from, cut - from));
    from = cut + 1;
  }
  tuq::desktop::AnswerReuse host(0);
  tuq::desktop::testing::ListingPage page;
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool stale = (flags >> (i % 8)) & 1;
    const std::uint64_t held = stale ? before : page.newest();
    before = page.newest();
    const std::string reply = host.encode(texts[i], held);
    const auto text = page.text_of(reply);
    // A listing the page keeps or puts together is handed over in ASCII.
    const std::string expected =
        reply.starts_with('#') ? tuq::desktop::ascii_json(texts[i]) : texts[i];
    if (!text || *text != expected) std::abort();
  }
  return 0;
}
