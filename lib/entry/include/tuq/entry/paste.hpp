#pragma once
// Paste recognition and batch import: turns text a user pasted (label/value
// lines, a spreadsheet block, a CSV export) into entries of a kind. Pure
// computation on untrusted text: no state, no files, no clock. Every line the
// parser cannot place ends up in the entry's notes, so nothing pasted is lost.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"

namespace tuq::entry::paste {

// One pasted value placed into a field. The value may be a secret, so its
// buffer is wiped when it goes away.
struct Placed {
  std::string key;    // field key
  std::string label;  // the FieldDef label of that key in the kind's table
  std::string value;  // the value as placed, trimmed

  Placed() = default;
  Placed(std::string k, std::string l, std::string v)
      : key(std::move(k)), label(std::move(l)), value(std::move(v)) {}
  Placed(const Placed&) = default;
  Placed(Placed&&) = default;
  Placed& operator=(const Placed&) = default;
  Placed& operator=(Placed&&) = default;
  ~Placed();
  bool operator==(const Placed&) const = default;
};

// One pasted line refused by the value checks, with the reason. The line may
// hold a secret, so it is wiped when it goes away.
struct Unplaced {
  std::string line;    // the refused line, trimmed ("header: value" for tables)
  std::string reason;  // the refusal text of validate()

  Unplaced() = default;
  Unplaced(std::string l, std::string r) : line(std::move(l)), reason(std::move(r)) {}
  Unplaced(const Unplaced&) = default;
  Unplaced(Unplaced&&) = default;
  Unplaced& operator=(const Unplaced&) = default;
  Unplaced& operator=(Unplaced&&) = default;
  ~Unplaced();
  bool operator==(const Unplaced&) const = default;
};

// What one pasted text (or one table row) was recognised as.
struct PasteResult {
  EntryPayload payload;            // uuid and kind as given; favourite, history, times untouched
  std::vector<Placed> placed;      // fields filled, in the order filled
  std::vector<Unplaced> unplaced;  // refused lines, in text order
  bool needs_title = false;        // the entry ended without any title
  std::optional<EntryKind> suggested_kind;  // the kind the text looks most like
  // Import only: why the rest of the table could not be read; the result
  // then holds nothing of it and is not an entry to save.
  std::optional<std::string> error;
};

// What a label resolves to. Field targets point into the static field
// tables, so a LabelTarget can be copied and kept freely.
struct LabelTarget {
  enum Tag : std::uint8_t { Title, Category, Notes, Tags, Field };
  Tag tag = Title;
  std::string_view key;    // Field only: a key of the kind's table
  std::string_view label;  // Field only: that row's label

  static LabelTarget field(std::string_view key, std::string_view label) {
    return {Field, key, label};
  }
  bool operator==(const LabelTarget&) const = default;
};

// One column of an imported table's header.
struct Column {
  std::string header;                 // the header cell, trimmed
  std::optional<LabelTarget> target;  // what it resolves to; none: unrecognised
  bool operator==(const Column&) const = default;
};

// A table read by read_table(): its kind, columns and the data rows that hold
// at least one non-blank cell. Cells are trimmed and wiped on destruction.
struct Table {
  EntryKind kind;
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> row_lines;  // the line (from 1) each row began on
  char separator = ',';                // TAB or ','
  // The line (from 1) of a quote that opened a cell and never closed: the
  // text from it to the end is no cell, and `rows` hold only the rows before.
  std::optional<std::size_t> unclosed_quote_line;

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;
  ~Table();
};

// --- recognition ---

// Recognises one pasted text as an entry of `kind` with the given uuid.
// Never fails on its own; the error type lets callers pass errors on.
Result<PasteResult, crypto::CryptoError> parse(EntryKind kind, std::string_view uuid,
                                               std::string_view text);

// Splits one line at the earliest of "：" ":" "＝" "=" "→" "=>" TAB ("=>" over
// "=" at the same place), else at the first double space when the label is at
// most 20 characters. Returns views into `line`: the label untrimmed, the
// value untrimmed (after a double space, without its leading white space).
std::optional<std::pair<std::string_view, std::string_view>> split_once_separator(
    std::string_view line);

// The comparable form of a label: trimmed, leading marks (# * - > · • ＊)
// stripped, lower-cased, with white space and "-", ".", "_" removed.
std::string normalize_label(std::string_view label);

// Resolves a label for `kind`: common synonyms first, then the kind's field
// keys and labels, then the kind's aliases.
std::optional<LabelTarget> lookup(EntryKind kind, std::string_view label);

// True for a line in which a paste or an import keeps in the notes a value it
// did not place, "{label}{separator}{value}（{why}）" with why the repeated
// cell's text or a refusal a secret can meet (placeholder, nested label),
// whose label resolves for `kind` to a field the kind's table types as
// secret. The search text, stored in the clear, leaves such lines out.
bool is_kept_secret_line(EntryKind kind, std::string_view line);

// Splits a tags value at , ， ; ； / | and space; trims, drops empty pieces,
// keeps the order.
std::vector<std::string> split_tags(std::string_view text);

// A line with no separator and at most 60 characters.
bool is_title_candidate(std::string_view line);

// Closes a multi-line capture: appends to the notes (target none) or sets the
// body field (`target` its key) and records it in `placed`. A capture that is
// blank after trimming does nothing.
void commit_continuation(EntryPayload& payload, EntryKind kind,
                         std::optional<std::string_view> target, std::string_view captured,
                         std::vector<Placed>& placed);

// Appends `line` to `text`, after a line break unless `text` is empty.
void push_line(std::string& text, std::string_view line);

// The kind whose table resolves the most distinct field labels of the text,
// when it is unique and above zero.
std::optional<EntryKind> guess_kind(std::string_view text);

// --- value checks ---

// Decides whether `value` may be placed into the field `key` of `kind`
// (`label` and `ty` are that row's label and type). Returns the refusal text,
// or none when the value may be placed.
std::optional<std::string> validate(EntryKind kind, std::string_view label, FieldType ty,
                                    std::string_view key, std::string_view value);

// A template placeholder: a lone punctuation mark, a run of *, -, x and the
// like, or a word such as 无, N/A or 待填写, possibly bracketed.
bool is_placeholder(std::string_view value);

// --- batch import ---

// Recognises a table (tab- or comma-separated with a header row) or several
// blank-line separated blocks; one result per data row or block, in order.
// A table row whose cells cannot stand under their headers (more cells than
// the header, a line break in a one-line column, other rows swallowed by a
// quote) gives a result that carries only the error naming its line. A table
// whose quote never closes ends with one more such result, naming the line
// the unfinished cell began on.
Result<std::vector<PasteResult>, crypto::CryptoError> parse_many(EntryKind kind,
                                                                 std::string_view text);

// What a table header resolves to for `kind` (lookup()).
std::optional<LabelTarget> column_target(EntryKind kind, std::string_view header);

// Recognises one table row; a short row gets empty cells.
PasteResult from_cells(EntryKind kind, std::span<const Column> columns,
                       std::span<const std::string> cells);

// Reads `text` as a table for the chosen kind; none when it is not one (no
// separator in the header line, fewer than 2 header cells, or fewer than 2
// recognised columns for every kind). The header is the first row with a
// non-blank cell. The table takes another kind only when that kind
// recognises more columns than the chosen one.
std::optional<Table> read_table(EntryKind chosen, std::string_view text);

}  // namespace tuq::entry::paste
