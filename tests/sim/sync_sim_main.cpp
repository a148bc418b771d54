// tuq-sync-sim: runs many simulation schedules and says how many held.
//   tuq-sync-sim [--seeds N] [--first S] [--steps K] [--honest | --hostile] [--jobs J]
//                [--extended] [--account-steps] [--devices 3|4] [--brief]
//   tuq-sync-sim --shrink S [--honest | --hostile] [--steps K] [--extended] [--devices 3|4]
//                [--keep TEXT]
//   tuq-sync-sim --replay FILE   (a schedule as a report printed it)
// Each seed runs an honest and a hostile schedule unless one kind is named.
// --extended also draws kills in the middle of a round, lost push answers
// and restores that take the tokens with them or that no sequence shows;
// without it a seed makes the schedule it always made. --account-steps also
// changes the master password now and then (some of those answers lost).
// --shrink drops the steps of seed S's schedule, one by one, that it still
// fails without in the same way (its first violation, or the one containing
// TEXT), and prints the shortest schedule found, to keep as a fixed test.
// The report of each schedule that did not hold goes to stderr (the first
// three in full), so that it can be kept as a fixed test. --brief gives
// each of them one line, its first violation (for runs cut into many
// pieces, whose reports a script gathers).

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run.hpp"
#include "tuq/base/diag.hpp"

