#pragma once
// The trusted root certificates built into the program (the Mozilla root
// programme's list as Debian shipped it when the program was built), as one
// PEM text. The server client trusts these and nothing else.

#include <string_view>

namespace tuq::client {

std::string_view builtin_ca_bundle();

}  // namespace tuq::client
