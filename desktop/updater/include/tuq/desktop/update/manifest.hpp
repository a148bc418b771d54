#pragma once
// The update manifest the update host serves:
//   {"version": "1.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "…", "signature": "…"}}}
// or with "url" and "signature" at the top level instead of "platforms".
// "notes" and "pub_date" are optional; unknown keys are ignored.

#include <optional>
#include <string_view>

#include "tuq/desktop/update/updater.hpp"

namespace tuq::desktop::update {

// The package for `platform` ("{target}-{arch}") when the manifest's version
// is newer than `current_version`; nullopt when it is not newer.
UpdateResult<std::optional<Package>> read_manifest(std::string_view body, std::string_view platform,
                                                   std::string_view current_version);

}  // namespace tuq::desktop::update
