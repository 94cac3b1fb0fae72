// Exploration: one program under many schedules on many threads, and the table of its outcomes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/tables.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/observer.h"
#include "analysis/sourcemap.h"
#include "interpreter/strategy.h"

namespace vlt {

// The seed of run i of an exploration from base: run 0 has base itself, so
// that it is the run vlt2int -1 -v -s<base> makes; the others are spread
// over all 64-bit states by a bijective mix of i.
uint64_t run_seed(uint64_t base, uint64_t i);

// What decides a run's class: how it ended, and where. Runs of one class
// end the same way: normally with the same output, or halted for the same
// reason in the same process at the same source line (a deadlock: with the
// same processes blocked at the same lines; the statement limit, whose
// place is an accident of the schedule: whatever ran into it).
struct outcome {
  std::string key;
  bool normal = false;
  bool read_input = false;  // the run asked for input
};

// One machine that runs a loaded program under one schedule after another,
// in virtual time and without files: its console captures the output and
// gives every run the same input. Resetting it for the next run costs a
// small part of a run: the start of a run reinitialises the machine, and
// the console and the strings keep their room.
class trial {
 public:
  trial(const program_tables& t, const objorder* code, const std::string& input, const run_settings& set);

  // Runs the program once from the generator state seed, as the first run
  // of vlt2int -1 -v -s<seed> makes it, observed by obs when it is given.
  void run(uint64_t seed, observer* obs = nullptr);
  // How the last run ended, its instructions placed by map (or by their
  // index when map is empty).
  outcome result(const sourcemap& map) const;
  // The scheduling decisions the last run made.
  int32_t decisions() const { return watch_.decisions; }

  const machine& state() const { return *m_; }
  const std::string& output() const { return con_.output(); }

 private:
  // Sees where each process blocked last, and counts the scheduling decisions.
  struct watcher : observer {
    int at[pmax + 1] = {};
    int32_t decisions = 0;
    void run_started(const machine&) override;
    void blocked(const machine&, int p, wait_kind, int, int at) override;
    void scheduled(const machine&, int) override { decisions++; }
  };

  std::unique_ptr<machine> m_;
  string_console con_;
  priorities prio_;
  watcher watch_;
};

struct explore_settings {
  uint64_t runs = 1;           // how many schedules
  int jobs = 1;                // worker threads
  uint64_t seed = first_seed;  // the seeds of the runs derive from it (run_seed)
  run_settings set;            // fairness and the strategy; the runs are always in virtual time
  // When set, the workers stop after their current runs.
  const std::atomic<bool>* stop = nullptr;
  // Called on the exploring thread a few times a second while the runs go on.
  std::function<void(uint64_t done, uint64_t halted, size_t outcomes, double seconds)> progress;
};

// The runs of one class: how many, and the first of them.
struct outcome_class {
  outcome what;
  uint64_t runs = 0;
  uint64_t first = 0;  // the lowest run index of the class, whatever the number of threads
  uint64_t seed = 0;   // its seed
};

struct exploration {
  std::vector<outcome_class> classes;  // the most frequent first, equal counts by their first run
  uint64_t runs = 0;                   // runs made: fewer than asked when stopped
  uint64_t halted = 0;                 // runs that ended abnormally
  bool stopped = false;
  int jobs = 0;
  run_settings set;  // as the runs had them (virtual time; the priority strategy's steps)
  double seconds = 0;
};

// The number of steps for the priority strategy when none is given: the
// scheduling decisions of a run with random slices from seed.
int32_t priority_steps(const program_tables& t, const objorder* code, const std::string& input,
                       const run_settings& set, uint64_t seed);

// Runs the program under s.runs schedules on s.jobs threads. For the
// priority strategy without a number of steps, priority_steps counts them
// from the base seed.
exploration explore(const program_tables& t, const objorder* code, const sourcemap& map,
                    const std::string& input, const explore_settings& s);

// What the table of an exploration needs besides the exploration.
struct explore_context {
  const program_tables& t;
  const objorder* code;
  std::string input;       // what every run read
  std::string objarg;      // the object file as named on the command line
  source_files files;      // what the diagnostics find the source places from
  std::string input_name;  // the file standard input came from, if known
  uint64_t requested = 0;  // the runs asked for
  uint64_t seed = 0;       // the base seed
  bool diagnostics = true; // show the diagnostics of each abnormal class's first run
};

// The table for standard output: one entry per outcome class with its
// count, first run, seed and replay command, the diagnostics of the first
// run of each abnormal class, and for different normal outputs the line
// where they first differ. The first runs are made again for it (they
// repeat exactly), on the calling thread.
std::string explore_report(const exploration& e, const explore_context& c);

// The exit status after an exploration: 0 when every run ended normally
// with one output, 3 when any halted, 7 when all ended normally with
// different outputs.
int explore_status(const exploration& e);

}  // namespace vlt
