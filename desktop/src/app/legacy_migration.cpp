/*
 * Compares the stored address with each legacy one and rewrites it on a match. Errors from the
 * state are logged and not passed on, so the caller carries on either way.
 */
#include "app/legacy_migration.hpp"

#include <string>

#include "tuq/base/diag.hpp"
#include "tuq/base/text.hpp"

namespace tuq::desktop {
namespace {

std::string_view normalised(std::string_view address) {
  std::string_view out = text::trim(address);
  // Drops every trailing slash, so "host//" becomes "host"; the empty test guards back() when only
  // slashes were given.
  while (!out.empty() && out.back() == '/')
    out.remove_suffix(1);
  return out;
}

void failed(const std::string& message) {
  diag::line("[tuq] 服务端地址迁移失败，将继续使用原配置：" + message);
}

}  // namespace

void migrate_legacy_server_url(client::AppState& state, std::span<const std::string_view> legacy,
                               std::string_view default_url) {
  for (const std::string_view address : legacy) {
    // Read again on each pass, since an earlier match may have replaced it.
    auto current = state.server_url();
    if (!current.ok()) {
      failed(current.error().message());
      continue;
    }
    if (*current != normalised(address)) continue;
    auto moved = state.set_server_url(default_url);
    if (!moved.ok()) {
      failed(moved.error().message());
      continue;
    }
    diag::line("[tuq] 服务端地址已迁移：" + std::string(address) + " -> " +
               std::string(default_url));
  }
}

}  // namespace tuq::desktop
