// Searching schedules: every schedule within a bound of preemptions, and the failing one with the fewest.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/explore.h"
#include "analysis/schedule.h"
#include "analysis/sourcemap.h"
#include "analysis/stepper.h"

namespace vlt {

// Says which way each decision of a guided run goes. The first way of a
// decision is its default: the process that could go on goes on (also
// after it gave up the processor), a free choice takes the lowest ready
// process, a release the lowest waiter, a select its first alternative as
// written, and random the strategy's own value.
class plan {
 public:
  virtual ~plan() = default;
  // A run begins.
  virtual void start_run() {}
  // Whether the plan is asked wherever the process that ran last could go
  // on and another is ready, not only where a preemption can matter.
  virtual bool everywhere() const { return false; }
  // The way to take at decision d (its what, preemptive, process and
  // step set), one of the n >= 2 targets; 0 is the default.
  virtual int pick(const machine& m, const decision_point& d, const int32_t* targets, int n) = 0;
};

// Takes the ways listed, decision by decision in the order they come, and
// the defaults after them.
class prefix_plan : public plan {
 public:
  std::vector<int16_t> ways;
  int pick(const machine&, const decision_point&, const int32_t*, int n) override;
  void start_run() override { next_ = 0; }

 private:
  size_t next_ = 0;
};

// Takes the ways named by the process deciding and its own steps: each
// entry applies at that process's decision of its kind at exactly that
// step, whatever happened before, when its target is among the ways; the
// rest take their defaults. A preemption where it cannot matter waits for
// the process's next instruction where it can: what the process does in
// between only it sees.
class keyed_plan : public plan {
 public:
  explicit keyed_plan(const std::vector<decision_point>& entries);
  bool everywhere() const override { return true; }
  int pick(const machine&, const decision_point& d, const int32_t* targets, int n) override;
  void start_run() override;

 private:
  std::vector<decision_point> entries_;  // by process, kind and step
  std::vector<size_t> next_;             // per entry group: the first not yet passed
  std::vector<std::pair<uint32_t, size_t>> groups_;  // (process and kind, first entry)
};

// Makes a run's decisions as a plan says, among the ways a search counts:
// a process that could go on may be preempted only where that can matter
// (preemption_matters), and a process that went round a loop that changed
// nothing gives way to another ready process, at no cost, since another
// round would change nothing either.
class guided : public stepper {
 public:
  guided(const program_facts& facts, int32_t rate);
  // The plan of the runs from the next one on.
  void use(plan& p) { plan_ = &p; }
  void start_run(machine& m) override;
  // The decisions the plan was asked, with their ways and the way taken;
  // under a plan asked everywhere, only those that did not take the first.
  const std::vector<decision_point>& tree() const { return tree_; }

 protected:
  decision pick(const machine& m, const moment& now) override;
  int pick_choice(machine& m, const choice& c) override;

 private:
  plan* plan_ = nullptr;
  std::vector<decision_point> tree_;
  std::vector<int32_t> ways_;
};

// What a search may spend: runs (which decide its result) and seconds
// (which only cut it short); a stop request ends it too.
struct search_limits {
  uint64_t runs = 100000;
  double seconds = 0;  // 0: no limit
  const std::atomic<bool>* stop = nullptr;
};

// Runs one program under guided schedules, in virtual time.
class schedule_runner {
 public:
  schedule_runner(const program_tables& t, const objorder* code, const std::string& input, const run_settings& set,
                  const sourcemap& map);

  // Runs the program once as p says, observed by obs when given.
  void run(plan& p, observer* obs = nullptr);
  // How the last run ended, and what it did.
  outcome result() const { return trial_.result(map_); }
  const guided& decisions() const { return guide_; }
  bool started_processes() const { return trial_.started_processes(); }
  script recorded() const { return guide_.recorded(); }
  int preemptions() const { return guide_.preemptions(); }
  std::string_view program_output() const { return trial_.program_output(); }
  const std::string& output() const { return trial_.output(); }
  const machine& state() const { return trial_.state(); }
  uint64_t runs() const { return runs_; }
  const program_facts& facts() const { return facts_; }
  const sourcemap& map() const { return map_; }

 private:
  program_facts facts_;
  trial trial_;
  const sourcemap& map_;
  guided guide_;
  uint64_t runs_ = 0;
};

// Every schedule with at most bound preemptions, and every way of the
// other decisions, in depth-first order from the schedule of the
// defaults: seen is called after each run with its index and the prefix
// that made it. Returns true when they were all run within the limits;
// *cut_short says whether the seconds or a stop ended it before the runs did.
bool every_schedule(schedule_runner& r, int bound, const search_limits& limits,
                    const std::function<void(uint64_t index, const prefix_plan& made)>& seen,
                    bool* cut_short = nullptr);

// What a search for the failing schedule with the fewest preemptions found.
struct fewest {
  bool found = false;
  int preemptions = 0;
  bool proved = false;     // no schedule with fewer preemptions ends so
  bool cut_short = false;  // the seconds ran out (or a stop came) before the runs did
  uint64_t runs = 0;
  double seconds = 0;
  std::vector<decision_point> plan;  // the schedule found, as a keyed plan's entries
};

// Whether a run ended as the one to explain did.
using wanted = std::function<bool(const outcome& o, std::string_view output)>;

// Looks for a schedule that ends as wanted with the fewest preemptions:
// from the given run's decisions (a keyed plan's entries), by taking out
// preemptions one by one while the run still ends so and then fewer
// switches, then with every schedule of fewer preemptions than that, one
// bound after another, for one that does with fewer.
//
// Where a process stands: the instruction at, and the return addresses of
// its frames from the innermost out, so that a wait in a procedure called
// from two places is told apart by its caller.
std::vector<int> place_of(const machine& m, int p, int at);

// A deadlock gives a second place to start from: where each process waits
// in it (parked, by process, as place_of gives it; empty for none). Each
// process runs until it is about to execute that instruction from those
// callers, one after another, and when none is left to run, those parked
// run on in turn.
// Without search_fewer only the first part is made.
fewest fewest_preemptions(schedule_runner& r, const wanted& want, const std::vector<decision_point>* start,
                          const std::vector<std::vector<int>>& parked, const search_limits& limits,
                          bool search_fewer = true);

}  // namespace vlt
