#include "shell/answer_reuse.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/json_array_elements.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"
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
  out.reserve(out.size() + text.size() + text.size() / 8);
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

  Reference(std::uint64_t id, const std::string& text) : id_(id), text_(text) {}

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
  reference_ = std::make_unique<Reference>(++last_id_, answer);
  std::string sent = "#R" + std::to_string(last_id_) + "#";
  append_ascii_json(sent, answer);
  wipe(answer);
  return sent;
}

// The answer as pieces of the reference, or empty when it is no array of
// rows or when too much of it would be written out anyway.
std::string AnswerReuse::pieces_of(const std::string& answer) {
  if (!reference_->has_rows()) return {};
  const auto elements = json_array_elements(answer);
  if (!elements) return {};
  const std::size_t most_written = answer.size() / 4;
  std::size_t written = 0;
  std::string out = "#S" + std::to_string(reference_->id()) + "#[";
  bool first = true;
  const auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  std::uint32_t run_first = kNoRow;
  std::uint32_t run_last = kNoRow;
  const auto end_run = [&] {
    if (run_first == kNoRow) return;
    separate();
    out += '[';
    out += std::to_string(reference_->row(run_first).from);
    out += ',';
    out += std::to_string(reference_->row(run_last).to);
    out += ']';
    run_first = run_last = kNoRow;
  };
  const std::string_view text(answer);
  for (const ElementRange& element : *elements) {
    const std::string_view row = text.substr(element.begin, element.end - element.begin);
    const std::uint32_t found = reference_->find(row, run_last == kNoRow ? kNoRow : run_last + 1);
    if (found != kNoRow) {
      if (run_first != kNoRow && found == run_last + 1) {
        run_last = found;
        continue;
      }
      end_run();
      run_first = run_last = found;
      continue;
    }
    end_run();
    written += row.size();
    // A row that is not UTF-8 cannot be written in the page's form: the
    // listing goes whole.
    if (written > most_written || !is_utf8(row)) {
      wipe(out);
      return {};
    }
    separate();
    // Written out as a JSON string of the row in ASCII, which the page's
    // parse of the pieces reads back into that text.
    json::Json written_row(ascii_json(row));
    out += written_row.dump();
    json::wipe_strings(written_row);
  }
  end_run();
  out += ']';
  return out;
}

}  // namespace tuq::desktop
