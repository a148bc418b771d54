#pragma once
// Diagnostic lines on standard error: one whole line per call, under one
// mutex, so lines from several threads never interleave. Callers pass the
// line with its prefix ("[tuq] ", "[tuq-sync] ", "[selftest] ") and never a
// password, key or token.

#include <functional>
#include <string_view>

namespace tuq::diag {

void line(std::string_view text);

// Redirects lines (tests capture them); an empty function restores stderr.
void set_sink(std::function<void(std::string_view)> sink);

}  // namespace tuq::diag
