// Strategies: ways of making the scheduler's decisions other than its rule, behind one small interface.
#pragma once

#include "interpreter/machine.h"
#include "interpreter/scheduler.h"

namespace vlt {

// A strategy makes the scheduling decisions of the runs of a machine that
// has one (machine::strat) in place of the scheduling rule (decide,
// scheduler.h): which ready process runs next, and for how long; and it
// may make the run's other choices too, which waiter a signal releases,
// which guard queue a resource goes to, which alternative a select takes,
// and what random returns. It looks at the machine and says; the machine
// acts. The strategies themselves live above the machine (analysis/): the
// priority strategy, scripted schedules and the searches of schedules.
class strategy {
 public:
  virtual ~strategy() = default;

  // A run begins, its state initialised: the strategy sets up what its
  // decisions depend on. What it draws comes from the machine's
  // generator, so that a run stays a function of its seed.
  virtual void start_run(machine& m) = 0;

  // Whether the machine may make this run's decisions ahead, in batches
  // (scheduler.h). The batches decide by the rule, so a strategy says yes
  // only for a run whose decisions it leaves to the rule.
  virtual bool decides_ahead(const machine& m) const = 0;

  // The decision after the running process (m.curpr) has run out its
  // slice, with the ready processes ready_set(m): the process to run (-1
  // when none is ready), its slice, and the generator's state after the
  // strategy's draws. When none is ready and some process waits for the
  // clock, the scheduler waits and asks again (again), within the same
  // decision.
  virtual decision choose(const machine& m, bool again) = 0;

  // ---- the other choices: each returns where the machine's scan starts ----
  //
  // By default each is drawn from the machine's generator as the machine
  // draws it without a strategy, so that a strategy that makes only the
  // scheduling decisions leaves the rest of the run as it was. They are
  // asked out of line, from the instructions that make the choices.

  // A signal on sem: the process slot 0..pmax the search for a waiter
  // starts at (the first waiting at or after it, cyclically, is released).
  virtual int signal_start(machine& m, int sem);
  // A resource's re-evaluation of its guards found k >= 1 guard queue
  // addresses pushed above the mark at cell mark: the index 0..k-1, in
  // push order, where the search for a queue with a waiter starts.
  virtual int guard_start(machine& m, int mark, int k);
  // A select (not a pri select) of n >= 1 descriptors below cell top, y as
  // its instruction's: the descriptor 0..n-1 (0 the last pushed) where the
  // examination starts. The first one examined with a partner waiting is
  // taken; when none has one, the first examined of the earliest timeouts
  // is where the wait ends.
  virtual int select_start(machine& m, int y, int top, int n);
  // What random(n) returns for n >= 1: 0..n-1.
  virtual int random_value(machine& m, int n);
};

// The machine's own draws for the choices above.
int drawn_signal_start(machine& m);
int drawn_guard_start(machine& m, int k);
int drawn_select_start(machine& m, int n);
int drawn_random(machine& m, int n);

}  // namespace vlt
