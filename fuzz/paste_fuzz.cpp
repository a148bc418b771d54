// Fuzzes paste::parse and the helpers it is built from. The first byte picks
// the kind; the rest is the pasted text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../lib/entry/src/paste_internal.hpp"
#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

using namespace tuq::entry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const EntryKind kind = EntryKind::ALL[data[0] % EntryKind::ALL.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto r = paste::parse(kind, "", text);
  if (!r.ok()) std::abort();  // the parser has no failure of its own
  if (r->needs_title != r->payload.title.empty()) std::abort();
  if (r->payload.kind != kind) std::abort();
  if (r->suggested_kind != paste::guess_kind(text)) std::abort();
  for (const auto& p : r->placed) {
    if (!kind.field_def(p.key)) std::abort();
  }

  // The helpers on the text as one line, as a label and as a value.
  if (auto split = paste::split_once_separator(text)) {
    if (split->first.data() < text.data() ||
        split->second.data() + split->second.size() > text.data() + text.size()) {
      std::abort();
    }
  }
  (void)paste::lookup(kind, text);
  // The length guard that skips normalising long labels must never skip one
  // whose normalised form is short enough to match.
  const std::size_t normalized = tuq::text::scalar_count(paste::normalize_label(text));
  for (std::size_t limit : {4u, 5u, 20u}) {
    if (paste::detail::normalized_longer_than(text, limit) && normalized <= limit) std::abort();
  }
  (void)paste::split_tags(text);
  (void)paste::is_title_candidate(text);
  for (const FieldDef& def : kind.fields()) {
    (void)paste::validate(kind, def.label, def.ty, def.key, text);
  }
  return 0;
}
