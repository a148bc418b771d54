// Value checks run before a pasted value goes into a field: blank values,
// template placeholders, two lines run together, unreadable yes/no answers
// and ports, web and e-mail addresses of the wrong shape.

#include <cstdint>
#include <string>

#include "paste_internal.hpp"
#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {

namespace {

// The four ranges are the printable ASCII characters other than the space, digits and letters.
// Full-width punctuation is not covered.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Characters that count as masking or filler when one of them is repeated; a single one may be
// part of a real value.
bool is_run_char(char32_t c) {
  switch (c) {
    case U'*':
    case U'-':
    case U'_':
    case U'x':
    case U'X':
    case U'\u00B7':
    case U'\u2022':
    case U'\u25CF':
    case U'\uFF0A':
      return true;
    default:
      return false;
  }
}

// Brackets stripped from both ends before the placeholder words are compared.
constexpr std::string_view kBrackets[] = {"（", "）", "(",  ")", "【", "】", "[",
                                          "]",  "「", "」", "<", ">",  "《", "》"};

// Cheap byte tests that rule out a bracket at either end: ASCII brackets, or
// the lead byte (front) / any non-ASCII byte (back) of the full-width ones.
bool may_open(unsigned char c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '<' || c == '>' || c == 0xEF ||
         c == 0xE3;
}
bool may_close(unsigned char c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '<' || c == '>' || c >= 0x80;
}

// Brackets need not pair up. One pass follows the list order, so nested ones can take several:
// "[(无)]" loses the square brackets first and the round ones on the next pass. The result is a
// view into s and may be empty.
std::string_view strip_brackets(std::string_view s) {
  bool again = true;
  while (again && !s.empty() &&
         (may_open(static_cast<unsigned char>(s.front())) ||
          may_close(static_cast<unsigned char>(s.back())))) {
    again = false;
    for (std::string_view b : kBrackets) {
      while (s.starts_with(b)) {
        s.remove_prefix(b.size());
        again = true;
      }
      while (s.ends_with(b)) {
        s.remove_suffix(b.size());
        again = true;
      }
    }
  }
  return s;
}

// Values are compared after normalize_label, so words must be listed in the form it yields. A word
// longer than four also needs a higher limit in placeholder_trimmed.
constexpr std::string_view kPlaceholderWords[] = {
    "?", "na", "无", "n/a", "空", "none", "null", "未知", "未设置", "未填写", "待填写",
};

bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (text::is_white_space(text::decode_at(s, pos))) return true;
  }
  return false;
}

// Identity and wallet entries also have an address field, whose values would fail the test for
// "@", hence the condition on the kind.
bool is_email_key(EntryKind kind, std::string_view key) {
  return key == "email" || key == "recovery_email" || key == "register_email" ||
         (key == "address" && kind == EntryKind::Email);
}

std::string quoted(std::string_view open, std::string_view a, std::string_view mid,
                   std::string_view b, std::string_view close) {
  std::string out;
  out.reserve(open.size() + a.size() + mid.size() + b.size() + close.size());
  out.append(open).append(a).append(mid).append(b).append(close);
  return out;
}

// Expects trimmed input. An empty value is not a placeholder here, because check_trimmed reports
// it with a reason of its own.
bool placeholder_trimmed(std::string_view v) {
  if (v.empty()) return false;

  std::size_t pos = 0;
  const char32_t first = text::decode_at(v, pos);
  // decode_at has moved pos past the first character, so this holds only for a one-character
  // value: "-" is a placeholder, "5" is not.
  if (pos == v.size()) {
    if (is_ascii_punctuation(first) || first == U'\u2014' || first == U'\uFF0D') return true;
  }

  if (is_run_char(first)) {
    std::size_t count = 1;
    bool same = true;
    while (pos < v.size()) {
      std::size_t next = pos;
      if (text::decode_at(v, next) != first) {
        same = false;
        break;
      }
      pos = next;
      ++count;
    }
    // "***" and "xxxx" are caught here, while "--" is too short and "*-*" is mixed.
    if (same && count >= 3) return true;
  }

  const std::string_view stripped = strip_brackets(v);
  // v is trimmed already; only a stripped bracket can expose white space.
  const std::string_view rest = stripped.size() == v.size() ? v : text::trim(stripped);
  // Nothing but brackets, such as "（）", counts as left blank.
  if (rest.empty()) return true;
  if (detail::normalized_longer_than(rest, 4)) return false;  // no word is longer
  WipingString n(normalize_label(rest));
  for (std::string_view w : kPlaceholderWords) {
    if (n.str() == w) return true;
  }
  return false;
}

}  // namespace

