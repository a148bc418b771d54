// paste::parse_many: a table with a header row, or several pasted blocks,
// into many entries.

#include <algorithm>
#include <exception>
#include <string>

#include "paste_internal.hpp"
#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {

Table::~Table() {
  for (auto& row : rows) {
    for (std::string& cell : row)
      tuq::wipe(cell);
  }
}

namespace {

// Cell-start padding: white space other than the separator and the line end.
// A quote opens a quoted part only after such padding at a cell's start, as
// spreadsheets write and read it; anywhere else it is an ordinary character.
std::size_t padding_at(std::string_view text, std::size_t pos, char sep) {
  const char c = text[pos];
  if (c == sep || c == '\n') return 0;
  std::size_t next = pos;
  return text::is_white_space(text::decode_at(text, next)) ? next - pos : 0;
}

// Where a quoted part that opened at `pos` (just past its quote) ends: the
// index of its closing quote, or npos when the line ends first. Doubled quotes
// stay inside. Used on the header line only, where a line break ends the scan.
std::size_t closing_quote_in_line(std::string_view line, std::size_t pos) {
  while (pos < line.size()) {
    if (line[pos] == '"') {
      if (pos + 1 < line.size() && line[pos + 1] == '"') {
        pos += 2;
        continue;
      }
      return pos;
    }
    ++pos;
  }
  return std::string_view::npos;
}

// The separators of the header line outside quoted parts, read the way the
// rows are read with `sep` as the separator.
std::size_t unquoted_separators(std::string_view line, char sep) {
  std::size_t count = 0;
  bool at_cell_start = true;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (at_cell_start) {
      if (const std::size_t pad = padding_at(line, pos, sep)) {
        pos += pad;
        continue;
      }
      at_cell_start = false;
      if (line[pos] == '"') {
        const std::size_t close = closing_quote_in_line(line, pos + 1);
        if (close == std::string_view::npos) return count;
        pos = close + 1;
        continue;
      }
    }
    if (line[pos] == sep) {
      ++count;
      at_cell_start = true;
    }
    ++pos;
  }
  return count;
}

// The separator chosen from the first non-blank line: TAB when it holds at
// least as many unquoted TABs as commas, else a comma; 0 when it has neither.
char header_separator(std::string_view text) {
  std::string_view header;
  bool found = false;
  detail::for_each_line(text, [&](std::string_view line) {
    if (!found && !text::is_blank(line)) {
      header = line;
      found = true;
    }
  });
  if (!found) return 0;
  const std::size_t tabs = unquoted_separators(header, '\t');
  const std::size_t commas = unquoted_separators(header, ',');
  if (tabs > 0 && tabs >= commas) return '\t';
  if (commas > 0) return ',';
  return 0;
}

// Reads rows of cells as spreadsheets write them: a cell whose first
// character after padding is a quote is quoted up to the matching quote,
// doubled quotes standing for one; text after the closing quote up to the
// separator still belongs to the cell. Blank lines are skipped.
//
// A quoted part that never closes ends the reading at the line its cell
// began on: what followed it is no cell (one stray quote would otherwise carry
// every later row, passwords included, into one value), and the row it opened
// in is not handed out. A quoted part that runs over a line break and then
// "closes" on a quote that neither a separator nor a line end follows is
// taken for one that never closed: such a quote is a stray one inside a later
// row, and everything up to it is other rows swallowed.
class RowReader {
 public:
  RowReader(std::string_view text, char sep) : text_(text), sep_(sep) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  ~RowReader() { tuq::wipe(cell_); }

  // Fills `row` with the next row's trimmed cells; false at the end, and
  // when a quote never closed (unclosed_quote_line() then says where).
  bool next(std::vector<std::string>& row) {
    row.clear();
    detail::wipe_used(cell_);
    row_line_ = line_;
    bool at_cell_start = true;
    while (pos_ < text_.size()) {
      if (at_cell_start) {
        if (const std::size_t pad = padding_at(text_, pos_, sep_)) {
          cell_.append(text_.substr(pos_, pad));
          pos_ += pad;
          continue;
        }
        at_cell_start = false;
        if (text_[pos_] == '"') {
          detail::wipe_used(cell_);  // only padding so far
          if (!read_quoted()) {
            wipe_row(row);
            detail::wipe_used(cell_);
            return false;
          }
          continue;
        }
      }
      const char c = text_[pos_++];
      if (c == sep_) {
        end_cell(row);
        at_cell_start = true;
      } else if (c == '\n') {
        ++line_;
        if (row.empty() && text::is_blank(cell_)) {
          detail::wipe_used(cell_);
          row_line_ = line_;
          at_cell_start = true;
          continue;
        }
        end_cell(row);
        return true;
      } else {
        cell_.push_back(c);
      }
    }
    if (row.empty() && text::is_blank(cell_)) return false;
    end_cell(row);
    return true;
  }

