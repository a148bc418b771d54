#pragma once
// Shared pieces of the paste module that are not part of its interface: the
// precomputed label vocabulary, line splitting and small text helpers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/wipe.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste::detail {

// What a normalised label resolves to, per kind position: kNone, one of the
// four common targets, or kFieldBase + the row index in the kind's table.
inline constexpr std::int8_t kNone = -1;
inline constexpr std::int8_t kTitle = 0;
inline constexpr std::int8_t kCategory = 1;
inline constexpr std::int8_t kNotes = 2;
inline constexpr std::int8_t kTags = 3;
inline constexpr std::int8_t kFieldBase = 4;

using Targets = std::array<std::int8_t, 15>;

// The resolution of a normalised label for every kind at once, or nullptr
// when no kind knows it. The table is built once, on first use.
const Targets* find_normalized(std::string_view normalized);

// The resolution of a raw label for every kind (normalises it first, unless
// it is too long to match anything), or nullptr.
const Targets* find_label(std::string_view label);

// Target code of a raw label for one kind.
std::int8_t lookup_code(EntryKind kind, std::string_view label);

// True when normalize_label(label) is sure to hold more than `limit`
// scalars: counts, after the leading marks, the scalars that normalisation
// keeps (lower-casing never makes fewer). Cheap, and stops early, so long
// values are not normalised only to be compared with short words. False
// (not sure) once it meets an ill-formed byte.
bool normalized_longer_than(std::string_view label, std::size_t limit);

// The public form of a target code (code must not be kNone).
LabelTarget to_target(EntryKind kind, std::int8_t code);

// Calls fn(line) for each line of `text`: split at LF, one CR before the LF
// removed, no extra line after a final LF.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    pos = last ? text.size() : end + 1;
  }
}

// Distinct field keys per kind, collected line by line (guess_kind).
class KindTally {
 public:
  void add(const Targets* targets) {
    if (!targets) return;
    for (std::size_t p = 0; p < masks_.size(); ++p) {
      const std::int8_t code = (*targets)[p];
      if (code >= kFieldBase) masks_[p] |= 1u << (code - kFieldBase);
    }
  }
  std::optional<EntryKind> best() const;

 private:
  std::array<std::uint32_t, 15> masks_{};
};

// validate() of a value that is already trimmed.
std::optional<std::string> check_trimmed(EntryKind kind, std::string_view label, FieldType ty,
                                         std::string_view key, std::string_view v);

// The boolean a yes/no word stands for (compared in normalize_label form),
// or none when the word is not one of the nineteen.
std::optional<bool> yes_no_word(std::string_view value);

// Wipes the used part of a reused buffer and empties it. Used instead of
// tuq::wipe on buffers that are cleared many times: the rest of the buffer
// holds only bytes wiped before, and wiping the whole capacity each time
// would make long inputs quadratic.
inline void wipe_used(std::string& s) {
  tuq::wipe_bytes(s.data(), s.size());
  s.clear();
}

// Text lines that may hold pasted secrets; wiped when they go away.
struct ScratchLines {
  std::vector<std::string> lines;
  ScratchLines() = default;
  ScratchLines(const ScratchLines&) = delete;
  ScratchLines& operator=(const ScratchLines&) = delete;
  ~ScratchLines() {
    for (std::string& s : lines)
      tuq::wipe(s);
  }
};

// "{label}: {value}" and "{line}（{reason}）" style joins.
std::string join3(std::string_view a, std::string_view b, std::string_view c);

inline constexpr std::string_view kAlreadyFilled = "（这一格已经填过了）";

// The refusals a value of a secret field can meet (the other checks are for
// ports, addresses and yes/no fields).
inline constexpr std::string_view kPlaceholderReason = "看起来是占位符，不是真的值";
inline constexpr std::string_view kNestedLabelReason =
    "这一行右边本身是一个「标签: 值」，多半是粘贴串行了";

// The last step of a paste or an imported row: the lines no field took, then
// the refused lines with their reasons, go into the notes; an entry that
// still has no title asks for one.
void finish_entry(PasteResult& result, const std::vector<std::string>& extra_lines);

}  // namespace tuq::entry::paste::detail
