// Fuzzes paste::parse_many (the table reader and the block fallback). The
// first byte picks the chosen kind; the rest is the imported text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

using namespace tuq::entry;

namespace {

bool is_secret_column(const paste::Table& table, const paste::Column& col) {
  if (!col.target || col.target->tag != paste::LabelTarget::Field) return false;
  const FieldDef* def = table.kind.field_def(col.target->key);
  return def != nullptr && def->ty == FieldType::Secret;
}

// A row taken as an entry puts no value of a secret column into the title or
// the search text (both stored in the clear), unless the same text came from
// a column that is not secret, where it may stand in the clear.
void check_secrets_stay_out(const paste::Table& table, const std::vector<std::string>& cells,
                            const paste::PasteResult& r) {
  std::string in_clear;  // what the row may show in the clear, lower-cased
  const std::size_t n = std::min(cells.size(), table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const paste::Column& col = table.columns[c];
    in_clear += col.header + "\n";
    if (c < n && !is_secret_column(table, col))
      in_clear += col.header + ": " + cells[c] + "（这一格已经填过了）\n";
  }
  for (const auto& u : r.unplaced)
    in_clear += u.line + "（" + u.reason + "）\n";
  in_clear = tuq::text::to_lower(in_clear);
  const std::string search = r.payload.search_blob();
  const std::string title = tuq::text::to_lower(r.payload.title);
  for (std::size_t c = 0; c < n; ++c) {
    if (!is_secret_column(table, table.columns[c])) continue;
    const std::string v = tuq::text::to_lower(cells[c]);
    // Short values and values over lines can match across joins by chance.
    if (v.size() < 6 || v.find('\n') != std::string::npos) continue;
    if (in_clear.find(v) != std::string::npos) continue;
    if (search.find(v) != std::string::npos || title.find(v) != std::string::npos) std::abort();
  }
}

bool is_error_only(const paste::PasteResult& r) {
  return r.error.has_value() && r.payload.fields.empty() && r.payload.notes.empty() &&
         r.payload.title.empty() && r.placed.empty() && r.unplaced.empty() && r.needs_title;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const EntryKind kind = EntryKind::ALL[data[0] % EntryKind::ALL.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto table = paste::read_table(kind, text);
  auto many = paste::parse_many(kind, text);
  if (!many.ok()) std::abort();  // neither the reader nor the parser fails
  if (table) {
    // One result per row, in order: the entry, or the refusal naming the
    // row's line; a quote that never closed adds one last result, the error
    // alone, naming a line after every row's.
    const bool unclosed = table->unclosed_quote_line.has_value();
    if (many->size() != table->rows.size() + (unclosed ? 1 : 0)) std::abort();
    if (table->row_lines.size() != table->rows.size()) std::abort();
    if (table->columns.size() < 2) std::abort();
    const std::size_t lines =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::size_t last_line = 0;
    for (std::size_t i = 0; i < table->rows.size(); ++i) {
      if (table->row_lines[i] <= last_line || table->row_lines[i] > lines) std::abort();
      last_line = table->row_lines[i];
      const auto& r = (*many)[i];
      if (r.payload.kind != table->kind || r.suggested_kind) std::abort();
      if (r.error) {
        const std::string named = "第 " + std::to_string(last_line) + " 行没有导入：";
        if (!is_error_only(r) || !r.error->starts_with(named)) std::abort();
        continue;
      }
      check_secrets_stay_out(*table, table->rows[i], r);
    }
    if (unclosed) {
      const std::size_t line = *table->unclosed_quote_line;
      if (line <= last_line || line > lines || !is_error_only(many->back())) std::abort();
    }
  } else if (many->empty()) {
    std::abort();  // the block fallback always gives at least one result
  }
  for (const auto& r : *many) {
    if (r.needs_title != r.payload.title.empty()) std::abort();
  }
  return 0;
}