  // The line (from 1) on which the row last handed out began.
  std::size_t row_line() const { return row_line_; }

  std::optional<std::size_t> unclosed_quote_line() const { return unclosed_on_; }

 private:
  // Reads a quoted part from its opening quote at pos_ into the cell; false
  // (and the line noted) when it never closes.
  bool read_quoted() {
    const std::size_t opened_on = line_;
    bool over_lines = false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c != '"') {
        if (c == '\n') {
          ++line_;
          over_lines = true;
        }
        cell_.push_back(c);
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '"') {
        cell_.push_back('"');
        ++pos_;
        continue;
      }
      if (over_lines && !ends_cell_after_padding(pos_)) break;
      return true;
    }
    unclosed_on_ = opened_on;
    pos_ = text_.size();
    return false;
  }

  // True when only padding (a CR is white space too) stands between `pos` and the
  // separator, the line end or the end of the text.
  bool ends_cell_after_padding(std::size_t pos) const {
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == sep_ || c == '\n') return true;
      const std::size_t pad = padding_at(text_, pos, sep_);
      if (pad == 0) return false;
      pos += pad;
    }
    return true;
  }

  static void wipe_row(std::vector<std::string>& row) {
    for (std::string& c : row)
      tuq::wipe(c);
    row.clear();
  }

  void end_cell(std::vector<std::string>& row) {
    row.emplace_back(text::trim(cell_));
    detail::wipe_used(cell_);
  }

  std::string_view text_;
  char sep_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t row_line_ = 1;
  std::optional<std::size_t> unclosed_on_;
  std::string cell_;
};

bool all_blank(const std::vector<std::string>& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); });
}

// Wipes a row buffer that is not handed over to the table.
struct RowScratch {
  std::vector<std::string> row;
  ~RowScratch() {
    for (std::string& c : row)
      tuq::wipe(c);
  }
};

class RowBuilder {
 public:
  RowBuilder(EntryKind kind, std::size_t columns) : kind_(kind) {
    result_.payload.kind = kind;
    // A row places at most one value per field of the kind's table.
    result_.placed.reserve(std::min(columns, kind.fields().size()));
  }

  void cell(const Column& col, std::string_view v) {
    EntryPayload& p = result_.payload;
    if (!col.target) {
      extra_.lines.push_back(detail::join3(col.header, ": ", v));
      return;
    }
    switch (col.target->tag) {
      case LabelTarget::Title:
        keep_replaced(title_header_, p.title, v);
        p.title = std::string(v);
        title_header_ = col.header;
        return;
      case LabelTarget::Category:
        if (p.category) keep_replaced(category_header_, *p.category, v);
        p.category = std::string(v);
        category_header_ = col.header;
        return;
      case LabelTarget::Notes:
        keep_replaced(notes_header_, p.notes, v);
        p.notes = std::string(v);
        notes_header_ = col.header;
        return;
      case LabelTarget::Tags: {
        std::vector<std::string> tags = split_tags(v);
        if (tags != p.tags) keep_replaced(tags_header_, tags_value_, v);
        p.tags = std::move(tags);
        tags_header_ = col.header;
        tags_value_ = v;
        return;
      }
      case LabelTarget::Field:
        field(col, v);
        return;
    }
  }

  // A cell beyond the header has no column to name it; it is kept as it is.
  void stray(std::string_view v) { extra_.lines.emplace_back(v); }

  PasteResult finish() {
    detail::finish_entry(result_, extra_.lines);
    return std::move(result_);
  }

 private:
  void field(const Column& col, std::string_view v) {
    const auto rows = kind_.fields();
    std::size_t row = 0;
    while (row < rows.size() && rows[row].key != col.target->key)
      ++row;
    WipingString line(detail::join3(col.header, ": ", v));
    if (row == rows.size()) {
      // A column resolved for another kind; keep it like an unknown column.
      extra_.lines.push_back(std::move(line.str()));
      return;
    }
    const FieldDef& def = rows[row];
    if (auto refusal = detail::check_trimmed(kind_, def.label, def.ty, def.key, v)) {
      result_.unplaced.emplace_back(std::move(line.str()), std::move(*refusal));
      return;
    }
    const std::uint32_t bit = 1u << row;
    if (placed_mask_ & bit) {
      line.str().append(detail::kAlreadyFilled);
      extra_.lines.push_back(std::move(line.str()));
      return;
    }
    placed_mask_ |= bit;
    if (def.ty == FieldType::Bool) {
      // Store what the check read, not a second, narrower reading of the text.
      result_.payload.fields.insert_or_assign(
          std::string(def.key), FieldValue::boolean(detail::yes_no_word(v).value_or(false)));
    } else {
      result_.payload.set_field(kind_, def.key, v);
    }
    result_.placed.emplace_back(std::string(def.key), std::string(def.label), std::string(v));
  }

