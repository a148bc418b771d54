#pragma once
// What must be true once a simulation has settled: every device and the
// server hold the same entries, every value the oracle says must last is on
// every device, an entry the user deleted last stays deleted, nothing is queued or in conflict, no
// cursor runs ahead of the server and every store passes SQLite's integrity check.

#include <string>
#include <vector>

#include "world.hpp"

namespace tuq::sim {

std::vector<std::string> check_end(World& world);

}  // namespace tuq::sim
