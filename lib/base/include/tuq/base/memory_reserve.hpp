#pragma once
// Memory kept aside for the moment an allocation fails. The new-handler
// gives it back to the heap and lets that allocation fail with
// std::bad_alloc, so that what unwinds from there still finds memory: the
// JSON library's destructors allocate (a noexcept destructor that throws
// ends the program), and so does the error's own text. The failure then
// ends as an error at the boundary that catches it, never as an abort.

#include <cstddef>

namespace tuq::memory {

inline constexpr std::size_t kReserveBytes = std::size_t{32} << 20;

// Sets the reserve aside and installs the new-handler, which fails an
// allocation with memory::OutOfMemory (clean_unwind.hpp); the program calls
// it once at start, before any thread of its own.
void keep_reserve(std::size_t bytes = kReserveBytes);

// After a caught std::bad_alloc: sets the reserve aside again when there is
// room for it (a later failure then still finds it). Safe from any thread.
void rearm_reserve();

// Whether the reserve is set aside now.
bool reserve_held();

}  // namespace tuq::memory
