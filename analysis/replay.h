// The command that replays one run: vlt2int with the seed and the options that fix its schedule.
#pragma once

#include <cstdint>
#include <string>

#include "interpreter/machine.h"

namespace vlt {

// What a replay of one run must reproduce.
struct replay_facts {
  std::string objarg;      // the object file as it was named on the command line
  run_settings set;        // the run's settings: fair or unfair, virtual time, the strategy
  uint64_t seed = 0;       // the generator's state at the start of the run
  bool read_input = false; // the run asked for input
  std::string input_name;  // the file the input came from, empty when not known
  bool input_kept = false; // input_name is a file written to keep the input the run read
  bool races = false;      // the run was checked for races: the replay checks it too
  std::string schedule;    // the schedule that makes the run, when it is not made from a seed
};

// "vlt2int -1 -r -u -v -s123 --random-seed=7 prog < in.txt": the run
// alone, from its seed; or "vlt2int -1 --schedule='v1 rate=3000000 a:5
// b:*' prog" from its schedule, which makes every decision of the run.
std::string replay_command(const replay_facts& f);

// The line for standard error after a run that halted: "replay: " and the
// command, and what the file of its input is when that is not the user's.
// A run that used the clock in real time repeats only as far as its timing
// does, and the line says so instead of promising the run.
std::string replay_line(const replay_facts& f, bool used_clock);

}  // namespace vlt
