// Strategies: ways of making the scheduler's decisions other than its rule, behind one small interface.
#pragma once

#include "interpreter/machine.h"
#include "interpreter/scheduler.h"

namespace vlt {

// A strategy makes the scheduling decisions of the runs of a machine that
// has one (machine::strat) in place of the scheduling rule (decide,
// scheduler.h): which ready process runs next, and for how long. It looks
// at the machine and says; the scheduler acts. The strategies themselves
// live above the machine (analysis/): the priority strategy now, a
// scripted schedule next.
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
};

}  // namespace vlt
