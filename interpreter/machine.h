// The P-code machine: tagged stack cells, process records, halt reasons and one run of a program.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/layout.h"
#include "common/objfile.h"
#include "common/tables.h"

namespace vlt {

class console;
class observer;
class strategy;
class tick_source;

// ---- capacities ----

constexpr int stacksize = 15000;  // cells 1..stacksize
static_assert(offermax == stacksize / descsize);
constexpr int mainsize = 5000;    // the main program's segment: cells 1..5000
constexpr int procsize = 200;     // each process's segment
constexpr int pmax = 50;          // processes besides the main program
constexpr int nodemax = 50;       // wait-queue nodes
constexpr int32_t first_stmtlimit = 2000000;
// The next wake time while no process is in a timed wait: later than any clock value.
constexpr int64_t never = INT64_MAX;
// The pseudo-random generator's state when vlt2int starts, unless -s sets another.
constexpr uint64_t first_seed = 0x5eed0f7e17a2ull;
// What each draw adds to the generator's state.
constexpr uint64_t random_step = 0x9e3779b97f4a7c15ull;
// Cells allocated below cell 0 and above the last cell, so that reading a
// few cells below the stack top never leaves the array while the top itself
// is kept inside 0..stacksize.
constexpr int guardcells = 8;

// Halt reasons: 0 while running, 1 a normal end, the rest abnormal halts.
enum haltcode : int32_t {
  running = 0, finished = 1, zerodivide = 2, badindex = 3, badchar = 4, stackfull = 5,
  pastend = 6, deadlock = 7, chanerror = 8, closedguards = 9, nonodes = 10,
  toomanyprocs = 11, steplimit = 12, deadentry = 13, nameless = 14, nocase = 15,
  outofrange = 16, reactivated = 17, badnumber = 18, badbitset = 19, overflow = 20,
  seminit = 21,
  badcode = 22,  // a jump, return address or table operand outside the program
  nooutput = 23,  // the console's output could not be written: the run is stopped
};

// One stack cell: a tag that only whole-cell copies carry, and a value seen
// as a 16-bit integer, a bitset of 0..16 or a 64-bit real. Writing one view
// replaces the whole value: after an integer write the set view holds the
// integer's 16 bits and no element 16.
struct stackrec {
  uint64_t v = 0;
  types tag = notyp;

  int16_t ival() const { return int16_t(uint16_t(v)); }
  void set_ival(int x) { v = uint16_t(x); }
  uint32_t setval() const { return uint32_t(v) & 0x1ffffu; }
  void set_setval(uint32_t s) { v = s & 0x1ffffu; }
  double rval() const {
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  void set_rval(double d) { std::memcpy(&v, &d, sizeof d); }
};

struct procrec {
  int top = 0;          // topmost used cell
  int base = 0;         // first cell of the current frame
  int pc = 0;           // next instruction
  int stackbase = 0;    // first cell of the segment
  int stacklimit = 0;   // last cell of the segment
  int16_t display[lmax + 2] = {};  // frame bases of levels 1..7; 0 and 8 keep any level in bounds
  int suspend = 0;      // > 0 the queue or semaphore waited on; < 0 minus the number of offers
  int altbase = 0;      // first offer record of a select-like wait
  int altindex = 0;     // replicator value of the select alternative taken
  bool inselect = false;
  bool active = false;
  bool termwait = false;  // waits in a select with a terminate alternative
  int monitor = 0;        // monitor or resource the process is inside
  bool timed = false;     // in a timed wait (or a select noting its earliest timeout)
  int64_t waketime = 0;   // while timed: the clock value at which the wait ends
  int timeoutpc = 0;      // where a timed wait continues when it expires
  bool guardcheck = false;
  int pvaddr = 0;         // address of the process variable that names the process
  int guardq = 0;         // guard queue joined ahead of prtslp; negated once handed the resource
};

// Where a cell's -1 came from, when an ldcon.i -1 pushed it: the code index
// of that instruction plus 1 (0 for a cell no such push wrote) and the
// frame base of the process that pushed it. A select's start mark is such a
// push; this is how the select tells it from an index value -1.
struct minusone {
  int16_t pc = 0;
  int16_t base = 0;
};

// Virtual time's instructions per tick unless -v<n> sets another: about
// what the interpreter executes in a hundredth of a second, so that
// computation and the clock meet in virtual time as they do in real time.
// The benchmark (bench/) measures 1.4 ns an instruction in the main
// program (7 million a hundredth) and 6 to 8 ns in processes interleaved
// in fair mode or passing semaphores (1.2 to 1.7 million); 3 million lies
// within a factor of 2.5 of each. A constant, never measured at run time:
// a run in virtual time is the same on every machine.
constexpr int32_t default_virtual_rate = 3000000;

// Settings fixed by the driver's command line.
struct run_settings {
  bool fair = true;
  int32_t delay = 0;  // microseconds after every instruction; the low 16 bits count
  bool trace = false;
  // The clock counts executed instructions instead of following the time
  // of day, one tick for every virtual_rate (1 and above), and the waits
  // for it pass at once (scheduler.h).
  bool virtual_time = false;
  int32_t virtual_rate = default_virtual_rate;
  // The priority strategy (analysis/priorities.h), when the depth is not 0:
  // its depth and the number of scheduling decisions its change points are
  // drawn from.
  int priority_depth = 0;
  int32_t priority_steps = 0;
  // The standard function random draws from a generator of its own that
  // every run starts at random_seed, instead of the one the scheduler,
  // signal, the guards and select share.
  bool own_random = false;
  uint64_t random_seed = 0;
};

struct waitnode {
  uint8_t proc = 0;
  uint8_t next = 0;
};

// The whole state of the interpreter for one loaded program. It outlives the
// runs: what the start of a run does not reset (the statement limit, the
// pseudo-random generator, the look-ahead character) carries over to a rerun.
struct machine {
  machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // The loaded program: tables and code (cmax + 1 entries).
  const program_tables* prog = nullptr;
  const objorder* code = nullptr;
  console* con = nullptr;
  // The time of day in real time: the process-wide source (started by the
  // first real-time run) while null, unless replaced. Virtual time never reads it.
  const tick_source* ticks = nullptr;
  run_settings set;

