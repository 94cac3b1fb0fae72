// The observer seam: the events of a run that tools beside the machine (diagnostics, exploration, a
// timeline, a race checker) see, which of them each tool wants, and the one place the machine reports them.
#pragma once

#include <cstdint>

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

// How a select goes on (observer::select_taken).
enum class select_way : uint8_t {
  partner,    // it found a partner waiting on one of its channels or entries, and took that alternative
  offer,      // it waited, and a partner took one of its offers
  timeout,    // it waited, and its earliest timeout expired
  else_part,  // nobody was waiting: its else part follows
  terminate,  // the main program's terminate alternative: it has no master to wait for
};

// One side of a rendezvous: a process and the instruction it meets at (for
// a party that waited, the instruction it waited at).
struct party {
  int p = 0;
  int at = 0;
};

// Which events an observer wants, as a set of these bits; the groups name
// the events they stand for. An observer states them once per run
// (observer::interests, asked at the start of every run), and the machine
// reports only those; two of them change how it runs.
namespace interest {
constexpr uint32_t runs = 1u << 0;        // run_started, run_ended
constexpr uint32_t processes = 1u << 1;   // process_started, process_ended, coend_reached, coend_passed
constexpr uint32_t waits = 1u << 2;       // blocked, released
constexpr uint32_t decisions = 1u << 3;   // scheduled: every decision that changes the running process at least
// scheduled at every decision, also those that choose the running process
// again: the machine then makes no decision ahead (decides_ahead, scheduler.h)
constexpr uint32_t each_decision = 1u << 4;
// signalled, semaphore_taken, semaphore_initialised, and nobody_waited for a signal
constexpr uint32_t semaphores = 1u << 5;
constexpr uint32_t monitors = 1u << 6;  // monitor_entered, monitor_left, and nobody_waited for a resume
constexpr uint32_t rendezvous = 1u << 7;  // communicated, accepted, select_taken
constexpr uint32_t draws = 1u << 8;       // random_drawn
// cell_read, cell_written: the run goes through the loop that watches the
// cells (machine.cpp), slower than the others
constexpr uint32_t memory = 1u << 9;
// stepped: every instruction, from the loop that watches the cells, for an
// observer that wants memory events too
constexpr uint32_t steps = 1u << 10;
constexpr uint32_t all = (1u << 11) - 1;
}  // namespace interest

// Receives the events of the runs of one machine. Every call comes from the
// machine's own thread, from an out-of-line path (a blocking or releasing
// instruction, the scheduler, a process start or end), the start and end
// of a run, or the loop that watches the cells: never from the fast loop,
// so a machine without an observer pays nothing and one with an observer
// pays only there. An observer belongs to one machine (a fanout lets
// several watch it); many machines, each with its own observers, may run
// on many threads. The machine is passed read-only: an observer looks, it
// never changes the run.
//
// Process indices are proctab indices (0 the main program); an instruction
// ("at") is the index of the instruction concerned; a process that waited is
// named at the instruction it waited at. Unless said otherwise an event
// comes with the machine's records up to date: the statement count is that
// of the instructions before the one concerned.
//
// The events are enough to build on without changing the machine: a
// happens-before race checker (each synchronisation edge is an event: a
// release by a process, a signal to a later take, a monitor's exit to its
// next entry, both ways of a rendezvous and of an entry call, a process
// start, end and coend), an explanation of a schedule (each decision: the
// process scheduled, the waiter a signal releases, the guard queue handed
// the resource, the select alternative taken, what random returned) and a
// timeline (running, ready and blocked by kind and object, with marks for
// the signals, rendezvous, starts, ends and the halt).
class observer {
 public:
  virtual ~observer() = default;

  // The events this observer wants in the coming run (interest). By
  // default every one but the memory events and the steps, each decision
  // included.
  virtual uint32_t interests() const { return interest::all & ~(interest::memory | interest::steps); }

  // ---- runs ----

  // A run begins (its state initialised, before the first instruction) and
  // ends (status set: normal, or the halt and its reason).
  virtual void run_started(const machine&) {}
  virtual void run_ended(const machine&) {}

  // ---- processes ----

  // Process p enters its body (the end of its start in cobegin): what the
  // main program did before happens before what p does. Its process
  // variable (proctab[p].pvaddr) names it from then on; the cell is the
  // start's, never reported as written.
  virtual void process_started(const machine&, int /*p*/) {}
  // Process p's body returns: what p did happens before what the main
  // program does after its coend.
  virtual void process_ended(const machine&, int /*p*/) {}
  // The main program reaches its coend at instruction at and waits there
  // (not counted as blocked) until every process it started has ended, or
  // waits for termination: then it passes the coend, released by the last
  // process to end (by), or by -1 when the processes left all wait for
  // termination or none was started.
  virtual void coend_reached(const machine&, int /*at*/) {}
  virtual void coend_passed(const machine&, int /*by*/) {}

