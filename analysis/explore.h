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
#include "analysis/expect.h"
#include "analysis/priorities.h"
#include "analysis/races.h"
#include "analysis/sourcemap.h"

namespace vlt {

// The seed of run i of an exploration from base: run 0 has base itself, so
// that it is the run vlt2int -1 -v -s<base> makes; the others are spread
// over all 64-bit states by a bijective mix of i.
uint64_t run_seed(uint64_t base, uint64_t i);

// What decides a run's class: how it ended, and where. Runs of one class
// end the same way: normally with the same output, or halted for the same
// reason at the same source line, in whichever process (a deadlock: with
// the same processes blocked at the same lines; the statement limit, whose
// place is an accident of the schedule: whatever ran into it).
struct outcome {
  std::string key;
  char kind = 'N';          // 'N' a normal end, 'H' a halt, 'D' a deadlock, 'L' the statement limit
  bool read_input = false;  // the run asked for input
  int line = 0;             // a halt's source line, 0 when not known
  int column = 0;           // and its column, 0 when not known
  std::string process;      // the process a halt is in ("b", "phil[2]", "main program")
  bool expected = true;     // a normal end gave the expected output (always without an expectation)

  bool normal() const { return kind == 'N'; }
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
  // of vlt2int -1 -v -s<seed> makes it, observed by obs when it is given,
  // its decisions made by strat when it is given (in place of the
  // priority strategy of the settings, if any).
  void run(uint64_t seed, observer* obs = nullptr, strategy* strat = nullptr);
  // How the last run ended, its instructions placed by map (or by their
  // index when map is empty).
  outcome result(const sourcemap& map) const;
  // The scheduling decisions the last run made.
  int32_t decisions() const { return watch_.decisions; }
  // Whether the last run started a process.
  bool started_processes() const { return watch_.started; }

  const machine& state() const { return *m_; }
  // What the last run wrote: the console's whole text, and the program's own.
  const std::string& output() const { return con_.output(); }
  std::string_view program_output() const { return program_text(con_.output(), *m_); }

 private:
  // Sees where each process blocked last, counts the scheduling decisions,
  // and notes whether a process started.
  struct watcher : observer {
    int at[pmax + 1] = {};
    int32_t decisions = 0;
    bool started = false;
    void run_started(const machine&) override;
    void process_started(const machine&, int) override { started = true; }
    void blocked(const machine&, int p, wait_kind, int, int at) override;
    void scheduled(const machine&, int) override { decisions++; }
  };

  std::unique_ptr<machine> m_;
  string_console con_;
  priority_strategy prio_;
  watcher watch_;
};

struct explore_settings {
  uint64_t runs = 1;           // how many schedules
  int jobs = 1;                // worker threads
  uint64_t seed = first_seed;  // the seeds of the runs derive from it (run_seed)
  run_settings set;            // fairness and the strategy; the runs are always in virtual time
  const expectation* expect = nullptr;  // what a normal end must print, if anything
  bool races = false;       // check every run for races
  bool races_fail = false;  // and a race makes the exit status 9 (explore_status)
  // When set, the workers stop after their current runs.
  const std::atomic<bool>* stop = nullptr;
  // Called on the exploring thread every progress_every seconds at most
  // while the runs go on.
  std::function<void(uint64_t done, uint64_t halted, size_t outcomes, double seconds)> progress;
  double progress_every = 0.2;
};

// The runs of one class: how many, and the first of them.
struct outcome_class {
  outcome what;
  uint64_t runs = 0;
  uint64_t first = 0;  // the lowest run index of the class, whatever the number of threads
  uint64_t seed = 0;   // its seed
  std::string schedule;  // of a systematic exploration: the first run's schedule, which replays it in place of a seed
  // A halt's processes and the runs that halted in each, the most first,
  // equal counts by name.
  std::vector<std::pair<std::string, uint64_t>> processes;
};

// A race that runs showed (the same variable at the same pair of lines):
// how many runs, the lowest run index among them, whatever the number of
// threads, and the race as that run found it.
struct race_class {
  race found;
  std::string report;  // as vlt2int -r writes it after that run
  bool read_input = false;  // that run asked for input
  uint64_t runs = 0;
  uint64_t first = 0;
  uint64_t seed = 0;
};

struct exploration {
  std::vector<outcome_class> classes;  // the abnormal first, then the most frequent first, equal counts by their first run
  uint64_t runs = 0;                   // runs made: fewer than asked when stopped
  uint64_t halted = 0;                 // runs that ended abnormally
  uint64_t unexpected = 0;             // runs that ended normally without the expected output
  bool graded = false;                 // an expectation graded the normal ends
  bool processes = false;              // some run started a process
  bool stopped = false;
  int bound = -1;      // a systematic exploration: every schedule with at most this many preemptions
  bool exhausted = false;  // and all of them were run
  bool races_checked = false;          // every run was checked for races
  bool races_fail = false;             // and a race sets the exit status
  std::vector<race_class> races;       // the most runs first, equal counts by their first run
  uint64_t raced = 0;                  // runs that showed a race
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

// The exit status after an exploration: 3 when any run halted; graded by
// an expectation, 8 when a normal end did not give the expected output,
// otherwise 0; ungraded, 7 when the runs ended normally with different
// outputs and some run started a process, otherwise 0. With races_fail, 9
// instead of 0 or 7 when a run showed a race.
int explore_status(const exploration& e);

}  // namespace vlt
