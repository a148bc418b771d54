// The strict reader's own tokenizer. The JSON library's lexer keeps a raw
// copy of every token and a buffer it regrows in the middle of a string,
// both freed without wiping, so a password read through it could stay in
// the heap; this one reads straight from the text. A string is measured and
// checked first and then written once into a buffer of its final size: no
// buffer ever outgrows a part of a string, and none but the value's own
// holds it. Numbers are converted from the text itself.
//
// Containers are kept on a stack of our own, not the thread's: peers and
// servers may send tens of thousands of levels.

#include <charconv>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"

namespace tuq::json {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the
// quote and the backslash. The rest are escapes, UTF-8 sequences (checked on
// their own) and control characters, which a string may not hold.
constexpr bool is_plain(unsigned char b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int b = 0; b < 256; ++b)
      plain[b] = is_plain(static_cast<unsigned char>(b));
  }
};
constexpr PlainTable kPlain;

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t utf8_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

char* put_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// True when a number the conversion found out of range is too large rather
// than too small: the power of ten of its first significant digit, plus the
// exponent, is positive. Out of range means hundreds of powers away from
// zero, so counting need not be exact, only saturate.
bool magnitude_overflows(std::string_view number) {
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::size_t i = number.front() == '-' ? 1 : 0;
  std::int64_t power = 0;  // of the first significant digit, plus one
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') significant = true;
    if (significant && power < kCap) ++power;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant) continue;
      if (number[i] != '0') {
        significant = true;
      } else if (power > -kCap) {
        --power;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {  // e or E
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      if (exponent < kCap) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  // Whatever was built and not handed out (a text refused halfway, a
  // repeated key's values) held strings of the text.
  ~TextReader() {
    try {
      wipe_strings(root_);
      for (Json& spare : spares_)
        wipe_strings(spare);
    } catch (...) {
      // Out of memory for the walk's stack: the tree goes back as it is.
    }
  }

  ReadResult<Json> read() {
    // A byte order mark may open the text, as the JSON library allowed.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!read_document()) {
      return fail(ReadError{invalid_json_text(error_at_ + 1)});
    }
    if (duplicate_) return fail(ReadError{"duplicate field `" + *duplicate_ + "`"});
    return std::move(root_);
  }

 private:
  // An array or an object being filled; exactly one of the two is set.
  struct Open {
    Json::array_t* array;
    Json::object_t* object;
  };

  bool read_document() {
    Json* target = &root_;  // where the next value goes
    for (;;) {
      skip_whitespace();
      if (at_end()) return fail_here();
      const char c = text_[pos_];
      if (c == '[') {
        ++pos_;
        *target = Json(Json::value_t::array);
        auto* array = target->get_ptr<Json::array_t*>();
        skip_whitespace();
        if (!next_is(']')) {
          open_.push_back({array, nullptr});
          target = &array->emplace_back();
          continue;
        }
        ++pos_;
      } else if (c == '{') {
        ++pos_;
        *target = Json(Json::value_t::object);
        auto* object = target->get_ptr<Json::object_t*>();
        skip_whitespace();
        if (!next_is('}')) {
          open_.push_back({nullptr, object});
          target = read_key(*object);
          if (target == nullptr) return false;
          continue;
        }
        ++pos_;
      } else if (!read_scalar(*target)) {
        return false;
      }

      // A value is complete, and so perhaps are the containers it ends.
      for (;;) {
        skip_whitespace();
        if (open_.empty()) return at_end() || fail_here();
        if (at_end()) return fail_here();
        const Open top = open_.back();
        const char next = text_[pos_];
        if (next == ',') {
          ++pos_;
          target = top.array ? &top.array->emplace_back() : read_key(*top.object);
          if (target == nullptr) return false;
          break;
        }
        if (next != (top.array ? ']' : '}')) return fail_here();
        ++pos_;
        open_.pop_back();
      }
    }
  }

  // Reads `"key":` and answers where its value goes. The first repeated key
  // is kept for the error; reading goes on, so that a syntax error further
  // on is still the one reported.
  Json* read_key(Json::object_t& object) {
    skip_whitespace();
    if (!next_is('"')) {
      fail_here();
      return nullptr;
    }
    std::string key;
    if (!read_string(key)) return nullptr;
    skip_whitespace();
    if (!next_is(':')) {
      fail_here();
      return nullptr;
    }
    ++pos_;
    auto [slot, inserted] = object.try_emplace(std::move(key));
    if (inserted) return &slot->second;
    if (!duplicate_) duplicate_ = slot->first;
    return &spares_.emplace_back();
  }

  bool read_scalar(Json& target) {
    switch (text_[pos_]) {
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        target = Json(std::move(s));
        return true;
      }
      case 't':
        return read_literal("true") && (target = true, true);
      case 'f':
        return read_literal("false") && (target = false, true);
      case 'n':
        return read_literal("null") && (target = nullptr, true);
      default:
        return read_number(target);
    }
  }

  bool read_literal(std::string_view word) {
    for (char c : word) {
      if (at_end() || text_[pos_] != c) return fail_here();
      ++pos_;
    }
    return true;
  }

  // At the opening quote. Checks and measures the string, then copies it out
  // whole when it holds no escape, or decodes it into a buffer made to its
  // size.
  bool read_string(std::string& out) {
    const std::size_t begin = ++pos_;
    std::size_t length = 0;
    bool escaped = false;
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < text_.size() && kPlain.plain[static_cast<unsigned char>(text_[pos_])])
        ++pos_;
      length += pos_ - run;
      if (at_end()) return fail_here();
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') break;
      if (b == '\\') {
        escaped = true;
        char32_t cp = 0;
        if (!read_escape(pos_, cp)) return false;
        length += utf8_length(cp);
      } else if (b < 0x20) {
        return fail_here();
      } else {
        const std::size_t n = utf8_sequence(pos_);
        if (n == 0) return false;
        pos_ += n;
        length += n;
      }
    }
    const std::size_t end = pos_++;
    if (!escaped) {
      out.assign(text_.data() + begin, end - begin);
      return true;
    }
    out.resize(length);
    char* to = out.data();
    for (std::size_t at = begin; at < end;) {
      if (text_[at] != '\\') {
        *to++ = text_[at++];
        continue;
      }
      char32_t cp = 0;
      read_escape(at, cp);  // checked above
      to = put_utf8(cp, to);
    }
    return true;
  }

  // At a backslash: moves `at` past the escape (both halves of a surrogate
  // pair) and gives the code point it stands for.
  bool read_escape(std::size_t& at, char32_t& cp) {
    ++at;
    if (at >= text_.size()) return fail_at(at);
    switch (text_[at++]) {
      case '"':
        cp = '"';
        return true;
      case '\\':
        cp = '\\';
        return true;
      case '/':
        cp = '/';
        return true;
      case 'b':
        cp = '\b';
        return true;
      case 'f':
        cp = '\f';
        return true;
      case 'n':
        cp = '\n';
        return true;
      case 'r':
        cp = '\r';
        return true;
      case 't':
        cp = '\t';
        return true;
      case 'u':
        break;
      default:
        return fail_at(at - 1);
    }
    if (!read_hex4(at, cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(at - 1);  // a low half alone
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    // A high half: the low half must follow.
    if (at + 1 >= text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return fail_at(at);
    at += 2;
    char32_t low = 0;
    if (!read_hex4(at, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(at - 1);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  bool read_hex4(std::size_t& at, char32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      if (at >= text_.size()) return fail_at(at);
      const char h = text_[at];
      int digit;
      if (h >= '0' && h <= '9') {
        digit = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        digit = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        digit = h - 'A' + 10;
      } else {
        return fail_at(at);
      }
      cp = (cp << 4) | static_cast<char32_t>(digit);
    }
    return true;
  }

  // The length of the well-formed UTF-8 sequence at `at` (no overlong form,
  // no surrogate, nothing past U+10FFFF), or 0 with the error set.
  std::size_t utf8_sequence(std::size_t at) {
    const auto lead = static_cast<unsigned char>(text_[at]);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      fail_at(at);
      return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
      if (at + i >= text_.size()) {
        fail_at(at + i);
        return 0;
      }
      const auto b = static_cast<unsigned char>(text_[at + i]);
      if (b < low || b > high) {
        fail_at(at + i);
        return 0;
      }
      low = 0x80;
      high = 0xBF;
    }
    return n;
  }

  // Integers that fit are kept as the JSON library keeps them: unsigned when
  // not negative, signed otherwise; the rest is a double.
  bool read_number(Json& target) {
    const std::size_t begin = pos_;
    const bool negative = next_is('-');
    if (negative) ++pos_;
    if (next_is('0')) {
      ++pos_;
    } else if (!at_end() && text_[pos_] >= '1' && text_[pos_] <= '9') {
      skip_digits();
    } else {
      return fail_here();
    }
    bool integral = true;
    if (next_is('.')) {
      ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail_here();
      skip_digits();
      integral = false;
    }
    if (next_is('e') || next_is('E')) {
      ++pos_;
      if (next_is('+') || next_is('-')) ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail_here();
      skip_digits();
      integral = false;
    }
    const std::string_view number = text_.substr(begin, pos_ - begin);
    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (std::size_t i = negative ? 1 : 0; i < number.size(); ++i) {
        const auto digit = static_cast<std::uint64_t>(number[i] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      constexpr auto kMostNegative =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (fits && !negative) {
        target = static_cast<Json::number_unsigned_t>(magnitude);
        return true;
      }
      if (fits && magnitude <= kMostNegative) {
        target = static_cast<Json::number_integer_t>(0 - magnitude);
        return true;
      }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Too small rounds to zero, as the library's conversion did; too large
      // is no number a double holds.
      if (magnitude_overflows(number)) return fail_at(begin);
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != number.data() + number.size()) {
      return fail_at(begin);
    }
    target = value;
    return true;
  }

  void skip_digits() {
    while (pos_ < text_.size() && is_digit(text_[pos_]))
      ++pos_;
  }
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= text_.size(); }
  bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool fail_here() { return fail_at(pos_); }
  bool fail_at(std::size_t at) {
    error_at_ = at;
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t error_at_ = 0;  // of the byte that is wrong (the text's length: it ended)
  Json root_;
  std::vector<Open> open_;  // innermost last
  std::optional<std::string> duplicate_;
  std::deque<Json> spares_;  // where values of repeated keys go (stable addresses)
};

}  // namespace

std::string invalid_json_text(std::size_t byte) {
  return "不是合法的 JSON（第 " + std::to_string(byte) + " 个字节处出错）";
}

ReadResult<Json> parse(std::string_view text) {
  return TextReader(text).read();
}

}  // namespace tuq::json
