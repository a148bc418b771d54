#pragma once
// The clock that the store, the sync engine, the client and the commands
// share.

#include <cstdint>

namespace tuq::store::sync {

// The current Unix time in milliseconds; 0 for a clock before 1970.
std::int64_t now();

}  // namespace tuq::store::sync
