#pragma once
// BackendFactory: makes a fresh server client for a base URL. Used with
// static dispatch; RealBackendFactory, which builds a BackendClient carrying
// the program's version, is its one implementation.

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

#include "tuq/base/version.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/command_error.hpp"

namespace tuq::client {

// The program's version, sent in the version header of every request.
inline constexpr std::string_view kAppVersion = version::kApp;

template <class F>
concept BackendFactory = requires(const F& factory, std::string_view base_url) {
  { factory.create(base_url) } -> std::same_as<CommandResult<std::unique_ptr<Backend>>>;
};

class RealBackendFactory {
 public:
  // The default carries the client build's own version (version::kAgent,
  // "0.1.0"); start-up passes kAppVersion.
  RealBackendFactory() : client_version_(version::kAgent) {}
  explicit RealBackendFactory(std::string client_version)
      : client_version_(std::move(client_version)) {}

  // A new client without a token; a construction failure carries the
  // HttpError's text.
  CommandResult<std::unique_ptr<Backend>> create(std::string_view base_url) const;

  const std::string& client_version() const { return client_version_; }

 private:
  std::string client_version_;
};

static_assert(BackendFactory<RealBackendFactory>);

}  // namespace tuq::client
