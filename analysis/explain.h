// Why a run failed, explained: the schedule with the fewest preemptions that fails the same way, told as a story.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "analysis/replay.h"
#include "analysis/search.h"
#include "analysis/sourcemap.h"
#include "analysis/story.h"

namespace vlt {

// A run to explain: what it showed, for a search to start from, and how it
// ended, for the search to end the same way.
struct failed_run {
  std::vector<decision_point> decisions;  // as a keyed plan's entries
  std::vector<std::vector<int>> parked;   // after a deadlock: where each process waits (place_of), by process; else empty
  outcome result;
};

// Makes the run from seed again by the machine's rules (or the priority
// strategy of set), with its decisions noted.
failed_run rerun_by_rules(const program_tables& t, const objorder* code, const std::string& input,
                          const run_settings& set, const sourcemap& map, uint64_t seed);

// Makes the run a schedule makes again, with its decisions noted.
failed_run rerun_by_schedule(const program_tables& t, const objorder* code, const std::string& input,
                             const run_settings& set, const sourcemap& map, const script& s);

// What an explanation looks for and may spend.
struct explain_request {
  const program_tables& t;
  const objorder* code;
  std::string input;
  run_settings set;
  const sourcemap& map;
  replay_facts replay;       // the object, the input: how its replay command reads
  search_limits limits;
  std::set<int> watched;     // cells whose reads and writes the story tells
  // Whether to look for fewer preemptions than the run starts with, bound
  // after bound; not when the run is known to have the fewest (a
  // systematic exploration ran every schedule with fewer).
  bool search_fewer = true;
  // Watches the run the story tells as well, when given: a timeline, a
  // race checker.
  observer* also = nullptr;
};

// Ends as the failed run did: its outcome class.
wanted same_end(const outcome& o);

// The output of the schedule without preemptions (all defaults), and its class.
outcome default_end(const program_tables& t, const objorder* code, const std::string& input, const run_settings& set,
                    const sourcemap& map, std::string* output);

// Looks for the schedule with the fewest preemptions that ends as wanted,
// starting from the run (when given), and tells its run as a story.
// False when the search found none within its limits; out then says only
// what the search spent.
bool explain(const explain_request& r, const wanted& want, const failed_run* from, story& out);

// How a run ended, as the diagnostics say it: "deadlock", "abnormal halt
// in b at line 12: division by 0", "normal end".
std::string outcome_words(const machine& m, const sourcemap& map);

}  // namespace vlt
