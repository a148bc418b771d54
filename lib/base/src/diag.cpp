/*
 * Sends diagnostic lines to an installed sink, or to stderr when none is set, with one mutex
 * covering both the sink and the writing.
 */
#include "tuq/base/diag.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tuq::diag {
namespace {
std::mutex& diag_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& sink_ref() {
  static std::function<void(std::string_view)> s;
  return s;
}
}  // namespace

void line(std::string_view text) {
  std::lock_guard<std::mutex> lock(diag_mutex());
  if (sink_ref()) {
    // Runs with the mutex held, so a sink must not call line() or set_sink() itself.
    sink_ref()(text);
    return;
  }
  std::string whole(text);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

void set_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(diag_mutex());
  sink_ref() = std::move(sink);
}

}  // namespace tuq::diag