  std::unique_ptr<stackrec[]> cells;  // guard cells, cells 0..stacksize, guard cells
  stackrec* stack = nullptr;          // stack[a] is cell a
  std::unique_ptr<minusone[]> minusones;  // for cells 0..stacksize, from the first note on
  int minusones_top = 0;                  // the highest cell noted in this run
  procrec proctab[pmax + 1];
  uint64_t live = 0;   // bit k: proctab[k].active
  uint64_t ready = 0;  // bit k: is_ready(proctab[k]); both kept by the setters below

  int32_t status = running;
  int curpr = 0;
  int activating = 0;  // the process whose start the main program is assembling, 0 if none
  int nactive = 0;
  int nproc = 0;
  int slice = 0;

  int32_t stmtcount = 0;
  int32_t stmtlimit = first_stmtlimit;

  // The simulated clock and the timed waits, ordered by wake time; each
  // process is in the list at most once, linked by index. The clock and
  // the wake times are kept in 64 bits, which no run outlasts; a program
  // sees the clock's low 16 bits, as a signed integer (program_clock).
  int64_t clock = 0;
  uint32_t lasttime = 0;  // real time: the last reading of the time of day
  int64_t vtick = 0;      // virtual time: the statement count at which the clock next advances
  int64_t nextwake = never;  // the wake time of the list's first process; never while the list is empty
  bool clock_used = false;  // the run read the clock or waited for it
  int timedhead = -1;
  int timednext[pmax + 1] = {};

  waitnode nodes[nodemax + 1];
  int freenode = 1;

  uint64_t rng;  // the pseudo-random generator's state
  uint64_t random_rng = 0;  // random's own generator, under set.own_random
  int ch = ' ';  // the number readers' look-ahead character
  // Where the number readers found what they refused, for the note of an
  // error in numeric input: the place where the number began and the place
  // of ch (for the blank that a line end stands for, the line end's own
  // place), both in the console's counting (console::input_place).
  struct input_place {
    int32_t line = 0, column = 0;
  };
  input_place numplace, chplace;
  bool chend = false;    // ch stands for a line end
  int8_t numfault = 0;   // why the last number was refused: one of the values below
  enum : int8_t { no_digit = 1, out_of_range = 2, malformed = 3 };

  // The colours the program set, -1 while it set none. Like the cursor they
  // persist across runs (a run applies them again); between runs the
  // terminal has its own.
  int textattr = -1;  // text colour 0..15, + 16 when blinking
  int backattr = -1;  // background colour 0..7

