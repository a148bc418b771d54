#include "shell/answer_reuse.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/compact_listing.hpp"
#include "shell/json_array_elements.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::desktop {
namespace {

// A row of the listing begins with its uuid: this much of it tells rows
// apart without reading them whole.
constexpr std::size_t kKeyBytes = 64;
constexpr std::uint32_t kNoRow = 0xffffffffu;

// The UTF-16 code units of `text` once written as ascii_json() writes it:
// a character of ASCII is one, any other six (twelve beyond U+FFFF, two
// escapes).
std::size_t page_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xF0 ? 6 : 12;
  }
  return units;
}

bool is_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string_view key_of(std::string_view row) {
  return row.substr(0, std::min(row.size(), kKeyBytes));
}

// Makes room for `more` bytes. The text may hold entry values: an outgrown
// buffer is wiped before it goes back to the heap. Callers reserve the whole
// size first, so this copies only when a guess was short.
void reserve_wiping(std::string& out, std::size_t more) {
  if (out.capacity() - out.size() >= more) return;
  std::string bigger;
  bigger.reserve(std::max(out.capacity() * 2, out.size() + more));
  bigger.assign(out);
  wipe(out);
  out.swap(bigger);
}

// The bytes of the JSON string literal of ascii_json(row), as nlohmann's
// writer escapes it: the quotes, '"' and '\\' and the named controls as two
// bytes, other controls as six, each \uXXXX of a character beyond ASCII as
// seven (its backslash escaped).
std::size_t quoted_ascii_size(std::string_view row) {
  std::size_t size = 2;
  for (const char c : row) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      size += byte < 0xC0 ? 0 : byte < 0xF0 ? 7 : 14;
    } else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
               c == '\t') {
      size += 2;
    } else {
      size += byte < 0x20 ? 6 : 1;
    }
  }
  return size;
}

// Appends that literal, with no copy of the row on the way.
void append_quoted_ascii(std::string& out, std::string_view row) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t at = 0;
  while (at < row.size()) {
    const auto lead = static_cast<unsigned char>(row[at]);
    if (lead < 0x80) {
      const char c = row[at++];
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          if (lead < 0x20) {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[lead >> 4], kHex[lead & 0xF]};
            out.append(escaped, sizeof escaped);
          } else {
            out.push_back(c);
          }
      }
      continue;
    }
    // One character beyond ASCII: its \uXXXX escape (two for a surrogate
    // pair) from append_ascii_json, each backslash escaped once more.
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::string unit;
    unit.reserve(12);
    append_ascii_json(unit, row.substr(at, length));
    for (const char c : unit) {
      if (c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    at += length;
  }
  out.push_back('"');
}

}  // namespace

void append_ascii_json(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&out](std::uint32_t unit) {
    const char written[6] = {'\\',
                             'u',
                             kHex[(unit >> 12) & 0xF],
                             kHex[(unit >> 8) & 0xF],
                             kHex[(unit >> 4) & 0xF],
                             kHex[unit & 0xF]};
    out.append(written, sizeof written);
  };
  // Exactly what the text becomes: any more growth would free a copy of it.
  reserve_wiping(out, page_units(text));
  std::size_t at = 0;
  while (at < text.size()) {
    // The ASCII run up to the next other character, whole.
    std::size_t run = at;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
      ++run;
    out.append(text, at, run - at);
    at = run;
    if (at == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    if (code < 0x10000) {
      escape(code);
    } else {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    }
  }
}

std::string ascii_json(std::string_view text) {
  std::string out;
  append_ascii_json(out, text);
  return out;
}

class AnswerReuse::Reference {
 public:
  struct Row {
    std::uint32_t begin = 0;  // bytes of the text
    std::uint32_t end = 0;
    std::size_t from = 0;  // UTF-16 code units of the page's copy
    std::size_t to = 0;
  };

  // Takes the text over: a listing is tens of megabytes, not copied again.
  Reference(std::uint64_t id, std::string text) : id_(id), text_(std::move(text)) {}

  std::uint64_t id() const { return id_; }
  const std::string& text() const { return text_.str(); }

  // Whether later listings can be sent as pieces of this one. Its rows are
  // found the first time that is asked, not while it is on its way to the
  // page: right after unlock the page waits for it.
  bool has_rows() {
    if (!indexed_) index();
    return !rows_.empty();
  }
  const Row& row(std::uint32_t index) const { return rows_[index]; }

  std::string_view row_text(std::uint32_t index) const {
    const Row& r = rows_[index];
    return std::string_view(text_.str()).substr(r.begin, r.end - r.begin);
  }

  // A row whose text is `element`: `hint` when that one is (the row after
  // the last one found, as a listing like this one goes on), else one of the
  // rows that begin alike; kNoRow when none is.
  std::uint32_t find(std::string_view element, std::uint32_t hint) const {
    if (hint < rows_.size() && row_text(hint) == element) return hint;
    const auto it = first_with_key_.find(key_of(element));
    if (it == first_with_key_.end()) return kNoRow;
    // Rows that begin alike are rare in a listing (each begins with its
    // uuid); a text made of many is written out rather than searched.
    int tries = 16;
    for (std::uint32_t at = it->second; at != kNoRow && tries-- > 0; at = next_with_key_[at]) {
      if (row_text(at) == element) return at;
    }
    return kNoRow;
  }