  // ---- waits ----

  // Process p stops being ready at instruction at, waiting on object.
  virtual void blocked(const machine&, int /*p*/, wait_kind, int /*object*/, int /*at*/) {}

  // Process p is made ready again by process by, which acted on object:
  // what by did before happens before what p does next. By is -1 when the
  // clock ended p's timed wait (object 0).
  virtual void released(const machine&, int /*p*/, int /*by*/, int /*object*/) {}

  // ---- decisions ----

  // The scheduler chose process p to run for its next slice (m.slice). The
  // main program runs whenever it can, without a decision: it runs from
  // each release and start of a run until it blocks. Without
  // interest::each_decision a decision that chooses the running process
  // again may go unreported; every other event, the reported decisions
  // included, comes with the machine in the same state.
  virtual void scheduled(const machine&, int /*p*/) {}

  // ---- semaphores ----

  // Process p signalled semaphore sem at instruction at: a waiter it
  // releases follows (released, then semaphore_taken); with none, the count
  // went up, for a later wait to take.
  virtual void signalled(const machine&, int /*p*/, int /*sem*/, int /*at*/) {}
  // Process p passed a wait on semaphore sem at instruction at: at once, or
  // when a signal released it.
  virtual void semaphore_taken(const machine&, int /*p*/, int /*sem*/, int /*at*/) {}

  // Process p signalled the semaphore (after signalled) or resumed the
  // condition at object, at instruction at, and no process waited on it:
  // the semaphore's count went up, the resume did nothing.
  virtual void nobody_waited(const machine&, int /*p*/, int /*object*/, int /*at*/) {}

  // The main program gave semaphore sem a value with initial.
  virtual void semaphore_initialised(const machine&, int /*sem*/) {}

  // ---- monitors and resources ----

  // Process p holds monitor or resource mon from now on: it entered a free
  // one at instruction at, or a process leaving it handed it over (then at
  // is where p waited: its enmon, delay, resume or guard). What the
  // previous holder did before leaving happens before what p does.
  virtual void monitor_entered(const machine&, int /*p*/, int /*mon*/, int /*at*/) {}
  // Process p stops holding mon at instruction at: it left (exmon, or the
  // end of a resource's re-evaluation of its guards), delayed on a
  // condition, or resumed a waiter and waits itself. The next holder, if
  // any, follows (released, then monitor_entered).
  virtual void monitor_left(const machine&, int /*p*/, int /*mon*/, int /*at*/) {}

  // ---- rendezvous ----

  // A message passed on channel: the sender's and the receiver's actions
  // before it happen before what both do after. One of them waited (its
  // release follows, with select_taken when it waited in a select); its
  // variable cells, when memory events are wanted, follow as read and
  // written by their owners.
  virtual void communicated(const machine&, party /*sender*/, party /*receiver*/, int /*channel*/) {}
  // An accept of entry begins serving caller's call: what the caller did
  // before happens before the accept's body. The accept's end releases the
  // caller (released, by the acceptor).
  virtual void accepted(const machine&, party /*acceptor*/, party /*caller*/, int /*entry*/) {}
  // Process p's select at instruction at goes on at body (-1: the run ends
  // there), by way. object is the channel or entry of the alternative (0
  // for a timeout, else or terminate); index its replicator value (0 when
  // it is not replicated).
  virtual void select_taken(const machine&, int /*p*/, select_way, int /*object*/, int /*body*/, int /*index*/,
                            int /*at*/) {}

  // ---- draws ----

  // The standard function random, called by process p at instruction at, returned value.
  virtual void random_drawn(const machine&, int /*p*/, int /*value*/, int /*at*/) {}

  // ---- memory ----
  //
  // Process p's instruction at read or wrote n cells of variables from
  // address first: a variable, parameter, field or element, a block of
  // them (ldblk, cpblk), a for or replicator control variable, an entry's
  // parameters. The pushes and pops of the expression stack are not
  // reported, nor the frame's linkage cells, nor the cells of semaphores,
  // conditions, monitors, channels, entries' meeting points, queues and
  // process variables, which are synchronisation and seen through the
  // events above (a program that reads a semaphore's count as a number,
  // by writeln, reads a cell like any other). Data a rendezvous moves is
  // read and written by the party whose variable it is, at its instruction,
  // after the communicated or accepted event.
  //
  // From the loop these come with the running process's pc and stack top
  // and the statement count written back; the generator and the slice may
  // be ahead of the state the records show.
  virtual void cell_read(const machine&, int /*p*/, int /*first*/, int /*n*/, int /*at*/) {}
  virtual void cell_written(const machine&, int /*p*/, int /*first*/, int /*n*/, int /*at*/) {}

