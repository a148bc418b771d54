#pragma once
// The application configuration built into the program: product, window and
// the page's content security policy. Nothing of it is read from disk.

#include <string_view>

#include "tuq/base/version.hpp"
#include "tuq/desktop/build_config.hpp"

namespace tuq::desktop {

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // path under the app origin
  std::string_view title;
  int width;  // logical pixels
  int height;
  int min_width;
  int min_height;
  bool decorated;
  bool transparent;
  bool resizable;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  WindowConfig window;
  // Sent with every page file. The host's bridge is a user script, which the
  // policy does not govern, so script-src needs no hashes.
  std::string_view content_security_policy;
};

inline constexpr AppConfig kAppConfig{
    .product_name = "栖云",
    .version = version::kApp,
    .identifier = build::kAppIdentifier,
    .package_name = "tuq-desktop",
    .description = "栖云密码库的桌面版",
    .window = {.label = "main",
               .page = "/index.html",
               .title = "栖云",
               .width = 1080,
               .height = 720,
               .min_width = 860,
               .min_height = 560,
               .decorated = false,
               .transparent = true,
               .resizable = true},
    .content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; script-src 'self'; connect-src 'self'",
};

}  // namespace tuq::desktop
