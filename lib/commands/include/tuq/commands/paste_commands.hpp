#pragma once
// Turning pasted text into previews of entries. Nothing is stored: the page
// fills its editor or import list from the previews, and save_entry stores
// what the user confirms.

#include <string_view>
#include <vector>

#include "tuq/client/command_error.hpp"
#include "tuq/commands/dto.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::commands {

// The preview of one recognised entry; `switched_from` names `asked` when the
// entry was recognised as another kind.
PastePreviewDto to_preview(const entry::paste::PasteResult& result, entry::EntryKind asked);

// One pasted entry, recognised as the asked kind (an unknown text is login);
// when that places no field and the parser suggests another kind, a second
// run under the suggestion replaces it if it places at least one field.
client::CommandResult<PastePreviewDto> parse_paste(std::string_view kind, std::string_view text);

// Several entries (a table or blank-line separated blocks), in text order.
client::CommandResult<std::vector<PastePreviewDto>> parse_import(std::string_view kind,
                                                                 std::string_view text);

}  // namespace tuq::commands
