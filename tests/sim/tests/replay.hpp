#pragma once
// Runs a schedule the simulation found, kept as `tuq-sync-sim --shrink`
// printed it, for the fixed tests.

#include <gtest/gtest.h>

#include "run.hpp"
#include "schedule.hpp"

namespace tuq::sim {

inline Outcome replay(const char* text) {
  const auto schedule = from_text(text);
  if (!schedule) {
    ADD_FAILURE() << "the schedule does not read";
    return {};
  }
  return run_schedule(*schedule);
}

}  // namespace tuq::sim
