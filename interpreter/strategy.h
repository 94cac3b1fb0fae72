// The priority strategy: schedules that run the processes by random priorities, changed at a few random points.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"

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
