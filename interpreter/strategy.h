// The priority strategy: schedules that run the processes by random priorities, changed at a few random points.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/scheduler.h"

namespace vlt {

// A strategy makes the decisions of the runs of a machine that has one
// (machine::strat) in place of the machine's rules: which ready process
// runs next and for how long, and the other choices a run makes, which
// waiter a signal releases, which guard queue gets a resource, which
// alternative a select takes, and what random returns. It looks at the
// machine and says; the machine acts. The strategies that script or
// search schedules live above the machine (analysis/).
class strategy {
 public:
  virtual ~strategy() = default;

  // A run begins, its state initialised.
  virtual void start_run(machine& m) = 0;

  // Whether the machine may make this run's decisions ahead, in batches
  // (scheduler.h): only for a strategy that leaves them to the rule.
  virtual bool decides_ahead(const machine& m) const = 0;

  // The decision after the running process (m.curpr) has run out its
  // slice: the process to run (-1 when none is ready), its slice, and the
  // generator's state after the strategy's draws. When none is ready and
  // some process waits for the clock, the scheduler waits and asks again
  // (again), within the same decision.
  virtual decision choose(const machine& m, bool again) = 0;

  // ---- the other choices: each returns where the machine's scan starts ----
  //
  // By default each is drawn from the machine's generator, as the machine
  // draws it without a strategy, so that a strategy that makes only the
  // scheduling decisions leaves the rest of the run as it was.

  // A signal on sem: the process slot 0..pmax the search for a waiter
  // starts at (the first waiting at or after it, cyclically, is released).
  virtual int signal_start(machine& m, int sem);
  // A resource's re-evaluation of its guards found k >= 1 guard queue
  // addresses pushed above the mark at cell mark: the index 0..k-1, in
  // push order, where the search for a queue with a waiter starts.
  virtual int guard_start(machine& m, int mark, int k);
  // A select (not a pri select) of n >= 1 descriptors below cell top, y as
  // its instruction's: the descriptor 0..n-1 (0 the last pushed) where the
  // examination starts; the first one examined with a partner waiting is
  // taken, and when none has, the first examined of the earliest timeouts.
  virtual int select_start(machine& m, int y, int top, int n);
  // What random(n) returns for n >= 1: 0..n-1.
  virtual int random_value(machine& m, int n);
};

// The machine's own draws for the choices above.
int drawn_signal_start(machine& m);
int drawn_guard_start(machine& m, int k);
int drawn_select_start(machine& m, int n);
int drawn_random(machine& m, int n);

// Under the priority strategy every process gets a random priority at the
// start of a run, and the scheduler always chooses the ready process with
// the highest one; at depth - 1 scheduling decisions drawn at random from
// the first steps, the process that ran until then drops below all others.
// A fault that needs a few processes to run in one order, each for a long
// stretch, shows in a fair share of such runs, where random slices of 1 to
// 8 instructions almost never keep one order for long. A step of the
// strategy is one scheduling decision.
//
// The priorities and change points are drawn from the machine's generator,
// so a run is still a function of its seed (and its depth and steps).
constexpr int max_priority_depth = 20;

struct priorities {
  int prio[pmax + 1] = {};  // by process index: the higher runs first
  struct change {
    int32_t at;  // the scheduling decision at which it happens, from 1
    int value;   // the priority the running process gets
  } changes[max_priority_depth] = {};
  int nchanges = 0;
  int next = 0;            // the next change to make
  int32_t decisions = 0;   // scheduling decisions of this run so far
};

// Draws the priorities and change points of a run (at its start).
void start_priorities(machine& m, priorities& p);

// Counts one scheduling decision and makes the changes due at it.
void priority_decision(machine& m, priorities& p);

}  // namespace vlt
