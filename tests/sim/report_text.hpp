#pragma once
// Texts of a simulation's reports: answers and errors carry Chinese text, so
// a long one is cut between characters, never inside one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tuq::sim {

// `text` itself when it has at most `max_bytes` bytes; else its longest
// start of whole characters within `max_bytes`, then "…".
std::string clipped(std::string_view text, std::size_t max_bytes);

}  // namespace tuq::sim
