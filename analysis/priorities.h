// The priority strategy: schedules that run the processes by random priorities, changed at a few random points.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/strategy.h"

namespace vlt {

// Under the priority strategy every process gets a random priority at the
// start of a run, and the scheduler always chooses the ready process with
// the highest one; at depth - 1 scheduling decisions drawn at random from
// the first steps, the process that ran until then drops below all others.
// A fault that needs a few processes to run in one order, each for a long
// stretch, shows in a fair share of such runs, where random slices of 1 to
// 8 instructions almost never keep one order for long. A step of the
// strategy is one scheduling decision.
//
// The depth and the number of steps are the run settings' (priority_depth,
// priority_steps). The priorities and change points are drawn from the
// machine's generator, so a run is still a function of its seed (and its
// depth and steps).
constexpr int max_priority_depth = 20;

class priority_strategy final : public strategy {
 public:
  // Draws the priorities and change points of a run.
  void start_run(machine& m) override;
  // Never: the priorities change at decisions.
  bool decides_ahead(const machine&) const override { return false; }
  // Counts one decision and makes the changes due at it (not again when
  // the decision is tried again), then chooses the ready process with the
  // highest priority and draws its slice.
  decision choose(const machine& m, bool again) override;

 private:
  int prio[pmax + 1] = {};  // by process index: the higher runs first
  struct change {
    int32_t at;  // the scheduling decision at which it happens, from 1
    int value;   // the priority the running process gets
  } changes[max_priority_depth] = {};
  int nchanges = 0;
  int next = 0;            // the next change to make
  int32_t decisions = 0;   // scheduling decisions of this run so far
};

}  // namespace vlt
