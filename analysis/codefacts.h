// What the code of each process can still do to semaphores, conditions, monitors, channels and
// entries: a small static analysis of the object code, for the wait-for graph of a deadlock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/tables.h"
#include "interpreter/machine.h"

namespace vlt {

// The stack cells an operand can name: lo, lo + stride, ..., count of them.
// An element of an array whose index is not constant names every element.
struct cellset {
  enum base_t : uint8_t {
    global,  // absolute addresses
    own,     // offsets in the outermost frame of the process that runs the code
    any,     // not known: an address the analysis could not follow
  };
  base_t base = any;
  int lo = 0, stride = 1, count = 1;

  // Whether the set names address a; any names everything.
  bool may_name(int a) const;
  // The set names one cell, known.
  bool exact() const { return base != any && count == 1; }
};

// What an instruction can do to a synchronisation object. Waits are not
// listed: a wait never lets another process go on.
enum class act : uint8_t {
  signal,   // signal a semaphore
  resume,   // resume a condition
  enter,    // enter a monitor or resource (and so leave it later)
  leave,    // leave a resource (its guards are tested again)
  send,     // send on a channel, alone or in a select
  receive,  // receive on a channel, alone or in a select
  accept,   // accept an entry, alone or in a select
  call,     // call an entry of the process a process variable names
};

struct action {
  act what = act::signal;
  int pc = 0;      // the instruction
  cellset obj;     // the object; for call, the process variable
  int entry = -1;  // call: the entry's offset in the callee's frame, -1 if not known;
                   // enter: the tab index of the procedure called, -1 if not known
};

struct routine_instance;

// The analysis of one loaded program. Each routine is followed from its
// entry over every path of its code, with the values its instructions push
// kept as far as they name stack cells (an address, an array element with a
// constant index, a range of elements otherwise) and the monitor the code
// is inside; a call is followed into the callee with the addresses passed
// for its var parameters. The body of a live process is followed with the
// values of its parameters that its code never changes (whose cells no
// instruction of it takes the address of or writes), so that fork[id] is
// the one fork of that process. A routine is analysed once for each set of
// such addresses and values, when first asked for.
class codefacts {
 public:
  codefacts(const program_tables& t, const objorder* code);
  ~codefacts();
  codefacts(const codefacts&) = delete;
  codefacts& operator=(const codefacts&) = delete;

  // What process p can still do from the state it is in: the code after
  // the instruction it waits at (for a select, the bodies of its
  // alternatives), the routines that code calls, and the code after the
  // return of each routine on its call stack. A process whose start the
  // main program is assembling has its whole body ahead. The cells of the
  // process's own frame are given as absolute addresses.
  std::vector<action> still(const machine& m, int p);

  // What the body of process type idx can do from its start, for a
  // process whose segment begins at stackbase: with the values of its
  // parameters read from there when m is given.
  std::vector<action> body(int idx, int stackbase, const machine* m = nullptr);

  // Every action of the program's code: every routine, the main program and
  // the initialisations, each followed from its entry. The cells of a
  // process's own frame are not resolved (base own).
  const std::vector<action>& everywhere();

  // Whether every path was followed with a consistent stack: each
  // instruction found the cells it takes, and paths that meet agree on
  // the depth. A compiled program always is; the test suite checks it.
  bool consistent() const { return consistent_; }

 private:
  using values = std::vector<std::pair<int, int>>;  // offset, value
  routine_instance* instance(int entry, int idx, int level, std::vector<std::pair<int, cellset>> binds,
                             values consts = {});
  routine_instance* body_instance(int idx, int base, const machine* m);
  const std::vector<int>& changed_cells(int idx);
  void analyse(routine_instance& r);
  std::vector<action> reach(const std::vector<std::pair<routine_instance*, int>>& starts, int stackbase);
  int frame_owner(int idx, int level) const;
  int monitor_of(int idx) const;

  const program_tables& t_;
  const objorder* code_;
  std::vector<int> parent_;  // by tab index: the block that declares it, 0 if none
  std::map<std::vector<int>, std::unique_ptr<routine_instance>> instances_;
  std::map<int, std::vector<int>> changed_;  // by process type: the cells of its frame its code writes
  std::vector<routine_instance*> pending_;
  std::vector<action> everywhere_;
  bool everywhere_done_ = false;
  bool consistent_ = true;
};

}  // namespace vlt
