/*
 * Turns each reply into the full listing text and remembers at most two texts by number. A reply
 * that starts with '#' has a form letter, decimal digits and, except in the = form, a second '#'
 * before its body. R and C store a text, C after expanding it, while = and S look up a stored one,
 * and S then mixes its rows with new ones. Replies must pass through one object in order, because
 * a later one can refer to what an earlier one stored.
 */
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
    // Text without a leading '#' is the listing itself and is not stored, so no later reply can
    // refer to it.
    if (reply.empty() || reply[0] != '#') return reply;
    if (reply.size() < 3) return std::nullopt;
    const char form = reply[1];
    // The = form has no second '#', so its digits run to the end: "#=12" gives 12, as does
    // "#R12#[]".
    const std::size_t mark = form == '=' ? reply.size() : reply.find('#', 2);
    if (mark == std::string::npos) return std::nullopt;
    const std::string digits = reply.substr(2, mark - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const std::uint64_t id = std::stoull(digits);
    if (form == 'R' || form == 'C') {
      std::optional<std::string> text = reply.substr(mark + 1);
      if (form == 'C') text = expanded(*text);
      if (!text) return std::nullopt;
      // A compact body that failed to expand has returned by now and left held_ untouched. The
      // oldest entry goes first: with 4 and 5 held, storing 6 leaves 5 and 6.
      if (held_.size() == 2) held_.erase(held_.begin());
      held_.push_back({id, std::move(*text)});
      return held_.back().text;
    }
    const Held* found = nullptr;
    for (const Held& h : held_) {
      if (h.id == id) found = &h;
    }
    if (found == nullptr) return std::nullopt;
    // A copy, because found points into held_, which the next line may replace. Naming the newest
    // text drops the older one; naming the older keeps both.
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
      // A string piece holds text that is already JSON, so its decoded content goes in without
      // quoting.
      if (piece.is_string()) {
        out += piece.get<std::string>();
        continue;
      }
      if (!piece.is_array() || piece.size() != 2 || !piece[0].is_number_unsigned() ||
          !piece[1].is_number_unsigned()) {
        return std::nullopt;
      }
      // The pair is a half-open range of rows, copied in one stretch with the commas between them.
      // With [7,8,9] held, the pieces [[0,2],"5"] copy 7,8 and then add 5, giving [7,8,5].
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
  // The listing's text back from its compact form (shell/compact_listing.hpp),
  // as the host script builds its rows: each value where its key stands.
  static std::optional<std::string> expanded(std::string_view compact) {
    const auto parts = json_array_elements(compact);
    // The word list comes first and the rows after it, so a compact form without a row is refused.
    if (!parts || parts->size() < 2) return std::nullopt;
    const auto part = [&](std::string_view of, const ElementRange& e) {
      return of.substr(e.begin, e.end - e.begin);
    };
    const std::string_view word_list = part(compact, (*parts)[0]);
    const auto words = json_array_elements(word_list);
    if (!words) return std::nullopt;
    const auto word = [&](std::string_view number) -> std::optional<std::string_view> {
      if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      const std::size_t at = std::stoull(std::string(number));
      if (at >= words->size()) return std::nullopt;
      return part(word_list, (*words)[at]);
    };
    // Each key brings the punctuation before it, so the order here must match the order of a row's
    // values.
    static constexpr std::string_view kKeys[] = {
        R"({"uuid":)",       R"(,"kind":)",    R"(,"kind_label":)", R"(,"title":)",
        R"(,"subtitle":)",   R"(,"website":)", R"(,"favorite":)",   R"(,"status":)",
        R"(,"sync_state":)", R"(,"deleted":)", R"(,"created_at":)", R"(,"updated_at":)"};
    std::string out = "[";
    for (std::size_t r = 1; r < parts->size(); ++r) {
      const std::string_view row = part(compact, (*parts)[r]);
      const auto values = json_array_elements(row);
      if (!values || values->size() != 12) return std::nullopt;
      if (r > 1) out += ',';
      for (std::size_t k = 0; k < 12; ++k) {
        std::string_view value = part(row, (*values)[k]);
        // These columns hold an index into the word list. With the words ["login","game"], 1
        // becomes "game", quotes included, since the slice is raw JSON.
        if (k == 1 || k == 2 || k == 8) {
          const auto named = word(value);
          if (!named) return std::nullopt;
          value = *named;
        } else if (k == 6 || k == 9) {
          if (value != "0" && value != "1") return std::nullopt;
          value = value == "1" ? "true" : "false";
        }
        out += kKeys[k];
        out += value;
      }
      out += '}';
    }
    return out + "]";
  }

  struct Held {
    std::uint64_t id;
    std::string text;
  };
  std::vector<Held> held_;
};

}  // namespace tuq::desktop::testing
