#include "json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

#include "large_room.hpp"

namespace tuq::commands::detail {
namespace {

using nlohmann::ordered_json;
using Serializer = nlohmann::detail::serializer<ordered_json>;

// The serializer's way out: into the text, through its growth.
class Sink final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit Sink(JsonText& out) : out_(out) {}

  void write_character(char c) override { out_.raw(std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override {
    out_.raw(std::string_view(s, length));
  }

 private:
  JsonText& out_;
};

// Whether any of the eight bytes is below 0x20 or above 0x7f, or is the
// quote or the backslash. Each test is exact for the word: a borrow only
// crosses a byte that already answered.
bool word_needs_a_look(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_below = [](std::uint64_t x, std::uint64_t n) {
    return ((x - kOnes * n) & ~x & kHighs) != 0;
  };
  auto has = [&](std::uint64_t x, std::uint64_t b) { return has_below(x ^ (kOnes * b), 1); };
  return (w & kHighs) != 0 || has_below(w, 0x20) || has(w, '"') || has(w, '\\');
}

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF) that starts the text with a byte of
// 0x80 or above; 0 when there is none.
std::size_t utf8_sequence(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool writes_as_itself(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Most of a listing is uuids, kinds and dates: a word at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, text.data() + i, 8);
      if (!word_needs_a_look(w)) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const std::size_t length = utf8_sequence(text.substr(i));
      if (length == 0) return false;
      i += length;
      continue;
    }
    if (b < 0x20 || b == '"' || b == '\\') return false;
    ++i;
  }
  return true;
}

// Writes through nlohmann's serializer the strings that need escapes or
// replacements, into the text.
class JsonText::Escaper {
 public:
  explicit Escaper(JsonText& out)
      : scratch_(std::string()),
        serializer_(new (serializer_space_) Serializer(std::make_shared<Sink>(out), ' ',
                                                       ordered_json::error_handler_t::replace)) {}
  ~Escaper() {
    // The serializer keeps the last piece it escaped in a buffer of its own.
    serializer_->~Serializer();
    wipe_bytes(serializer_space_, sizeof serializer_space_);
    wipe(scratch_.get_ref<std::string&>());
  }
  Escaper(const Escaper&) = delete;
  Escaper& operator=(const Escaper&) = delete;

  void string(std::string_view text) {
    std::string& s = scratch_.get_ref<std::string&>();
    // Shorter text overwrites the start, the rest is wiped at the end. A
    // longer one makes assign free the buffer that holds the last text:
    // wiped first.
    if (text.size() > s.capacity()) wipe(s);
    s.assign(text);
    serializer_->dump(scratch_, false, false, 0);
  }

 private:
  ordered_json scratch_;
  alignas(Serializer) unsigned char serializer_space_[sizeof(Serializer)];
  Serializer* serializer_;
};

JsonText::JsonText(WipingString room)
    : text_(std::move(room)), escaper_(std::make_unique<Escaper>(*this)) {
  wipe(text_.str());
}

JsonText::~JsonText() = default;

void JsonText::reserve(std::size_t size) {
  const std::string& out = text_.str();
  if (size > out.capacity()) grow(size - out.size());
}

void JsonText::grow(std::size_t more) {
  std::string& out = text_.str();
  std::string bigger;
  reserve_large(bigger, std::max(out.capacity() * 2, out.size() + more));
  bigger.append(out);
  wipe(out);
  out.swap(bigger);
}

void JsonText::escaped(std::string_view text) {
  escaper_->string(text);
}

void JsonText::integer(std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

WipingString JsonText::take() {
  WipingString out(std::move(text_.str()));
  text_.str().clear();
  return out;
}

}  // namespace tuq::commands::detail
