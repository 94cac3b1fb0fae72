// The process scheduler, the simulated clock, timed waits and the process-start instructions.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/ticks.h"

namespace vlt {

// Virtual time: the clock advances by one after every virtual_rate
// instructions, as if the machine executed 100 * virtual_rate instructions
// a second, and a wait for the clock, when every process waits, ends at
// once. A run is then a function of the program, its input and the seed.
//
// The rate is that of a slow machine: the bursts of computation between the
// sleeps of a course program (a few hundred to a few thousand instructions)
// take less than a tick, as they do in real time, so the sleeps order the
// processes as their author meant; and a program that polls the clock sees
// it advance every few thousand instructions, so that waiting a few seconds
// of virtual time by polling stays far below the statement limit.
constexpr int virtual_rate = 10000;

// Starts the clock at the beginning of a run: clock 0, the reading noted
// (the process-wide source is started by the first real-time run).
void start_clock(machine& m);

// The clock tick of the end of every instruction, with m.stmtcount the
// instructions executed before this one: in real time the clock advances by
// one when the time of day has changed since the last reading; in virtual
// time when the count reaches the next multiple of the rate.
inline void tick(machine& m) {
  if (m.set.virtual_time) {
    if (m.stmtcount >= m.vtick) {
      m.vtick += virtual_rate;
      m.clock = int16_t(m.clock + 1);
    }
    return;
  }
  uint32_t now = m.ticks->count().load(std::memory_order_relaxed);
  if (now != m.lasttime) {
    m.lasttime = now;
    m.clock = int16_t(m.clock + 1);
  }
}

// Whether a due timed wait must be ended at the end of this instruction.
inline bool wake_due(const machine& m) { return m.timedhead >= 0 && m.nextwake <= m.clock; }

// Chooses the next process and its time slice; false when no process can
// run again: after a deadlock, or when the main program itself waits for
// termination (a normal end), either recorded in status. Waits in real time
// when every process waits and some wait is timed.
bool schedule(machine& m);

// The draws of a decision: where fair mode starts looking (its distance
// from the current process) and the slice of the process chosen.
inline int start_draw(machine& m) { return uniform_below(m, m.nproc); }
inline int slice_draw(machine& m) { return uniform_below(m, 8); }

// The process that every decision from now on will choose, until an
// instruction out of line or a wake-up changes what can run, or -1 when
// they are not bound to one: in unfair mode the first ready process from
// 1 on, in fair mode the only ready one. A decision that chooses the
// current process again changes nothing but the generator's state and the
// slice, so the loop may make a run of them at once with forced_slice.
// Never bound under the priority strategy, whose priorities change at
// decisions, nor for an observer that follows each decision.
int bound_choice(const machine& m);

// The draws of a decision that chooses the current process again, exactly
// as schedule makes them; its slice.
inline int forced_slice(machine& m) {
  if (m.set.fair) start_draw(m);
  return slice_draw(m);
}

// Ends the timed waits of the first group of the timed-wait list.
void wakeup(machine& m);

// Puts the current process into a timed wait that ends at clock value w.
void timedwait(machine& m, int16_t w);

// Takes process p out of the timed-wait list, if it is there.
void untime(machine& m, int p);

// Process p stops waiting: its offers are removed (the one at point k, if it
// was a select's, sets its altindex) and its waiting state is cleared.
void withdraw(machine& m, int p, int k);

// The slot for the next process start: the lowest of 1..pmax whose process
// is not active, or 0 when all are taken. Without a process that ended
// before its coend, or one left waiting at terminate below others, this is
// nactive + 1.
int free_slot(const machine& m);

// ---- instructions ----

void do_coend(machine& m);
void do_sleep(machine& m);
void do_procv(machine& m);
void do_maxst(machine& m);

}  // namespace vlt