 private:
  void index() {
    indexed_ = true;
    const std::string_view held = text_.str();
    // Well-formed UTF-8: it was checked before it was sent.
    auto elements = json_array_elements(held);
    if (!elements) return;
    rows_.reserve(elements->size());
    next_with_key_.assign(elements->size(), kNoRow);
    first_with_key_.reserve(elements->size());
    std::size_t at_byte = 0;
    std::size_t at_unit = 0;
    for (const ElementRange& element : *elements) {
      Row row{element.begin, element.end, 0, 0};
      at_unit += page_units(held.substr(at_byte, element.begin - at_byte));
      row.from = at_unit;
      at_unit += page_units(held.substr(element.begin, element.end - element.begin));
      row.to = at_unit;
      at_byte = element.end;
      const auto index = static_cast<std::uint32_t>(rows_.size());
      rows_.push_back(row);
      // Rows that begin alike are chained, the newest first.
      auto [it, fresh] = first_with_key_.try_emplace(key_of(row_text(index)), index);
      if (!fresh) {
        next_with_key_[index] = it->second;
        it->second = index;
      }
    }
  }

  std::uint64_t id_;
  WipingString text_;
  bool indexed_ = false;
  std::vector<Row> rows_;
  std::unordered_map<std::string_view, std::uint32_t> first_with_key_;
  std::vector<std::uint32_t> next_with_key_;
};

AnswerReuse::AnswerReuse(std::size_t smallest) : smallest_(smallest) {}
AnswerReuse::~AnswerReuse() = default;

std::uint64_t AnswerReuse::reference_id() const {
  return reference_ ? reference_->id() : 0;
}

void AnswerReuse::forget() {
  reference_.reset();
}

std::string AnswerReuse::encode(std::string answer, std::uint64_t held) {
  if (answer.size() < smallest_) return answer;
  if (reference_ && held == reference_->id()) {
    std::string sent;
    if (answer == reference_->text()) {
      sent = "#=" + std::to_string(held);
    } else {
      sent = pieces_of(answer);
    }
    if (!sent.empty()) {
      wipe(answer);
      return sent;
    }
  }
  // Sent whole. The page will name it in its next requests only if it asked
  // holding the current reference or none.
  if (held != 0 && held != reference_id()) return answer;
  if (answer.empty() || answer.front() != '[' || answer.back() != ']' || !is_utf8(answer)) {
    return answer;
  }
  // In its compact form when its rows have the command's shape: the page
  // builds the same rows from fewer bytes.
  std::optional<std::string> compact = compact_listing(answer);
  const std::string head = (compact ? "#C" : "#R") + std::to_string(last_id_ + 1) + "#";
  const std::string& form = compact ? *compact : answer;
  std::string sent;
  sent.reserve(head.size() + page_units(form));
  sent.append(head);
  append_ascii_json(sent, form);
  if (compact) wipe(*compact);
  reference_ = std::make_unique<Reference>(++last_id_, std::move(answer));
  return sent;
}

// The answer as pieces of the reference, or empty when it is no array of
// rows or when too much of it would be written out anyway. The pieces are
// chosen first and written second, into a text reserved to their exact size:
// rows written out are entry values, and no outgrown copy of them or
// temporary on the way may go back to the heap unwiped.
std::string AnswerReuse::pieces_of(const std::string& answer) {
  if (!reference_->has_rows()) return {};
  const auto elements = json_array_elements(answer);
  if (!elements) return {};
  // A run of the reference's rows, [first, last], or one row written out
  // (first == kNoRow).
  struct Piece {
    std::uint32_t first = kNoRow;
    std::uint32_t last = kNoRow;
    std::string_view row;
  };
  std::vector<Piece> pieces;
  pieces.reserve(elements->size());
  const std::size_t most_written = answer.size() / 4;
  std::size_t written = 0;
  const std::string_view text(answer);
  for (const ElementRange& element : *elements) {
    const std::string_view row = text.substr(element.begin, element.end - element.begin);
    Piece* run = !pieces.empty() && pieces.back().first != kNoRow ? &pieces.back() : nullptr;
    const std::uint32_t found = reference_->find(row, run == nullptr ? kNoRow : run->last + 1);
    if (found != kNoRow) {
      if (run != nullptr && found == run->last + 1) {
        run->last = found;
      } else {
        pieces.push_back({found, found, {}});
      }
      continue;
    }
    written += row.size();
    // A row that is not UTF-8 cannot be written in the page's form: the
    // listing goes whole.
    if (written > most_written || !is_utf8(row)) return {};
    pieces.push_back({kNoRow, kNoRow, row});
  }
  const std::string head = "#S" + std::to_string(reference_->id()) + "#[";
  const auto run_text = [&](const Piece& p) {
    return "[" + std::to_string(p.first) + "," + std::to_string(p.last + 1) + "]";
  };
  std::size_t size = head.size() + 1 + pieces.size();
  for (const Piece& p : pieces)
    size += p.first != kNoRow ? run_text(p).size() : quoted_ascii_size(p.row);
  std::string out;
  out.reserve(size);
  out.append(head);
  bool first = true;
  for (const Piece& p : pieces) {
    if (!first) out.push_back(',');
    first = false;
    if (p.first != kNoRow) {
      out.append(run_text(p));
    } else {
      // Written out as a JSON string of the row in ASCII, which the page's
      // parse of the pieces reads back into that text.
      append_quoted_ascii(out, p.row);
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace tuq::desktop
