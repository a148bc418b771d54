#pragma once
// The application updater as the update commands see it: obtained from the
// configuration, it checks the update host for a package newer than the
// running version and downloads, verifies and starts one. HttpUpdaterSource
// (http_updater.hpp) is the real one; tests put stand-ins behind these.

#include <memory>
#include <optional>
#include <string>

#include "tuq/desktop/update/update_error.hpp"

namespace tuq::desktop::update {

// A package offered by the manifest for this platform.
struct Package {
  std::string version;          // as the manifest gives it
  std::string current_version;  // the running version as the updater sees it
  std::string notes;            // the manifest's notes; empty when it has none
  std::string url;              // where the package is downloaded from
  std::string signature;        // base64 of its minisign signature file

  bool operator==(const Package&) const = default;
};

class Updater {
 public:
  virtual ~Updater() = default;

  // The offered package, nullopt when the manifest offers nothing newer, or
  // the reason the manifest could not be had or read.
  virtual UpdateResult<std::optional<Package>> check() = 0;

  // Downloads the package, verifies its signature with the configured key,
  // saves it where only this user can reach it and starts it as the
  // installer, then asks the program to end. A package that fails any step
  // is never saved as a program, never run.
  virtual UpdateResult<void> download_and_install(const Package& package) = 0;
};

class UpdaterSource {
 public:
  virtual ~UpdaterSource() = default;

  // An updater for the configuration, or why the configuration is unusable.
  virtual UpdateResult<std::unique_ptr<Updater>> obtain() = 0;
};

}  // namespace tuq::desktop::update
