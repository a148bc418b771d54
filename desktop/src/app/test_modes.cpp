#include "app/test_modes.hpp"

#include <cstdlib>
#include <string>

#include "tuq/base/text.hpp"

namespace tuq::desktop {

bool switch_on(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && text::is_valid_utf8(value) && !text::is_blank(value);
}

TestModes read_test_modes() {
  TestModes modes;
  modes.self_test = switch_on("TUQ_SELFTEST");
  modes.flow_test = switch_on("TUQ_FLOWTEST");
  return modes;
}

}  // namespace tuq::desktop
