/*
 * Reads an update policy from JSON and checks that it agrees with itself and with the running
 * version. from_json looks at shape and number range only; validate_for then parses the versions,
 * works out both update flags again from them and demands an HTTPS download address.
 * validate_update_target separately holds a package's version against the policy's minimum. The
 * helpers in the http namespace do the text work for these checks, and errors come back as
 * results, with the first one ending the check.
 */
#include "tuq/client/update_policy.hpp"

#include <limits>
#include <vector>

#include "tuq/base/text.hpp"

namespace tuq::client {

using Json = nlohmann::json;

namespace http {

HttpResult<DesktopVersion> parse_desktop_version(std::string_view text) {
  const auto invalid = [&] {
    return HttpError::decode("版本号 " + std::string(text) + " 无效，必须是 x.y.z 数字格式");
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // A length of npos takes the rest of the text, so the last part needs no dot after it.
    // "1.2.3." gives four parts, the last one empty, and fails the count below.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return fail(invalid());
  for (auto p : parts) {
    // A lone zero is allowed but a leading one is not: 1.0.3 passes and 1.02.3 fails, so a version
    // has a single spelling.
    if (p.empty() || (p.size() > 1 && p[0] == '0')) return fail(invalid());
    for (char c : p) {
      if (c < '0' || c > '9') return fail(invalid());
    }
  }
  std::uint64_t values[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::uint64_t v = 0;
    for (char c : parts[static_cast<std::size_t>(i)]) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, as unsigned arithmetic would wrap silently. With v at
      // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, while a digit 6 is
      // refused.
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return fail(HttpError::decode("版本号 " + std::string(text) + " 超出客户端支持的数值范围"));
      }
      v = v * 10 + digit;
    }
    values[i] = v;
  }
  return DesktopVersion{values[0], values[1], values[2]};
}

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Meant for a host that is already percent-decoded, so a '%' found here is a broken escape such as
// "a%zz" or came from "%25".
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present and hex, or the '%' is kept as it is: "%41b" gives "Ab" and "%4"
    // stays. Output is not decoded again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// An empty port passes, as in "host:". The limit is tested after each digit, which keeps v from
// overflowing on a long run of digits.
bool valid_port(std::string_view port) {
  std::uint32_t v = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return false;
  }
  return true;
}

// One IPv4 number part (decimal, 0x hex or leading-zero octal).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // The prefix picks the base: "0x1F" is 31 and "017" is 15. The length tests keep a lone "0"
  // decimal, and a bare "0x" comes out as zero.
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Anything above 32 bits becomes 2^32, which is not below the limit of any position, so the
    // caller refuses it by range and v cannot overflow.
    if (v > 0xFFFFFFFFull) return std::uint64_t{0x100000000ull};
  }
  return v;
}

// A host that ends in a number is an IPv4 address and must parse as one.
bool valid_domain_or_ipv4(std::string_view host) {
  for (unsigned char c : host) {
    if (forbidden_domain_char(c)) return false;
  }
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  const auto last = labels.back();
  const bool numeric_last =
      !last.empty() && (ipv4_number(last).has_value() ||
                        (last.find_first_not_of("0123456789") == std::string_view::npos));
  if (!numeric_last) return !host.empty();
  if (labels.size() > 4) return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto n = ipv4_number(labels[i]);
    if (labels[i].empty() || !n) return false;
    // The last part fills all the bytes that are left. Four parts give it a limit of 256; two
    // parts give 2^24, so "127.1" passes; a single part may use all 32 bits.
    const std::uint64_t limit = i + 1 == labels.size() ? (1ull << (8 * (5 - labels.size()))) : 256;
    if (*n >= limit) return false;
  }
  return true;
}

bool valid_ipv6(std::string_view inside) {
  if (inside.empty()) return false;
  for (char c : inside) {
    if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return false;
  }
  return inside.find(':') != std::string_view::npos;
}

}  // namespace

