#pragma once
// The two start-up switches of the test modes. A switch is on when its
// variable is set, valid Unicode and not blank after trimming ("0" and
// "false" switch it on too).

#include <string_view>

namespace tuq::desktop {

struct TestModes {
  bool self_test = false;
  bool flow_test = false;

  bool any() const { return self_test || flow_test; }
};

bool switch_on(std::string_view variable);

// TUQ_SELFTEST, then TUQ_FLOWTEST.
TestModes read_test_modes();

}  // namespace tuq::desktop
