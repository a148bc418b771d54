#pragma once
// The data directory and the vault database kept to their owner, whatever
// the umask: tuq.db holds what an offline guess of the master password
// needs and the search text of every entry. The folder is made 0700, the
// database and its journals 0600; ones an earlier release left open to
// others are closed at start.

#include <filesystem>
#include <string>

#include "tuq/base/result.hpp"

namespace tuq::desktop {

// Creates `dir` with its missing ancestors and leaves `dir` itself 0700 (an
// existing one loses its group and other bits, except on a read-only file
// system, where no mode can change). Fails with the system's text.
Result<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Creates the database file 0600 when it is absent, and takes the group and
// other bits from an existing one and from its journals. SQLite gives the
// journals it creates the database file's mode. A file that cannot be
// written or created (a read-only file system, no write permission) is left
// to the store's open, which says why in a person's words.
Result<void, std::string> make_private_db(const std::filesystem::path& db);

// The name to hand SQLite for the file at `path`. SQLite reads a name that
// begins with "file:" as a URI whose query could switch the vault to memory
// or another file; such a relative path is anchored so that it names the file.
std::string sqlite_file_name(const std::filesystem::path& path);

}  // namespace tuq::desktop
