/*
 * Fills both switches from one environment lookup, each judged on its own, so both can be on.
 */
#include "app/test_modes.hpp"

#include "tuq/client/flow.hpp"

namespace tuq::desktop {

TestModes read_test_modes() {
  const client::flow::Lookup env = client::flow::process_env();
  TestModes modes;
  modes.self_test = client::flow::self_test_on(env);
  modes.flow_test = client::flow::flow_test_on(env);
  return modes;
}

}  // namespace tuq::desktop
