// The process scheduler, the simulated clock, timed waits and the process-start instructions.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/ticks.h"

namespace vlt {

// Starts the clock at the beginning of a run: clock 0, the reading noted.
void start_clock(machine& m);

// The clock tick of the end of every instruction: the clock advances by one
// when the time of day has changed since the last reading.
inline void tick(machine& m) {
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

// Ends the timed waits of the first group of the timed-wait list.
void wakeup(machine& m);

// Puts the current process into a timed wait that ends at clock value w.
void timedwait(machine& m, int16_t w);

// Takes process p out of the timed-wait list, if it is there.
void untime(machine& m, int p);

// Process p stops waiting: its offers are removed (the one at point k, if it
// was a select's, sets its altindex) and its waiting state is cleared.
void withdraw(machine& m, int p, int k);

// ---- instructions ----

void do_coend(machine& m);
void do_sleep(machine& m);
void do_procv(machine& m);
void do_maxst(machine& m);

}  // namespace vlt
