#pragma once
// The two start-up switches of the test modes, as the flow module reads them
// (set, valid Unicode and not blank after trimming; "0" and "false" switch a
// mode on too).

namespace tuq::desktop {

struct TestModes {
  bool self_test = false;
  bool flow_test = false;

  bool any() const { return self_test || flow_test; }
};

// TUQ_SELFTEST, then TUQ_FLOWTEST, from the process environment.
TestModes read_test_modes();

}  // namespace tuq::desktop
