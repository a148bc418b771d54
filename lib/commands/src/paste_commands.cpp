/*
 * Turns pasted text into previews of entries for the page. The text is parsed under the kind asked
 * for, and to_preview copies each result into a DTO, with notes, field values and refused lines
 * held in wiping strings. A single paste may be parsed again under the kind the parser suggests;
 * an import is parsed once.
 */
#include "tuq/commands/paste_commands.hpp"

namespace tuq::commands {
namespace {

using client::CommandError;
using client::CommandResult;
using entry::EntryKind;
using entry::paste::PasteResult;

CommandResult<PasteResult> parse_as(EntryKind kind, std::string_view text) {
  auto parsed = entry::paste::parse(kind, "", text);
  if (!parsed.ok()) return fail(CommandError(parsed.error()));
  return std::move(parsed).value();
}

}  // namespace

PastePreviewDto to_preview(const PasteResult& result, EntryKind asked) {
  const entry::EntryPayload& entry = result.payload;
  const EntryKind kind = entry.kind;
  PastePreviewDto dto;
  dto.kind = std::string(kind.key());
  // Set only when the result's kind is not the one asked for, as after the second parse in
  // parse_paste.
  if (kind != asked) dto.switched_from = std::string(asked.key());
  dto.title = entry.title;
  dto.category = entry.category;
  dto.tags = entry.tags;
  dto.notes = WipingString(entry.notes);
  // Goes by the kind's definitions, so the fields come out in that order and those without a value
  // are left out.
  for (const entry::FieldDef& def : kind.fields()) {
    if (std::optional<entry::FieldValue> value = entry.field(def.key)) {
      dto.fields.emplace_back(std::string(def.key), WipingString(value->as_text()));
    }
  }
  for (const entry::paste::Placed& placed : result.placed) {
    const entry::FieldDef* def = kind.field_def(placed.key);
    // A key that the kind does not define has no definition and is not marked secret.
    dto.placed.push_back(
        PasteFieldDto{placed.key, placed.label, def && def->ty == entry::FieldType::Secret});
  }
  for (const entry::paste::Unplaced& refused : result.unplaced) {
    dto.unplaced.push_back(PasteUnplacedDto{WipingString(refused.line), refused.reason});
  }
  dto.needs_title = result.needs_title;
  if (result.suggested_kind) dto.suggested_kind = std::string(result.suggested_kind->key());
  dto.error = result.error;
  return dto;
}

CommandResult<PastePreviewDto> parse_paste(std::string_view kind, std::string_view text) {
  const EntryKind asked = EntryKind::parse(kind);
  TUQ_TRY(PasteResult result, parse_as(asked, text));
  if (result.placed.empty() && result.suggested_kind && *result.suggested_kind != asked) {
    // A failure of this second parse fails the command, while one that merely places nothing
    // leaves the first result standing, suggestion included.
    TUQ_TRY(PasteResult second, parse_as(*result.suggested_kind, text));
    if (!second.placed.empty()) result = std::move(second);
  }
  return to_preview(result, asked);
}

CommandResult<std::vector<PastePreviewDto>> parse_import(std::string_view kind,
                                                         std::string_view text) {
  const EntryKind asked = EntryKind::parse(kind);
  auto parsed = entry::paste::parse_many(asked, text);
  if (!parsed.ok()) return fail(CommandError(parsed.error()));
  std::vector<PastePreviewDto> previews;
  previews.reserve(parsed->size());
  for (const PasteResult& result : *parsed)
    previews.push_back(to_preview(result, asked));
  return previews;
}

}  // namespace tuq::commands
