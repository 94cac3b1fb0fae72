// The process scheduler, the simulated clock, timed waits and the process-start instructions.
#pragma once

#include <bit>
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
  if (m.ticks->polled()) m.ticks->poll();
  uint32_t now = m.ticks->count().load(std::memory_order_relaxed);
  if (now != m.lasttime) {
    m.lasttime = now;
    m.clock++;
  }
}

// Whether a due timed wait must be ended at the end of this instruction:
// one comparison, nextwake being never while no process waits.
inline bool wake_due(const machine& m) { return m.nextwake <= m.clock; }

// ---- the scheduling rule ----
//
// The main program runs whenever it can. Otherwise the running process
// runs out its slice, and then a decision chooses the next process and its
// slice, by this rule unless a strategy (strategy.h) decides instead.

// A slice is 1 to slice_bound instructions, drawn at random.
constexpr int slice_bound = 8;

// One scheduling decision.
struct decision {
  int p = -1;         // the process chosen, -1 when none is ready
  int slice = 0;      // the instructions of its slice after the first: 0 .. slice_bound - 1
  uint64_t rng = 0;   // the generator's state after the decision's draws
};

// The processes the scheduler considers: 0..nproc.
inline uint64_t considered(int nproc) { return (uint64_t(2) << nproc) - 1; }

// The ready processes among those the scheduler considers.
inline uint64_t ready_set(const machine& m) { return m.ready & considered(m.nproc); }

// The scheduling rule: the decision after process current, with the ready
// set ready (of 0..nproc), in fair or unfair mode, from the generator's
// state rng. Fair mode draws a distance below nproc and looks for a ready
// process from current plus that distance (modulo nproc + 1) upwards and
// on from 0; unfair mode looks from process 1 (from 0 before the first
// coend, when nproc is 0). A process found, its slice is drawn. Each draw
// advances the state by one step, whatever the value it gives: fair mode
// makes two draws (only the first when no process is ready), unfair mode
// one (none). Nothing else goes in, nothing else changes: the one-by-one
// decisions of schedule and those the batches make ahead are this one.
inline decision decide(int current, uint64_t ready, int nproc, bool fair, uint64_t rng) {
  int start;
  if (fair) {
    rng += random_step;
    const int distance = nproc > 1 ? draw_below(mix(rng), nproc) : 0;
    // Where current is at most nproc, as it is but for a process whose
    // start the main program assembles, one subtraction wraps, without a branch.
    const int n1 = nproc + 1;
    start = current + distance;
    start -= n1 & -int(start >= n1);
    if (__builtin_expect(start >= n1, 0)) start %= n1;
  } else {
    start = nproc > 0 ? 1 : 0;
  }
  if (ready == 0) return {-1, 0, rng};
  const uint64_t above = ready & (~uint64_t(0) << start);
  const int p = std::countr_zero(above != 0 ? above : ready);
  rng += random_step;
  return {p, draw_below(mix(rng), slice_bound), rng};
}

// Chooses the next process and its time slice, by the machine's strategy
// or else the rule; false when no process can run again: after a deadlock,
// or when the main program itself waits for termination (a normal end),
// either recorded in status. Waits in real time when every process waits
// and some wait is timed.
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

// Whether the decisions of this run may be made ahead: by the rule, or by a
// strategy that says they may, and not for an observer that wants each
// decision (observer.h).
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
