// The P-code machine: tagged stack cells, process records, halt reasons and one run of a program.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/objfile.h"
#include "common/tables.h"

namespace vlt {

class console;
class observer;
class tick_source;

// ---- capacities ----

constexpr int stacksize = 15000;  // cells 1..stacksize
constexpr int mainsize = 5000;    // the main program's segment: cells 1..5000
constexpr int procsize = 200;     // each process's segment
constexpr int pmax = 50;          // processes besides the main program
constexpr int nodemax = 50;       // wait-queue nodes
constexpr int32_t first_stmtlimit = 2000000;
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
  int16_t waketime = 0;   // clock value at which a timed wait ends, 0 if none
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

// Settings fixed by the driver's command line.
struct run_settings {
  bool fair = true;
  int32_t delay = 0;  // microseconds after every instruction; the low 16 bits count
  bool trace = false;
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
  const tick_source* ticks;  // the time of day: the process-wide clock unless replaced
  run_settings set;

  std::unique_ptr<stackrec[]> cells;  // guard cells, cells 0..stacksize, guard cells
  stackrec* stack = nullptr;          // stack[a] is cell a
  std::unique_ptr<minusone[]> minusones;  // for cells 0..stacksize, from the first note on
  int minusones_top = 0;                  // the highest cell noted in this run
  procrec proctab[pmax + 1];

  int32_t status = running;
  int curpr = 0;
  int activating = 0;  // the process whose start the main program is assembling, 0 if none
  int nactive = 0;
  int nproc = 0;
  int slice = 0;

  int32_t stmtcount = 0;
  int32_t stmtlimit = first_stmtlimit;

  // The simulated clock (signed 16 bits) and the timed waits, ordered by
  // wake time; each process is in the list at most once, linked by index.
  int16_t clock = 0;
  uint32_t lasttime = 0;
  int16_t nextwake = -1;
  int timedhead = -1;
  int timednext[pmax + 1] = {};

  waitnode nodes[nodemax + 1];
  int freenode = 1;

  uint64_t rng;  // the pseudo-random generator's state
  int ch = ' ';  // the number readers' look-ahead character

  // The colours the program set, -1 while it set none. Like the cursor they
  // persist across runs (a run applies them again); between runs the
  // terminal has its own.
  int textattr = -1;  // text colour 0..15, + 16 when blinking
  int backattr = -1;  // background colour 0..7

  observer* obs = nullptr;  // told of the run's events (observer.h); none by default
};

// Checks the operands that index tables and levels, which the machine uses
// without further tests: table indices of mrkstk, ixary and ldcon.r, the
// levels of the addressing instructions, and the tables that start a run.
// Returns false with *problem describing the first fault.
bool check_program(const program_tables& t, const objorder* code, std::string* problem);

// Runs the loaded program once from its start, as the driver's run loop
// does, and returns true for a normal end. The state at the halt stays in m.
bool interpret(machine& m);

// The process a halt is reported for: the executing one, except that the
// instructions assembling a process start are the main program's, although
// they run on the new process's record.
inline int halted_process(const machine& m) {
  return m.activating != 0 && m.curpr == m.activating ? 0 : m.curpr;
}

// A uniform pseudo-random real in [0, 1) from the machine's generator.
double uniform(machine& m);

// Whether cell a and the cells up to a + n - 1 lie on the stack (cells
// 1..stacksize); a itself must, whatever n. Every address that a program
// hands to the synchronisation instructions is checked with it before use.
inline bool on_stack(int a, int n = 1) { return a >= 1 && a <= stacksize - (n > 1 ? n : 1) + 1; }

}  // namespace vlt
