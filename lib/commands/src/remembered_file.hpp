#pragma once
// The remembered-login file of the context's data directory, sealed with the
// context's sealer (the current user's when none is given).

#include <optional>

#include "tuq/commands/context.hpp"
#include "tuq/store/remember.hpp"

namespace tuq::commands::detail {

std::optional<store::remember::Remembered> load_remembered(const Context& ctx);

}  // namespace tuq::commands::detail
