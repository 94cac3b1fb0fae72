// A systematic exploration: every schedule within a bound of preemptions, classed as an exploration is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/expect.h"
#include "analysis/explore.h"
#include "analysis/search.h"

namespace vlt {

struct systematic_settings {
  int bound = 0;               // the preemptions a schedule may have
  search_limits limits;        // the runs, which bound the search, and the seconds
  run_settings set;            // the rate of virtual time; fairness and strategies do not matter
  const expectation* expect = nullptr;
  // Called a few times a second while the runs go on.
  std::function<void(uint64_t done, uint64_t halted, size_t outcomes, double seconds)> progress;
};

// The classes of the schedules run, and for each the one with the fewest
// preemptions among them, for an explanation to start from.
struct systematic_result {
  exploration e;  // bound and exhausted set; each class's schedule set, its seed 0
  std::vector<std::vector<decision_point>> fewest;  // by class, as keyed plan entries
  std::vector<int> preemptions;                     // by class: how many that one has
};

// Runs every schedule with at most s.bound preemptions (preempting only
// where it can matter) and every way of the other decisions, depth first
// from the schedule without preemptions, on one thread, until they are all
// run or a limit is reached.
systematic_result explore_systematically(const program_tables& t, const objorder* code, const sourcemap& map,
                                         const std::string& input, const systematic_settings& s);

}  // namespace vlt
