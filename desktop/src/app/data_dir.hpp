#pragma once
// Where the program keeps its files: the folder `tuq` under $APPDATA when it
// is set and valid Unicode (as on Windows; also how a second instance on the
// same account gets its own data); otherwise under the user's data home
// ($XDG_DATA_HOME, else ~/.local/share); the current directory only as the
// last resort.

#include <filesystem>
#include <string>

namespace tuq::desktop {

// Reads the environment on every call and creates nothing.
std::filesystem::path data_dir();

// A path as diagnostics show it: in double quotes, with every backslash and
// double quote inside preceded by a backslash.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tuq::desktop
