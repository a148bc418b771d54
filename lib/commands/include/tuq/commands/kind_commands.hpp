#pragma once
// The kinds as the page sees them: display names and field tables.

#include <string_view>
#include <vector>

#include "tuq/commands/dto.hpp"
#include "tuq/entry/entry_kind.hpp"

namespace tuq::commands {

// The kind's display name ("登录口令", "银行信息", …).
std::string_view kind_label(entry::EntryKind kind);

// The command `entry_kinds`: the fifteen kinds in listing order, each with
// its field table in table order. Never fails.
std::vector<KindDto> entry_kinds();

}  // namespace tuq::commands