  // A value about to be replaced is kept in the notes, as duplicates are.
  void keep_replaced(std::string_view header, std::string_view old_value,
                     std::string_view new_value) {
    if (text::is_blank(old_value) || old_value == new_value) return;
    extra_.lines.push_back(detail::join3(header, ": ", old_value));
    extra_.lines.back().append(detail::kAlreadyFilled);
  }

  EntryKind kind_;
  PasteResult result_;
  detail::ScratchLines extra_;
  std::uint32_t placed_mask_ = 0;
  std::string_view title_header_;
  std::string_view category_header_;
  std::string_view notes_header_;
  std::string_view tags_header_;
  std::string_view tags_value_;
};

// Blank-line separated blocks, each its lines (untrimmed, CR before LF gone)
// joined by LF.
std::vector<std::string> split_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  bool in_block = false;
  detail::for_each_line(text, [&](std::string_view line) {
    if (text::is_blank(line)) {
      in_block = false;
      return;
    }
    if (!in_block) {
      blocks.emplace_back();
      in_block = true;
    } else {
      blocks.back().push_back('\n');
    }
    blocks.back().append(line);
  });
  return blocks;
}

// One table row; the reader's cells are trimmed already.
PasteResult row_result(EntryKind kind, std::span<const Column> columns,
                       std::span<const std::string> cells, bool trimmed) {
  // Only the cells the row has: a short row's missing cells are empty anyway,
  // and walking the whole header for each short row would be quadratic.
  const std::size_t n = std::min(columns.size(), cells.size());
  RowBuilder b(kind, n);
  auto cell = [&](std::size_t i) -> std::string_view {
    return trimmed ? std::string_view(cells[i]) : text::trim(cells[i]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view v = cell(i);
    if (!v.empty()) b.cell(columns[i], v);
  }
  for (std::size_t i = n; i < cells.size(); ++i) {
    const std::string_view v = cell(i);
    if (!v.empty()) b.stray(v);
  }
  return b.finish();
}

// Whether a column takes a single line that is kept in the clear: a line
// break there means the cell swallowed what came after it.
bool single_line_in_clear(EntryKind kind, const Column& col) {
  if (!col.target) return false;
  switch (col.target->tag) {
    case LabelTarget::Title:
    case LabelTarget::Category:
    case LabelTarget::Tags:
      return true;
    case LabelTarget::Notes:
      return false;
    case LabelTarget::Field:
      break;
  }
  const FieldDef* def = kind.field_def(col.target->key);
  return def != nullptr && (def->ty == FieldType::Text || def->ty == FieldType::Bool);
}

// A line of a multi-line cell holding as many separators as a whole row: the
// quote that opened the cell most likely was never meant to close there.
// Three separators at least, so that a note's line with a comma or two, in a
// narrow table, is no such line.
bool holds_a_row(std::string_view cell, char sep, std::size_t columns) {
  if (cell.find('\n') == std::string_view::npos) return false;
  const std::size_t enough = std::max<std::size_t>(columns, 4) - 1;
  std::size_t in_line = 0;
  for (char c : cell) {
    if (c == '\n') {
      in_line = 0;
    } else if (c == sep && ++in_line >= enough) {
      return true;
    }
  }
  return false;
}

// Why a row's cells cannot be trusted to stand under their headers, or none.
// Such a row is refused whole: any of its values (a password included) may
// sit under the wrong header and so land in the title, the notes or the
// search text.
std::optional<std::string> untrusted_row(const Table& table, std::span<const std::string> cells) {
  const std::span<const Column> columns = table.columns;
  for (std::size_t i = columns.size(); i < cells.size(); ++i) {
    if (!cells[i].empty()) {
      return std::string(table.separator == '\t'
                             ? "格子比表头多，列对不上（多半是某一格里有没加引号的制表符）"
                             : "格子比表头多，列对不上（多半是某一格里有没加引号的逗号）");
    }
  }
  const std::size_t n = std::min(columns.size(), cells.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (cells[i].find('\n') == std::string::npos) continue;
    if (single_line_in_clear(table.kind, columns[i])) {
      return "「" + columns[i].header + "」这一格里有换行，它只该有一行（多半是引号没有配对）";
    }
    if (holds_a_row(cells[i], table.separator, columns.size())) {
      return "「" + columns[i].header + "」这一格里夹着像是整行的内容（多半是引号没有配对）";
    }
  }
  return std::nullopt;
}

std::string refused_row_text(std::size_t line, std::string_view why) {
  std::string out = "第 " + std::to_string(line) + " 行没有导入：";
  out.append(why).append("。改好这一行再识别一次。");
  return out;
}

std::string unclosed_quote_text(std::size_t line) {
  return "第 " + std::to_string(line) +
         " 行有一个引号没有配对，从它开始到末尾的内容都没有导入。把这个引号补上或删掉，再识别一次"
         "。";
}

// A result that is no entry: only why part of the table was not taken.
PasteResult unread_result(EntryKind kind, std::string why) {
  PasteResult unread;
  unread.payload.kind = kind;
  unread.needs_title = true;
  unread.error = std::move(why);
  return unread;
}

}  // namespace

