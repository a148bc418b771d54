#pragma once
// The page's side of a listing's reuse (shell/answer_reuse.hpp), as the host
// script does it, for the tests and the fuzz target: it keeps the references
// it was sent and puts the listing's text back together from their rows.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_array_elements.hpp"
#include "tuq/base/json.hpp"

namespace tuq::desktop::testing {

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
    const auto rows = json_array_elements(chosen.text);
    if (!rows) return std::nullopt;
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
      const auto from = piece[0].get<std::size_t>();
      const auto to = piece[1].get<std::size_t>();
      if (from >= to || to > rows->size()) return std::nullopt;
      const std::size_t begin = (*rows)[from].begin;
      out.append(chosen.text, begin, (*rows)[to - 1].end - begin);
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
