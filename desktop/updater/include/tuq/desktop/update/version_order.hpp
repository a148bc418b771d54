#pragma once
// How the updater orders version texts: "x.y.z", an optional leading "v",
// an optional pre-release after "-" (lower than the release itself) and
// build data after "+" (ignored), compared by semantic-versioning rules.

#include <optional>
#include <string_view>

namespace tuq::desktop::update {

// <0, 0 or >0 as a is older than, equal to or newer than b; nullopt when
// either text is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace tuq::desktop::update
