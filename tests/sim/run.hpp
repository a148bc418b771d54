#pragma once
// Runs one schedule in a fresh world, settles it and checks the invariants.

#include <string>
#include <vector>

#include "schedule.hpp"

namespace tuq::sim {

struct Outcome {
  bool held = false;
  std::vector<std::string> violations;
  int restores = 0;  // restores from a backup that took effect
  // For a schedule that did not hold: the schedule (to replay it as a fixed
  // test), what each step answered and every broken invariant.
  std::string report;
  // What each step did, one line each, held or not.
  std::string log;
};

Outcome run_schedule(const Schedule& schedule);

}  // namespace tuq::sim
