#pragma once
// A global operator new that fails the n-th allocation of the thread that
// armed it, as a failed malloc does: the new-handler runs (the program's
// throws memory::OutOfMemory), else std::bad_alloc. Other threads (the fake
// server's) allocate as usual. Not built under a sanitizer, whose allocator
// replaces operator new itself.

#include <cstddef>

namespace tuq::testing::failing_new {

// Whether this build replaces operator new.
bool available();

// Fails this thread's `nth` allocation from now on (1: the next).
void arm(std::size_t nth);

// Stops counting; true when the armed allocation was failed.
bool disarm();

}  // namespace tuq::testing::failing_new
