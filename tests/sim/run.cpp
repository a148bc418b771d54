/*
 * Plays a schedule in a World of its own, lets the devices settle, and then checks the end state,
 * gathering the violations of all stages into one Outcome.
 */
#include "run.hpp"

#include "invariants.hpp"
#include "world.hpp"

namespace tuq::sim {

Outcome run_schedule(const Schedule& schedule) {
  Outcome out;
  World world(schedule.seed, schedule.devices);
  if (!world.ready()) {
    out.violations.push_back("the world did not start: no server or no account");
  } else {
    for (std::size_t i = 0; i < schedule.steps.size(); ++i)
      world.run_step(static_cast<int>(i), schedule.steps[i]);
    // Failing to settle does not skip the end checks, so the report also shows what state the
    // devices were left in.
    if (!world.settle()) out.violations.push_back("the devices did not come to rest");
    out.violations.insert(out.violations.end(), world.violations.begin(), world.violations.end());
    for (std::string& v : check_end(world))
      out.violations.push_back("end: " + std::move(v));
  }
  out.restores = world.restores;
  for (const std::string& line : world.log)
    out.log += line + "\n";
  // Derived only now that every stage has added its violations; a world that did not start counts
  // as not held.
  out.held = out.violations.empty();
  if (!out.held) {
    out.report = "schedule (replay it with from_text):\n" + to_text(schedule) + "steps:\n";
    for (const std::string& line : world.log)
      out.report += "  " + line + "\n";
    out.report += "broken:\n";
    for (const std::string& v : out.violations)
      out.report += "  " + v + "\n";
  }
  return out;
}

}  // namespace tuq::sim
