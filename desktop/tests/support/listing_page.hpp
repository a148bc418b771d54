#pragma once
// The page's side of a listing's reuse (shell/answer_reuse.hpp), as the host
// script does it, for the tests and the fuzz target: it keeps the references
// it was sent and puts pieces of them back together.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/json.hpp"

namespace tuq::desktop::testing {

// Where each UTF-16 code unit of well-formed UTF-8 `text` starts, and its
// end: npos for the second unit of a pair, where no piece may start or end.
inline std::vector<std::size_t> bytes_of_units(std::string_view text) {
  std::vector<std::size_t> out;
  out.reserve(text.size() + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(at);
    if (length == 4) out.push_back(std::string_view::npos);
    at += length;
  }
  out.push_back(std::min(at, text.size()));
  return out;
}

class ListingPage {
 public:
  // The text `reply` stands for; none when it names a reference not held
  // or does not read as one of the forms.
  std::optional<std::string> text_of(const std::string& reply) {
    if (reply.empty() || reply[0] != '#') return reply;
    if (reply.size() < 3) return std::nullopt;
    const char form = reply[1];
    const std::size_t mark = form == '=' ? reply.size() : reply.find('#', 2);
    if (mark == std::string::npos) return std::nullopt;
    const std::string digits = reply.substr(2, mark - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const std::uint64_t id = std::stoull(digits);
    if (form == 'R') {
      if (held_.size() == 2) held_.erase(held_.begin());
      held_.push_back({id, reply.substr(mark + 1)});
      return held_.back().text;
    }
    const Held* found = nullptr;
    for (const Held& h : held_) {
      if (h.id == id) found = &h;
    }
    if (found == nullptr) return std::nullopt;
    const Held chosen = *found;
    if (chosen.id == newest()) held_ = {chosen};
    if (form == '=') return chosen.text;
    if (form != 'S') return std::nullopt;
    auto pieces = json::parse(std::string_view(reply).substr(mark + 1));
    if (!pieces.ok() || !pieces->is_array()) return std::nullopt;
    const std::vector<std::size_t> bytes = bytes_of_units(chosen.text);
    const auto byte_of = [&](const json::Json& unit) -> std::optional<std::size_t> {
      const auto at = unit.get<std::size_t>();
      if (at >= bytes.size() || bytes[at] == std::string_view::npos) return std::nullopt;
      return bytes[at];
    };
    std::string out = "[";
    bool first = true;
    for (const json::Json& piece : *pieces) {
      if (!first) out += ',';
      first = false;
      if (piece.is_string()) {
        out += piece.get<std::string>();
        continue;
      }
      if (!piece.is_array() || piece.size() != 2 || !piece[0].is_number_unsigned() ||
          !piece[1].is_number_unsigned()) {
        return std::nullopt;
      }
      const auto from = byte_of(piece[0]);
      const auto to = byte_of(piece[1]);
      if (!from || !to || *from > *to) return std::nullopt;
      out.append(chosen.text, *from, *to - *from);
    }
    return out + "]";
  }

  std::uint64_t newest() const { return held_.empty() ? 0 : held_.back().id; }

 private:
  struct Held {
    std::uint64_t id;
    std::string text;
  };
  std::vector<Held> held_;
};

}  // namespace tuq::desktop::testing
