#pragma once
// Shared bits of the server-client tests: a client for the fake server, a
// fixed device and the request log as plain values.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_server/fake_server.hpp"
#include "tuq/base/text.hpp"
#include "tuq/client/backend_client.hpp"

namespace tuq::client::testing {

inline DeviceInfo test_device() {
  return DeviceInfo{"dev-uuid-1", "box", "linux", "0.1.0"};
}

inline BackendClient client_for(const std::string& base_url, BackendOptions options = {}) {
  auto c = BackendClient::new_with_version(base_url, "1.0.1", std::move(options));
  if (!c) ADD_FAILURE() << c.error().display();
  return std::move(c).value();
}

inline BackendClient client_for(const test::FakeServer& server) {
  return client_for(server.base_url());
}

// Lower-cased header names of a logged request, sorted.
inline std::vector<std::string> header_names(const test::LoggedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    names.push_back(text::ascii_lower(k));
  std::sort(names.begin(), names.end());
  return names;
}

// The newest logged request (a copy: the log is a snapshot).
inline test::LoggedRequest last(const std::vector<test::LoggedRequest>& log) {
  if (log.empty()) {
    ADD_FAILURE() << "no request was logged";
    return {};
  }
  return log.back();
}

}  // namespace tuq::client::testing
