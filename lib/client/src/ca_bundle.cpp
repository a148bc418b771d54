/*
 * Joins the generated certificate texts into one string on the first call and keeps it until the
 * program ends, so the returned view stays valid.
 */
#include "tuq/client/ca_bundle.hpp"

#include <cstddef>
#include <string>

namespace tuq::client {
namespace generated {
extern const std::string_view kCaCertificates[];
extern const std::size_t kCaCertificateCount;
}  // namespace generated

std::string_view builtin_ca_bundle() {
  static const std::string bundle = [] {
    std::string all;
    for (std::size_t i = 0; i < generated::kCaCertificateCount; ++i) {
      all += generated::kCaCertificates[i];
      // Keeps one text's last line from running into the next text's first.
      if (!all.empty() && all.back() != '\n') all += '\n';
    }
    return all;
  }();
  return bundle;
}

}  // namespace tuq::client