std::optional<LabelTarget> column_target(EntryKind kind, std::string_view header) {
  return lookup(kind, header);
}

PasteResult from_cells(EntryKind kind, std::span<const Column> columns,
                       std::span<const std::string> cells) {
  return row_result(kind, columns, cells, false);
}

std::optional<Table> read_table(EntryKind chosen, std::string_view text) {
  const char sep = header_separator(text);
  if (sep == 0) return std::nullopt;

  RowReader reader(text, sep);
  RowScratch header;
  // A row of only blank cells above the header (an empty spreadsheet row)
  // names no column; the header is the first row that names something.
  do {
    if (!reader.next(header.row)) return std::nullopt;
  } while (all_blank(header.row));
  if (header.row.size() < 2) return std::nullopt;

  std::array<std::size_t, 15> counts{};
  std::vector<const detail::Targets*> resolved;
  resolved.reserve(header.row.size());
  for (const std::string& cell : header.row) {
    const detail::Targets* t = detail::find_label(cell);
    resolved.push_back(t);
    if (!t) continue;
    for (std::size_t p = 0; p < counts.size(); ++p) {
      if ((*t)[p] != detail::kNone) ++counts[p];
    }
  }
  EntryKind best = EntryKind::ALL[0];
  for (EntryKind k : EntryKind::ALL) {
    if (counts[k.position()] > counts[best.position()]) best = k;
  }
  if (counts[best.position()] < 2) return std::nullopt;

  Table table;
  table.kind = counts[chosen.position()] == counts[best.position()] ? chosen : best;
  table.columns.reserve(header.row.size());
  for (std::size_t i = 0; i < header.row.size(); ++i) {
    // The same answer as column_target(), without normalising the cell again.
    const std::int8_t code = resolved[i] ? (*resolved[i])[table.kind.position()] : detail::kNone;
    std::optional<LabelTarget> target;
    if (code != detail::kNone) target = detail::to_target(table.kind, code);
    table.columns.push_back(Column{header.row[i], target});
  }
  table.separator = sep;
  RowScratch row;
  while (reader.next(row.row)) {
    if (all_blank(row.row)) continue;
    table.rows.push_back(std::move(row.row));
    table.row_lines.push_back(reader.row_line());
  }
  table.unclosed_quote_line = reader.unclosed_quote_line();
  return table;
}

Result<std::vector<PasteResult>, crypto::CryptoError> parse_many(EntryKind kind,
                                                                 std::string_view text) {
  std::vector<PasteResult> out;
  try {
    if (std::optional<Table> table = read_table(kind, text)) {
      out.reserve(table->rows.size());
      for (std::size_t i = 0; i < table->rows.size(); ++i) {
        const std::vector<std::string>& row = table->rows[i];
        if (std::optional<std::string> why = untrusted_row(*table, row)) {
          out.push_back(unread_result(table->kind, refused_row_text(table->row_lines[i], *why)));
        } else {
          out.push_back(from_cells(table->kind, table->columns, row));
        }
      }
      if (table->unclosed_quote_line)
        out.push_back(unread_result(table->kind, unclosed_quote_text(*table->unclosed_quote_line)));
      return out;
    }
    detail::ScratchLines blocks;
    blocks.lines = split_blocks(text);
    if (blocks.lines.size() < 2) {
      TUQ_TRY(PasteResult one, parse(kind, "", text));
      out.push_back(std::move(one));
      return out;
    }
    out.reserve(blocks.lines.size());
    for (const std::string& block : blocks.lines) {
      TUQ_TRY(PasteResult r, parse(kind, "", block));
      out.push_back(std::move(r));
    }
    return out;
  } catch (const std::exception& e) {
    // Only resource exhaustion gets here; it must not cross the library.
    return fail(crypto::CryptoError::payload(e.what()));
  }
}

}  // namespace tuq::entry::paste