namespace {

// What a violation says with its numbers and device names left out, so that
// a shrink keeps to the fault it started from rather than drifting to
// another one that fails sooner.
std::string kind_of(const std::string& violation) {
  std::string out;
  for (std::size_t i = 0; i < violation.size(); ++i) {
    const char c = violation[i];
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != 'N') out += 'N';
    } else if (c == 'd' && i + 1 < violation.size() && violation[i + 1] >= '0' &&
               violation[i + 1] <= '9' && (i == 0 || violation[i - 1] == ' ')) {
      out += "dK";
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool fails_alike(const tuq::sim::Outcome& o, const std::string& kind) {
  if (o.held) return false;
  for (const std::string& v : o.violations) {
    if (kind_of(v) == kind) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine's diagnostic lines of every round of every schedule are not
  // read: what a failing schedule did is in its report. A replay shows them.
  tuq::diag::set_sink([](std::string_view) {});
  // Every sealed copy allocates and wipes a compressor's state of a few
  // hundred kilobytes. Above the allocator's mapping threshold each of them
  // is a fresh mapping, its pages faulted in and unmapped again; kept in
  // the heap (and the heap not given back) they cost a fraction.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::uint64_t seeds = 100, first = 1;
  int steps = 60, jobs = 2;
  bool honest = true, hostile = true, brief = false;
  std::optional<std::uint64_t> shrink;
  tuq::sim::Variant variant;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto number = [&]() { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
    if (arg == "--seeds") {
      seeds = number();
    } else if (arg == "--first") {
      first = number();
    } else if (arg == "--steps") {
      steps = static_cast<int>(number());
    } else if (arg == "--extended") {
      variant.extended = true;
    } else if (arg == "--account-steps") {
      variant.account_steps = true;
    } else if (arg == "--devices") {
      variant.devices = static_cast<int>(number());
      if (variant.devices < 1 || variant.devices > tuq::sim::kMaxDevices) {
        std::fprintf(stderr, "tuq-sync-sim: --devices takes 1 to %d\n", tuq::sim::kMaxDevices);
        return 2;
      }
    } else if (arg == "--jobs") {
      jobs = std::max(1, static_cast<int>(number()));
    } else if (arg == "--replay" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const auto schedule = tuq::sim::from_text(text);
      if (!schedule) {
        std::fprintf(stderr, "tuq-sync-sim: %s is not a schedule\n", argv[i]);
        return 2;
      }
      tuq::diag::set_sink({});
      const tuq::sim::Outcome o = tuq::sim::run_schedule(*schedule);
      std::printf("%s\n", o.held ? "the schedule held" : o.report.c_str());
      return o.held ? 0 : 1;
    } else if (arg == "--shrink") {
      shrink = number();
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--brief") {
      brief = true;
    } else if (arg == "--honest") {
      hostile = false;
    } else if (arg == "--hostile") {
      honest = false;
    } else {
      std::fprintf(stderr,
                   "usage: tuq-sync-sim [--seeds N] [--first S] [--steps K] [--honest | --hostile] "
                   "[--jobs J] [--extended] [--account-steps] [--devices 3|4] [--brief]\n"
                   "       tuq-sync-sim --shrink S [--honest | --hostile] [--steps K] [--extended] "
                   "[--devices 3|4] [--keep TEXT]\n"
                   "       tuq-sync-sim --replay FILE\n");
      return 2;
    }
  }
  if (shrink) {
    tuq::sim::Schedule s = tuq::sim::generate(*shrink, !honest, steps, variant);
    const tuq::sim::Outcome first = tuq::sim::run_schedule(s);
    if (first.held) {
      std::printf("seed %llu holds: nothing to shrink\n", static_cast<unsigned long long>(*shrink));
      return 0;
    }
    // The first violation, or the one --keep names by its start.
    std::string kind = kind_of(first.violations.front());
    for (const std::string& v : first.violations) {
      if (!keep.empty() && v.find(keep) != std::string::npos) {
        kind = kind_of(v);
        break;
      }
    }
    for (std::size_t i = s.steps.size(); i-- > 0;) {
      tuq::sim::Schedule without = s;
      without.steps.erase(without.steps.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails_alike(tuq::sim::run_schedule(without), kind)) s = std::move(without);
    }
    const tuq::sim::Outcome o = tuq::sim::run_schedule(s);
    std::printf("%s\n", o.held ? tuq::sim::to_text(s).c_str() : o.report.c_str());
    return 0;
  }
  struct Job {
    std::uint64_t seed;
    bool hostile;
  };
  std::vector<Job> queue;
  for (std::uint64_t s = first; s < first + seeds; ++s) {
    if (honest) queue.push_back({s, false});
    if (hostile) queue.push_back({s, true});
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> held_honest{0}, held_hostile{0}, shown{0}, restores{0};
  std::mutex out;
  std::vector<std::uint64_t> failed_honest, failed_hostile;
  // Every kind of violation seen, with the schedules that showed it: one
  // fault that fails many schedules first does not hide the others.
  struct Seen {
    int schedules = 0;
    std::vector<std::string> first;  // a few of them, "hostile 17"
  };
  std::map<std::string, Seen> kinds;
  auto work = [&] {
    for (std::size_t i; (i = next++) < queue.size();) {
      const Job job = queue[i];
      const tuq::sim::Outcome o =
          tuq::sim::run_schedule(tuq::sim::generate(job.seed, job.hostile, steps, variant));
      restores += o.restores;
      if (o.held) {
        ++(job.hostile ? held_hostile : held_honest);
        continue;
      }
      std::lock_guard<std::mutex> lock(out);
      (job.hostile ? failed_hostile : failed_honest).push_back(job.seed);
      std::set<std::string> mine;
      for (const std::string& v : o.violations)
        mine.insert(kind_of(v));
      for (const std::string& k : mine) {
        Seen& seen = kinds[k];
        ++seen.schedules;
        if (seen.first.size() < 5)
          seen.first.push_back((job.hostile ? "hostile " : "honest ") + std::to_string(job.seed));
      }
      if (!brief && shown++ < 3) {
        std::fprintf(stderr, "%s\n", o.report.c_str());
      } else {
        std::fprintf(stderr, "seed %llu %s did not hold: %s\n",
                     static_cast<unsigned long long>(job.seed), job.hostile ? "hostile" : "honest",
                     o.violations.front().c_str());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j)
    threads.emplace_back(work);
  for (auto& t : threads)
    t.join();
  const auto count = [&](bool kind) { return kind ? static_cast<int>(seeds) : 0; };
  std::printf(
      "sync simulation: %d of %d honest schedules held, %d of %d hostile schedules held "
      "(%d steps each, %d devices%s; %d restores from a backup took effect)\n",
      held_honest.load(), count(honest), held_hostile.load(), count(hostile), steps,
      variant.devices,
      variant.account_steps ? ", extended with account steps"
      : variant.extended    ? ", extended"
                            : "",
      restores.load());
  auto list = [](const char* kind, const std::vector<std::uint64_t>& seeds_failed) {
    if (seeds_failed.empty()) return;
    std::printf("%s seeds that did not hold:", kind);
    for (auto s : seeds_failed)
      std::printf(" %llu", static_cast<unsigned long long>(s));
    std::printf("\n");
  };
  list("honest", failed_honest);
  list("hostile", failed_hostile);
  for (const auto& [kind, seen] : kinds) {
    std::printf("%6d schedules: %s (", seen.schedules, kind.c_str());
    for (std::size_t i = 0; i < seen.first.size(); ++i)
      std::printf("%s%s", i ? ", " : "", seen.first[i].c_str());
    std::printf("%s)\n", seen.schedules > static_cast<int>(seen.first.size()) ? ", …" : "");
  }
  return failed_honest.empty() && failed_hostile.empty() ? 0 : 1;
}
