/*
 * Reads an update manifest into a Package, or into an empty optional when it offers nothing newer
 * than the running version. The version is judged first, so a manifest that is not newer passes
 * even when its download fields are absent. Version and notes come from the top object; the
 * address and signature come from the platform's entry if platforms are listed. Nothing is fetched
 * or verified here.
 */
#include "tuq/desktop/update/manifest.hpp"

#include <string>

#include "tuq/base/json.hpp"
#include "tuq/desktop/update/version_order.hpp"

namespace tuq::desktop::update {
namespace {

UpdateError unreadable(std::string_view why) {
  return UpdateError("更新清单看不懂：" + std::string(why));
}

}  // namespace

UpdateResult<std::optional<Package>> read_manifest(std::string_view body, std::string_view platform,
                                                   std::string_view current_version) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(unreadable(parsed.error().message));
  auto top = json::ObjectReader::of(*parsed);
  if (!top) return fail(unreadable(top.error().message));

  auto version = top->string("version");
  if (!version) return fail(unreadable(version.error().message));
  const auto order = compare_versions(*version, current_version);
  if (!order) return fail(UpdateError("更新清单里的版本号 " + *version + " 无效"));
  // Equal counts as up to date, and so does older: with 1.2.0 running, a manifest for 1.1.9 offers
  // nothing, which rules out a downgrade.
  if (*order <= 0) return std::optional<Package>();

  auto notes = top->opt_string("notes");
  if (!notes) return fail(unreadable(notes.error().message));
  if (auto pub_date = top->opt_string("pub_date"); !pub_date) {
    return fail(unreadable(pub_date.error().message));
  }

  // The platform's entry when the manifest lists platforms, else the top.
  const json::Json* source = &*parsed;
  if (top->has("platforms")) {
    auto platforms = top->object("platforms");
    if (!platforms) return fail(unreadable(platforms.error().message));
    const auto entry = (*platforms)->find(std::string(platform));
    // A manifest that lists platforms must list this one; there is no fallback to a top-level url.
    if (entry == (*platforms)->end()) {
      return fail(UpdateError("更新清单里没有 " + std::string(platform) + " 平台的安装包"));
    }
    // Points into `parsed`, which must stay unchanged until the reader is done.
    source = &*entry;
  }
  auto reader = json::ObjectReader::of(*source);
  if (!reader) return fail(unreadable(reader.error().message));
  auto url = reader->string("url");
  if (!url) return fail(unreadable(url.error().message));
  auto signature = reader->string("signature");
  if (!signature) return fail(unreadable(signature.error().message));

  Package package;
  package.version = std::move(*version);
  package.current_version = std::string(current_version);
  package.notes = notes->value_or(std::string());
  package.url = std::move(*url);
  package.signature = std::move(*signature);
  return std::optional<Package>(std::move(package));
}

}  // namespace tuq::desktop::update
