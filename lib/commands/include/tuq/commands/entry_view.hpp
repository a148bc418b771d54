#pragma once
// How an opened entry is shown: the list row's badge, subtitle, website and
// title, and the detail record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tuq/commands/dto.hpp"
#include "tuq/entry/payload.hpp"

namespace tuq::commands {

// The badge of a game (ban state at `now_ms`), a cdkey (redeemed, valid
// until, available), an identity or api entry (valid until); none for other
// kinds and for an identity or api entry without its date.
std::optional<EntryStatusDto> entry_status(const entry::EntryPayload& payload, std::int64_t now_ms);

// A game entry whose ban_status is "temporary": its ban_until as an
// integer; none for anything else (or an unreadable time).
std::optional<std::int64_t> temporary_ban_until(const entry::EntryPayload& payload);

// A game's badge when it is not banned for good: "temporary_ban" while
// `now_ms` is before `until`, "normal" otherwise.
EntryStatusDto timed_ban_badge(std::optional<std::int64_t> until, std::int64_t now_ms);

// A game entry's account: the first line of a plain text value, trimmed;
// none for every other kind or when that is empty.
std::optional<std::string> entry_subtitle(const entry::EntryPayload& payload);

// The first of url, urls, console_url, endpoint whose first line (trimmed)
// begins with http:// or https:// (scheme in any letter case), as written.
std::optional<std::string> entry_website(const entry::EntryPayload& payload);

// The search text's first line: everything before the first line feed,
// without a carriage return just before it.
std::string first_line_of(std::string_view search_text);

// The detail of an opened entry: one field per row of its kind's table.
// `created_fallback` stands in for a creation time below 1.
EntryDetail to_detail(const entry::EntryPayload& payload, std::int64_t version,
                      std::int64_t created_fallback, std::int64_t updated_at);

}  // namespace tuq::commands