  // ---- instructions ----
  //
  // Process p (the main program while it assembles a process start) is
  // about to execute instruction at, its pc and stack top written back:
  // the source lines a stretch of a process went through, and the
  // operands of what it does, for a story of the run. From the loop that
  // watches the cells.
  virtual void stepped(const machine&, int /*p*/, int /*at*/) {}
};

// Several observers watching one machine: each sees the events it asked
// for, in the order they come, in the order the observers were added. Set
// it as the machine's observer; its interests are the union of theirs,
// asked at the start of each run.
class fanout final : public observer {
 public:
  static constexpr int most = 8;

  // Adds o (at most `most` of them); it sees the runs from the next one on.
  void add(observer& o);

  uint32_t interests() const override;
  void run_started(const machine& m) override;
  void run_ended(const machine& m) override;
  void process_started(const machine& m, int p) override;
  void process_ended(const machine& m, int p) override;
  void coend_reached(const machine& m, int at) override;
  void coend_passed(const machine& m, int by) override;
  void blocked(const machine& m, int p, wait_kind k, int object, int at) override;
  void released(const machine& m, int p, int by, int object) override;
  void scheduled(const machine& m, int p) override;
  void signalled(const machine& m, int p, int sem, int at) override;
  void semaphore_taken(const machine& m, int p, int sem, int at) override;
  void nobody_waited(const machine& m, int p, int object, int at) override;
  void semaphore_initialised(const machine& m, int sem) override;
  void monitor_entered(const machine& m, int p, int mon, int at) override;
  void monitor_left(const machine& m, int p, int mon, int at) override;
  void communicated(const machine& m, party sender, party receiver, int channel) override;
  void accepted(const machine& m, party acceptor, party caller, int entry) override;
  void select_taken(const machine& m, int p, select_way way, int object, int body, int index, int at) override;
  void random_drawn(const machine& m, int p, int value, int at) override;
  void cell_read(const machine& m, int p, int first, int n, int at) override;
  void cell_written(const machine& m, int p, int first, int n, int at) override;
  void stepped(const machine& m, int p, int at) override;

 private:
  template <class F>
  void each(uint32_t what, F f);

  observer* members_[most] = {};
  mutable uint32_t wants_[most] = {};  // each member's interests in this run
  int n_ = 0;
};

// ---- the machine's side: one line at each place an event happens ----

// Whether the machine's observer wants the events of group what in this run.
inline bool wants(const machine& m, uint32_t what) { return (m.interest & what) != 0; }

// The process executing an out-of-line instruction: the main program while
// a process start is being assembled.
inline int executing_process(const machine& m) { return halted_process(m); }

// The index of the instruction being executed, while an out-of-line
// instruction runs (before it changes any pc).
inline int executing_pc(const machine& m) { return m.proctab[halted_process(m)].pc - 1; }

// The instruction process p waited at, while it still waits (before its
// release moves its pc).
inline int waiting_pc(const machine& m, int p) { return m.proctab[p].pc - 1; }

// Process p (the one executing) blocks on object.
inline void note_blocked(const machine& m, int p, wait_kind k, int object) {
  if (wants(m, interest::waits)) m.obs->blocked(m, p, k, object, executing_pc(m));
}
inline void note_released(const machine& m, int p, int by, int object) {
  if (wants(m, interest::waits)) m.obs->released(m, p, by, object);
}
inline void note_entered(const machine& m, int p, int mon, int at) {
  if (wants(m, interest::monitors)) m.obs->monitor_entered(m, p, mon, at);
}
inline void note_left(const machine& m, int p, int mon) {
  if (wants(m, interest::monitors)) m.obs->monitor_left(m, p, mon, executing_pc(m));
}
inline void note_select(const machine& m, int p, select_way way, int object, int body, int index, int at) {
  if (wants(m, interest::rendezvous)) m.obs->select_taken(m, p, way, object, body, index, at);
}
// n cells from first, read or written by process p at instruction at (n > 0).
inline void note_read(const machine& m, int p, int first, int n, int at) {
  if (wants(m, interest::memory) && n > 0) m.obs->cell_read(m, p, first, n, at);
}
inline void note_written(const machine& m, int p, int first, int n, int at) {
  if (wants(m, interest::memory) && n > 0) m.obs->cell_written(m, p, first, n, at);
}

}  // namespace vlt
