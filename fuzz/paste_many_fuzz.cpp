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
    if (many->size() != table->rows.size()) std::abort();
    if (table->columns.size() < 2) std::abort();
    for (const auto& r : *many) {
      if (r.payload.kind != table->kind || r.suggested_kind) std::abort();
    }
  } else if (many->empty()) {
    std::abort();  // the block fallback always gives at least one result
  }
  for (const auto& r : *many) {
    if (r.needs_title != r.payload.title.empty()) std::abort();
  }
  return 0;
}
