#pragma once
// The current user's data home, by the XDG rule: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; empty when neither is usable. Read
// from the environment on every call; creates nothing.

#include <filesystem>

namespace tuq::user_dirs {

std::filesystem::path data_home();

}  // namespace tuq::user_dirs
