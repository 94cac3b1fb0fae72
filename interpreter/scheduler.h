// The process scheduler, the simulated clock, timed waits and the process-start instructions.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/ticks.h"

namespace vlt {

// Virtual time: the clock advances by one after every set.virtual_rate
// instructions, as if the machine executed 100 * virtual_rate instructions
// a second, and a wait for the clock, when every process waits, ends at
// once. A run is then a function of the program, its input, the seed and
// the rate.
//
// At the default rate (default_virtual_rate, machine.h) computation and
// the clock meet as they do in real time: the bursts of computation
// between the sleeps of a course program (thousands to hundreds of
// thousands of instructions) end within a tick, and a program that polls
// the clock for more than a tick or so reaches the statement limit first.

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
      m.vtick += m.set.virtual_rate;
      m.clock++;
    }
    return;
  }
  uint32_t now = m.ticks->count().load(std::memory_order_relaxed);
  if (now != m.lasttime) {
    m.lasttime = now;
    m.clock++;
  }
}

// Whether a due timed wait must be ended at the end of this instruction:
// one comparison, nextwake being never while no process waits.
inline bool wake_due(const machine& m) { return m.nextwake <= m.clock; }

// Chooses the next process and its time slice; false when no process can
// run again: after a deadlock, or when the main program itself waits for
// termination (a normal end), either recorded in status. Waits in real time
// when every process waits and some wait is timed.
bool schedule(machine& m);

// ---- decisions made ahead ----
//
// While the main program cannot run, and until an instruction out of line
// or a wake-up changes what can run, each scheduling decision depends only
// on the current process, the generator's state and the set of ready
// processes, and changes nothing but the current process, its slice and
// the generator. The loop then makes a batch of decisions at once, runs
// each process chosen to the end of the last decision in a row that
// chooses it, and switches only where the choice changes. Every draw
// advances the generator by one step, so its state after any number of the
// batch's decisions is known at once: out of line, the machine is settled
// to the decisions made so far, exactly as if it had made them one by one.
struct decision_batch {
  static constexpr int largest = 512;
  int n = 0;       // the decisions of the batch under way, 0 for none
  int size = 0;    // the last batch's size: doubled while batches run out
  int runs = 0;    // the runs of decisions in a row that choose the same process
  int run = 0;     // the current run: its decisions have been made or are being made
  uint64_t rng = 0;            // the generator's state before the first decision
  int64_t at[largest + 1];     // at[i]: the count at which decision i is made; at[n]: the last slice's end
  int16_t first[largest + 1];  // first[r]: run r's first decision; first[runs] = n
  uint8_t who[largest];        // who[r]: the process run r chooses
};

// Whether the decisions of this run may be made ahead: not under the
// priority strategy, whose priorities change at decisions, nor for an
// observer that follows each decision (observer.h).
bool decides_ahead(const machine& m);

// The decision due at count, at the end of the current process's run,
// while the main program cannot run and the current process can: made from
// the batch (which a new batch follows when it has run out), with the
// decisions after it that choose the same process. Returns that process
// and sets run_end to the count at which its run ends.
int next_run(machine& m, decision_batch& b, int32_t count, int64_t& run_end);

// Ends the batch, with the machine as the decisions made before the count
// done leave it: the generator's state and the slice left. A decision due
// at done itself is left to the choice that follows.
void settle(machine& m, decision_batch& b, int32_t done);

// Ends the timed waits of the first group of the timed-wait list.
void wakeup(machine& m);

// Puts the current process into a timed wait that ends at clock value w.
void timedwait(machine& m, int64_t w);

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
