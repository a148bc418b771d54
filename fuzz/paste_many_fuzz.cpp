// Fuzzes paste::parse_many (the table reader and the block fallback). The
// first byte picks the chosen kind; the rest is the imported text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tuq/entry/paste.hpp"

using namespace tuq::entry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const EntryKind kind = EntryKind::ALL[data[0] % EntryKind::ALL.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto table = paste::read_table(kind, text);
  auto many = paste::parse_many(kind, text);
  if (!many.ok()) std::abort();  // neither the reader nor the parser fails
  if (table) {
    // A quote that never closed adds one last result, the error alone.
    const bool unclosed = table->unclosed_quote_line.has_value();
    if (many->size() != table->rows.size() + (unclosed ? 1 : 0)) std::abort();
    if (table->columns.size() < 2) std::abort();
    for (std::size_t i = 0; i < many->size(); ++i) {
      const auto& r = (*many)[i];
      if (r.payload.kind != table->kind || r.suggested_kind) std::abort();
      const bool is_error_row = unclosed && i + 1 == many->size();
      if (r.error.has_value() != is_error_row) std::abort();
    }
  } else if (many->empty()) {
    std::abort();  // the block fallback always gives at least one result
  }
  for (const auto& r : *many) {
    if (r.needs_title != r.payload.title.empty()) std::abort();
  }
  return 0;
}