// There are three outcomes: nullopt when raw does not parse as a URL, false when it parses but is
// not HTTPS or has no host, and true otherwise. validate_for words the two failures differently,
// so test the optional before its value.
std::optional<bool> is_https_url_with_host(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20)
    ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20)
    --e;
  std::string input;
  for (char c : raw.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view s = input;

  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  const std::string scheme = text::ascii_lower(s.substr(0, i));
  std::string_view rest = s.substr(i + 1);

  const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                       scheme == "ftp" || scheme == "file";
  if (scheme == "file") return false;
  if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\'))
      rest.remove_prefix(1);
  } else {
    if (rest.substr(0, 2) != "//") return false;  // opaque path: a URL without host
    rest.remove_prefix(2);
  }
  const auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // Everything up to the last '@' is user information. It goes before the port is split off,
  // because it may hold a colon of its own.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host is cut at its ']' first, since its colons would pass for a port separator:
  // "[::1]:443" gives host "[::1]" and port "443".
  if (!host.empty() && host[0] == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!valid_ipv6(host.substr(1, close - 1))) return std::nullopt;
    const auto after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!valid_port(port)) return std::nullopt;
  if (special) {
    if (host.empty()) return std::nullopt;
    // Decoding comes before the check, so an escaped "%2F" is judged as '/' and refused.
    if (host[0] != '[' && !valid_domain_or_ipv4(text::ascii_lower(percent_decode(host)))) {
      return std::nullopt;
    }
  } else {
    for (unsigned char c : host) {
      if (forbidden_host_char(c) && c != '[' && c != ']' && c != ':') return std::nullopt;
    }
  }
  return scheme == "https" && !host.empty();
}

}  // namespace http

json::ReadResult<UpdatePolicy> UpdatePolicy::from_json(const Json& v) {
  TUQ_TRY(auto o, json::ObjectReader::of(v));
  TUQ_TRY_VOID(o.refuse_unknown({"latestVersion", "minimumSupportedVersion", "updateAvailable",
                                 "updateRequired", "enforceAt", "forceReason", "releaseNotes",
                                 "publishedAt", "checkAfterSeconds", "downloadPageUrl"}));
  UpdatePolicy p;
  TUQ_TRY(p.latest_version, o.string("latestVersion"));
  TUQ_TRY(p.minimum_supported_version, o.string("minimumSupportedVersion"));
  TUQ_TRY(p.update_available, o.boolean("updateAvailable"));
  TUQ_TRY(p.update_required, o.boolean("updateRequired"));
  TUQ_TRY(p.enforce_at, o.opt_i64("enforceAt"));
  TUQ_TRY(p.force_reason, o.string("forceReason"));
  TUQ_TRY(p.release_notes, o.string("releaseNotes"));
  TUQ_TRY(p.published_at, o.opt_i64("publishedAt"));
  TUQ_TRY(std::uint64_t check_after, o.u64("checkAfterSeconds"));
  // The value is read as 64 bits and narrowed only after this test; otherwise 4294967296 would
  // turn into 0.
  if (check_after > std::numeric_limits<std::uint32_t>::max()) {
    return fail(json::ReadError{"invalid value: integer `" + std::to_string(check_after) +
                                "`, expected u32 (field `checkAfterSeconds`)"});
  }
  p.check_after_seconds = static_cast<std::uint32_t>(check_after);
  TUQ_TRY(p.download_page_url, o.string("downloadPageUrl"));
  return p;
}

HttpResult<void> UpdatePolicy::validate_for(std::string_view current_text) const {
  TUQ_TRY(auto current, http::parse_desktop_version(current_text));
  TUQ_TRY(auto latest, http::parse_desktop_version(latest_version));
  TUQ_TRY(auto minimum, http::parse_desktop_version(minimum_supported_version));
  if (minimum > latest) {
    return fail(HttpError::decode("更新策略无效：最低版本 " + minimum_supported_version +
                                  " 高于最新版本 " + latest_version));
  }
  // Each flag must match the versions in both directions. For current 1.2.0, latest 1.3.0 and
  // minimum 1.1.0, updateAvailable must be true and updateRequired false.
  if (update_available != (current < latest)) {
    return fail(HttpError::decode("更新策略无效：是否有新版本与版本号不一致"));
  }
  if (update_required != (current < minimum)) {
    return fail(HttpError::decode("更新策略无效：是否必须更新与最低版本不一致"));
  }
  const auto https = http::is_https_url_with_host(download_page_url);
  if (!https) return fail(HttpError::decode("更新策略中的官方下载地址无效"));
  if (!*https) return fail(HttpError::decode("更新策略中的官方下载地址必须使用 HTTPS"));
  return {};
}

HttpResult<void> UpdatePolicy::validate_update_target(std::string_view target_text) const {
  TUQ_TRY(auto target, http::parse_desktop_version(target_text));
  TUQ_TRY(auto minimum, http::parse_desktop_version(minimum_supported_version));
  // A package below the minimum is refused only while the update is required. The latest version
  // plays no part here.
  if (update_required && target < minimum) {
    return fail(HttpError::decode("更新包版本 " + std::string(target_text) + " 低于最低要求 " +
                                  minimum_supported_version));
  }
  return {};
}

}  // namespace tuq::client
