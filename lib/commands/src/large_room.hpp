#pragma once
// Room for a text of megabytes (a listing's answer, its search texts), asked
// for in huge pages where the system gives them on request: fresh memory is
// faulted in one page at a time, and at tens of megabytes the faults of
// small pages cost more than writing the text.

#include <cstddef>
#include <string>

namespace tuq::commands::detail {

// Makes `text` hold at least `size` bytes without growing, as
// std::string::reserve does.
void reserve_large(std::string& text, std::size_t size);

}  // namespace tuq::commands::detail