namespace detail {

// No value means the answer was unreadable, which differs from false. The table import calls this
// again to store the answer, so the check and the stored value agree.
std::optional<bool> yes_no_word(std::string_view value) {
  if (normalized_longer_than(value, 5)) return std::nullopt;  // "false" is the longest
  WipingString n(normalize_label(value));
  static constexpr std::string_view kYes[] = {"1",  "y",  "yes",    "ok",     "true",
                                              "是", "有", "已兑换", "已使用", "已绑定"};
  static constexpr std::string_view kNo[] = {"0",    "n",      "no",     "false", "否",
                                             "没有", "未兑换", "未使用", "未绑定"};
  for (std::string_view w : kYes) {
    if (n.str() == w) return true;
  }
  for (std::string_view w : kNo) {
    if (n.str() == w) return false;
  }
  return std::nullopt;
}

// Returns the reason for refusal, or nothing when the value is accepted. Some reasons quote the
// value, so treat them as carefully as the value itself.
std::optional<std::string> check_trimmed(EntryKind kind, std::string_view label, FieldType ty,
                                         std::string_view key, std::string_view v) {
  if (v.empty()) return std::string("右边是空的");
  if (placeholder_trimmed(v)) return std::string(kPlaceholderReason);

  // If the part before a separator is itself a label of this kind, another labelled line has run
  // into this value.
  if (auto inner = split_once_separator(v);
      inner && !text::is_blank(inner->second) && lookup_code(kind, inner->first) != kNone) {
    return std::string(kNestedLabelReason);
  }

  if (ty == FieldType::Bool && !yes_no_word(v)) {
    return quoted("「", label, "」这一格只能填是/否，「", v, "」认不出来");
  }

  if (key == "port") {
    std::string_view digits = v;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    bool number = !digits.empty();
    std::uint64_t n = 0;
    for (char ch : digits) {
      // Testing n before it is multiplied keeps the sum below 2^36, so a long run of digits cannot
      // wrap round to a valid port.
      if (ch < '0' || ch > '9' || n > UINT32_MAX) {
        number = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    // "+22" passes as 22. "70000" gets the range message below, but "4294967296" and a lone letter
    // are reported here as not a number.
    if (!number || n > UINT32_MAX) return quoted("「", label, "」要的是数字，`", v, "` 不是");
    if (n == 0 || n > 65535) return "端口 " + std::to_string(n) + " 不在 1–65535 之间";
    return std::nullopt;
  }

  if (key == "url" || key == "urls" || key == "console_url") {
    // No scheme is required: "example.com" passes, "localhost" does not.
    if (v.find('.') == std::string_view::npos || has_white_space(v)) {
      return join3("`", v, "` 不像一个网址（没有域名，或者中间有空格）");
    }
    return std::nullopt;
  }

  if (is_email_key(kind, key)) {
    // The domain needs no dot: "a@b" passes, "a@" does not.
    if (v.find('@') == std::string_view::npos || has_white_space(v) || v.ends_with('@')) {
      return join3("`", v, "` 不像一个邮箱地址");
    }
    return std::nullopt;
  }

  return std::nullopt;
}

}  // namespace detail

bool is_placeholder(std::string_view value) {
  return placeholder_trimmed(text::trim(value));
}

// Trims first, as check_trimmed requires; the table import calls that directly because its cells
// are already trimmed.
std::optional<std::string> validate(EntryKind kind, std::string_view label, FieldType ty,
                                    std::string_view key, std::string_view value) {
  return detail::check_trimmed(kind, label, ty, key, text::trim(value));
}

}  // namespace tuq::entry::paste
