#pragma once
// Listing, opening, creating, changing, marking and deleting vault entries.
// Each runs inside AppState::with_unlocked (session lock, then store lock)
// from its first read to its answer; an entry is read from its pending
// outbox copy first and its synced record second, and the only write is one
// Store::stage_change at the end, so a failure leaves the store as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/client/command_error.hpp"
#include "tuq/commands/bind.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands {

// The entries the store lists for the keyword and the kind column (both
// passed on unchanged), in the store's order. A row whose payload does not
// open is still listed, without subtitle, website and badge. The title is
// the saved title of the opened payload; where none is to be had (a deleted
// entry, a payload that does not open) the search text's first line.
client::CommandResult<std::vector<EntrySummary>> list_entries(
    const Context& ctx, std::optional<std::string_view> keyword,
    std::optional<std::string_view> kind, std::optional<bool> include_deleted);

// The same list as the JSON array the page gets, written straight from the
// kept summaries without building a tree: what the dispatcher answers.
client::CommandResult<WipingString> list_entries_json(const Context& ctx,
                                                      std::optional<std::string_view> keyword,
                                                      std::optional<std::string_view> kind,
                                                      std::optional<bool> include_deleted);

// One entry: its pending copy (version 0) or its synced record; none:
// "没有这条记录".
client::CommandResult<EntryDetail> get_entry(const Context& ctx, std::string_view uuid);

// What the editor sends for save_entry.
struct EntryEdit {
  std::optional<std::string_view> uuid;  // none: a new entry
  std::string_view kind;                 // parsed; an unknown text is login
  std::string_view title;
  std::optional<std::string_view> category;        // none or blank: no category
  const std::vector<std::string>* tags = nullptr;  // null: no tags
  std::optional<std::string_view> notes;           // none: empty notes
  const TextMap* fields = nullptr;                 // null: every field kept
  // The version of the copy the editor opened, as get_entry (or the save
  // before) answered it; none: an older page, whose save is laid over the
  // stored copy as it is.
  std::optional<std::int64_t> opened_version;
};

// The answer to a save whose editor opened a copy that is neither the stored
// one nor one this session handed out (too long ago, or never).
inline constexpr std::string_view kStaleEditor =
    "这条记录在你打开之后又有了新版本，分不清哪些是你改的，这次没有保存。请重新打开这条记录再改。";

// Creates or changes an entry and queues it for the server. An existing
// entry saved under another kind is opened under its stored kind and sealed
// under the new one; a value that is secret under either kind stays secret.
// When the stored copy has moved on since the opened version (a pull, or
// this device's own push), the save is built on the stored copy with only
// what the person changed in the editor laid over it (merge_onto_newer);
// without the opened copy to tell that by, it is refused with kStaleEditor.
// Answers the detail with version 0.
client::CommandResult<EntryDetail> save_entry(const Context& ctx, const EntryEdit& edit);

// Sets or clears the favourite flag; "没有这条记录" when the entry is unknown.
client::CommandResult<void> set_entry_favorite(const Context& ctx, std::string_view uuid,
                                               bool favorite);

// Queues the entry's deletion: the search text is kept, the payload's
// secrets are wiped before it is sealed. "没有这条记录" when unknown.
client::CommandResult<void> delete_entry(const Context& ctx, std::string_view uuid);

}  // namespace tuq::commands
