// The observer seam: the events of a run that tools beside the machine (diagnostics, and later
// replay, exploration, a timeline and a race checker) see, and the one place the machine reports them.
#pragma once

#include "interpreter/machine.h"

namespace vlt {

// What a process waits on when it blocks. The object passed with it is the
// address the wait is registered at: the semaphore, the queue head cell (a
// condition, a monitor's or resource's boundary or high-priority queue, a
// guard queue, an entry's queue), the channel, or for a select the first of
// its offer records (altbase); a timer wait passes its wake time, in 16
// bits as the program sees the clock.
enum class wait_kind : uint8_t {
  semaphore,     // wait on a semaphore whose count is 0
  condition,     // delay on a condition of a monitor
  entering,      // enmon on an occupied monitor or resource: its boundary queue
  resumer,       // resume inside a monitor: its high-priority queue
  guard,         // a guarded procedure whose guard is false: its guard queue
  entry_call,    // a call of another process's entry, until the accept ends
  accepting,     // accept with no caller
  sending,       // ! with no receiver
  receiving,     // ? with no sender
  selecting,     // a select with no partner waiting, offering on every open alternative
  termination,   // a select whose only way on is its terminate alternative
  timer,         // sleep
};

// Receives the events of the runs of one machine. Every call comes from the
// machine's own thread, from an out-of-line path (a blocking or releasing
// instruction, the scheduler, a process start or end) or the start and end
// of a run: never from the per-instruction fast path, so a machine without
// an observer pays nothing and one with an observer pays only there. An
// observer belongs to one machine; many machines, each with its own
// observer, may run on many threads. The machine is passed read-only: an
// observer looks, it never changes the run.
//
// Process indices are proctab indices (0 the main program); "at" is the
// index of the instruction concerned. Variable reads and writes, which a
// race checker needs, are meant to join these as further events delivered
// from a separate instantiation of the loop, never from the fast one.
class observer {
 public:
  virtual ~observer() = default;

  // A run begins (its state initialised, before the first instruction) and ends (status set).
  virtual void run_started(const machine&) {}
  virtual void run_ended(const machine&) {}

  // Process p enters its body (the end of its start in cobegin), or its body returns.
  virtual void process_started(const machine&, int /*p*/) {}
  virtual void process_ended(const machine&, int /*p*/) {}

  // Process p stops being ready at instruction at, waiting on object.
  virtual void blocked(const machine&, int /*p*/, wait_kind, int /*object*/, int /*at*/) {}

  // Process p is made ready again by process by (-1: by the clock, its timed
  // wait expired), which acted on object (0 for the clock).
  virtual void released(const machine&, int /*p*/, int /*by*/, int /*object*/) {}

  // The scheduler chose process p to run for its next slice.
  virtual void scheduled(const machine&, int /*p*/) {}

  // Whether scheduled is called for every decision. When it is not, the
  // machine makes its decisions ahead (decision_batch, scheduler.h), and
  // one that chooses the running process again may go unreported; every
  // other event, the reported decisions included, comes with the machine
  // in the same state.
  virtual bool follows_each_decision() const { return true; }

  // Process p passed a wait on semaphore sem at instruction at: at once, or
  // when a signal released it.
  virtual void semaphore_taken(const machine&, int /*p*/, int /*sem*/, int /*at*/) {}

  // Process p signalled the semaphore or resumed the condition at object,
  // at instruction at, and no process waited on it: the semaphore's count
  // went up, the resume did nothing.
  virtual void nobody_waited(const machine&, int /*p*/, int /*object*/, int /*at*/) {}

  // The main program gave semaphore sem a value with initial.
  virtual void semaphore_initialised(const machine&, int /*sem*/) {}
};

// ---- the machine's side: one line at each place an event happens ----

// The index of the instruction being executed, while an out-of-line
// instruction runs (before it changes any pc): the fetched process is the
// main program while a process start is being assembled.
inline int executing_pc(const machine& m) { return m.proctab[halted_process(m)].pc - 1; }

// Process p (the one executing) blocks on object.
inline void note_blocked(const machine& m, int p, wait_kind k, int object) {
  if (m.obs) m.obs->blocked(m, p, k, object, executing_pc(m));
}
inline void note_released(const machine& m, int p, int by, int object) {
  if (m.obs) m.obs->released(m, p, by, object);
}

}  // namespace vlt
