#pragma once
// The real updater: the manifest and the package over HTTPS (libcurl, the
// server client's TLS settings and built-in roots; plain http only to
// 127.0.0.1), the package held in memory under a size cap, its minisign
// signature verified, then written with mode 0700 into a fresh private
// directory and started as a detached installer, after which `request_exit`
// is called so the host ends the program.

#include <filesystem>
#include <functional>
#include <memory>

#include "tuq/desktop/update/updater.hpp"
#include "tuq/desktop/update/updater_config.hpp"

namespace tuq::desktop::update {

// Starts a verified installer program; the default is start_detached.
using InstallerStart = std::function<UpdateResult<void>(const std::filesystem::path&)>;

class HttpUpdaterSource final : public UpdaterSource {
 public:
  // `request_exit` runs once the installer is started (the desktop program
  // posts a quit to its main loop there); it may be empty.
  HttpUpdaterSource(UpdaterConfig config, std::function<void()> request_exit,
                    InstallerStart start = {});

  // Checks the configuration: the public key decodes, the endpoint is https
  // (or http://127.0.0.1).
  UpdateResult<std::unique_ptr<Updater>> obtain() override;

 private:
  UpdaterConfig config_;
  std::function<void()> request_exit_;
  InstallerStart start_;
};

}  // namespace tuq::desktop::update
