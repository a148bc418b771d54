/*
 * Orders two version strings by the Semantic Versioning precedence rules. parse splits each into
 * three core numbers and its pre-release identifiers; compare_versions lets the first differing
 * core number decide and turns to compare_pre only when all three match. The identifiers are views
 * into the caller's text, so a Version must not outlive it.
 */
#include "tuq/desktop/update/version_order.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tuq::desktop::update {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Stops before v * 10 + d could exceed 64 bits.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end to close the last part: "1..2" gives "1", "" and "2", and empty
  // text gives one empty part.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

struct Version {
  std::uint64_t core[3] = {};
  std::vector<std::string_view> pre;  // empty: a release
};

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Build metadata goes first, because it may contain a dash: "v1.2.0-rc.1+a-b" becomes 1.2.0 with
  // `pre` holding "rc" and "1".
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const std::string_view core = text.substr(0, dash);
  Version v;
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    const auto n = number(parts[i]);
    if (!n) return std::nullopt;
    v.core[i] = *n;
  }
  if (dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (std::string_view id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  return v;
}

// compare_pre also calls it with bools: a release against a pre-release gives sign(true, false) =
// 1.
int sign(auto a, auto b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A release ranks above its pre-releases.
  if (a.empty() || b.empty()) return sign(!b.empty(), !a.empty());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    int c = 0;
    if (an && bn) {
      // Length decides first, so digit runs too long for 64 bits still compare: "9" ranks below
      // "10".
      c = sign(a[i].size(), b[i].size());
      if (c == 0) c = sign(a[i], b[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = sign(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list wins: "rc" ranks below "rc.1".
  return sign(a.size(), b.size());
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse(a);
  const auto vb = parse(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return sign(va->core[i], vb->core[i]);
  }
  return compare_pre(va->pre, vb->pre);
}

}  // namespace tuq::desktop::update
