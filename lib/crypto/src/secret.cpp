/*
 * Holds secret bytes in a buffer that is wiped before it is replaced or destroyed.
 */
#include "tuq/crypto/secret.hpp"

#include "tuq/base/wipe.hpp"

namespace tuq::crypto {

Secret::Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}

Secret::Secret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // A moved-from vector is only promised to be valid, so clearing it makes the source surely
  // empty.
  other.bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() {
  wipe(bytes_);
}

std::string Secret::redacted() const {
  return "Secret(<" + std::to_string(bytes_.size()) + " bytes>)";
}

}  // namespace tuq::crypto