  observer* obs = nullptr;  // told of the run's events (observer.h); none by default
  uint32_t interest = 0;    // the events obs wants in this run, asked at its start (observer.h)
  // The strategy that makes the scheduling decisions in place of the rule
  // (strategy.h), when it is set; none by default.
  strategy* strat = nullptr;
  // While the loop makes decisions ahead (decision_batch, scheduler.h):
  // the generator and the slice are the batch's, and no draw may be made.
  bool batch_live = false;
};

// Checks the operands that index tables and levels, which the machine uses
// without further tests: table indices of mrkstk, ixary and ldcon.r, the
// levels of the addressing instructions, and the tables that start a run.
// Returns false with *problem describing the first fault.
bool check_program(const program_tables& t, const objorder* code, std::string* problem);

// The lines a run begins with on the console, before the program's own
// output: the program's name, and the delay when there is one.
std::string run_head(const machine& m);

// Runs the loaded program once from its start, as the driver's run loop
// does, and returns true for a normal end. The state at the halt stays in m.
// The console receives run_head, the program's output, and a line end.
bool interpret(machine& m);

// The process a halt is reported for: the executing one, except that the
// instructions assembling a process start are the main program's, although
// they run on the new process's record.
inline int halted_process(const machine& m) {
  return m.activating != 0 && m.curpr == m.activating ? 0 : m.curpr;
}

// The clock as a program sees it (the function clock): its low 16 bits, signed.
inline int16_t program_clock(int64_t t) { return int16_t(uint16_t(uint64_t(t))); }

// ---- the live and ready processes ----
//
// Whether a process can run depends on four fields of its record, which
// change only through the setters here: they keep the sets of live and of
// ready processes that the scheduler looks through alike with the records.

// Whether the process of record r can run: started, not ended, and waiting for nothing.
inline bool is_ready(const procrec& r) { return r.active && r.suspend == 0 && !r.timed && !r.termwait; }

// Process k's bits in the two sets, from its record.
inline void note_state(machine& m, int k) {
  const procrec& r = m.proctab[k];
  const uint64_t bit = uint64_t(1) << k;
  m.live = (m.live & ~bit) | (r.active ? bit : 0);
  m.ready = (m.ready & ~bit) | (is_ready(r) ? bit : 0);
}

// Starts or ends the activity of process k (0 the main program).
inline void set_active(machine& m, int k, bool on) {
  m.proctab[k].active = on;
  note_state(m, k);
}
// What process k waits on (procrec::suspend).
inline void set_suspend(machine& m, int k, int v) {
  m.proctab[k].suspend = v;
  note_state(m, k);
}
// Process k waits until the clock reaches w.
inline void set_waketime(machine& m, int k, int64_t w) {
  m.proctab[k].timed = true;
  m.proctab[k].waketime = w;
  note_state(m, k);
}
// Process k is in no timed wait.
inline void clear_waketime(machine& m, int k) {
  m.proctab[k].timed = false;
  m.proctab[k].waketime = 0;
  note_state(m, k);
}
// Whether process k waits in a select with a terminate alternative.
inline void set_termwait(machine& m, int k, bool on) {
  m.proctab[k].termwait = on;
  note_state(m, k);
}

// The pseudo-random generator is splitmix64: uniform, and the same
// sequence from the same seed. Each draw adds random_step to its state and
// mixes the sum, so the state after k draws is the state plus k steps.

// The 64 bits a draw gives when the state after it is z.
inline uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The next 64 bits of the machine's generator.
inline uint64_t next_random(machine& m) {
  assert(!m.batch_live);
  return mix(m.rng += random_step);
}

// A uniform pseudo-random real in [0, 1) from the machine's generator: the
// top 53 bits of the next draw, as a fraction.
double uniform(machine& m);

// The value of 0..k - 1 for 2 <= k <= 2048 that a draw of the 64 bits z
// gives: exactly int(u * k) with u the top 53 bits of z as a fraction, and
// so at times k itself when the product rounds up to it, but without the
// arithmetic in double where it cannot round. With u = a / 2^53 the
// product is a * k / 2^53 rounded to 53 significant bits, at most 2^10
// away from a * k (k <= 2^11): the whole part of the exact quotient is the
// answer unless a * k lies within that distance below the next multiple
// of 2^53.
inline int draw_below(uint64_t z, int k) {
  const uint64_t a = z >> 11;
  const uint64_t p = a * uint64_t(k);
  constexpr uint64_t fraction = (uint64_t(1) << 53) - 1;
  if (__builtin_expect((p & fraction) < fraction - 1023, 1)) return int(p >> 53);
  return int(double(a) * 0x1.0p-53 * k);
}

// A draw of 0..k - 1 for 0 <= k <= 2048 from the machine's generator (0
// for k <= 1, still one draw): int(uniform(m) * k).
inline int uniform_below(machine& m, int k) {
  if (k <= 1) {  // the draw is made, but its value does not matter
    assert(!m.batch_live);
    m.rng += random_step;
    return 0;
  }
  return draw_below(next_random(m), k);
}

// Whether cell a and the cells up to a + n - 1 lie on the stack (cells
// 1..stacksize); a itself must, whatever n. Every address that a program
// hands to the synchronisation instructions is checked with it before use.
inline bool on_stack(int a, int n = 1) { return a >= 1 && a <= stacksize - (n > 1 ? n : 1) + 1; }

}  // namespace vlt
