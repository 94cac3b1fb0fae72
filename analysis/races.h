// The race checker: an observer that finds two accesses of a shared variable that no synchronisation
// orders, names them in the program's terms and reports each pair of lines once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/happens_before.h"
#include "analysis/sourcemap.h"
#include "common/tables.h"
#include "interpreter/machine.h"
#include "interpreter/observer.h"

namespace vlt {

// One of the two accesses of a race.
struct race_access {
  int p = 0;           // the process (0 the main program)
  int at = 0;          // the instruction
  int cell = 0;        // the stack address of the cell
  bool write = false;  // a write, else a read
};

// One frame of the call stack of an access: the instruction it is at and its routine.
struct race_frame {
  int pc = 0;
  std::string name;  // "adder", "m.put", "main program"
};

// Two accesses of one variable by different processes, at least one a
// write, that no synchronisation of the run orders: the access that found
// the race and the earlier one.
struct race {
  race_access now, before;
  int variable = 0;       // the tab index of the variable (of an array, the array's)
  std::string name;       // the cell as the program names it: "count", "buf[3]", "m.items[2]"
  std::string through;    // "x in worker" when now went through a var parameter, else empty
  std::string now_by, before_by;  // the processes: "b", "phil[2]", "main program"
  std::vector<race_frame> stack;  // now's call stack, innermost first
  std::string before_in;          // the routine of the earlier access
  srcplace now_place, before_place;  // where the two accesses stand ({0, 0} when not known)
  int32_t t = 0;                     // the statement count of the access that found it

  // What a race is reported once for: the variable and the source lines of
  // the two accesses (instruction indices standing in without places),
  // the lower first.
  std::tuple<int, int, int> key;
};

// Which cells of the main program's frame a race check watches: those of
// the global variables and of the monitors' and resources' variables,
// down to their elements and fields, but not the synchronisation cells
// (semaphores, conditions, channels, monitors, resources, guard queues,
// process variables). For each address of the frame, the tab index of the
// variable whose cell it is, or -1 when it is not checked.
std::vector<int16_t> checked_cells(const program_tables& t);

// Finds the races of each run of one machine. It wants the memory events
// and every synchronisation, which it turns into the orderings of
// happens_before: what the main program did up to its coend before every
// process started there (none runs before the coend, so the arguments of
// the later starts come first too); what every process did before the
// main program passes its coend (each has ended, or waits for termination
// and never runs again); a signal before the waits that take its count; a
// monitor's or resource's holder before the next one; a release before
// what the released process does; both ways of each rendezvous; an entry
// call before its accept, the accept's end before the caller's return.
// Sleeps and the clock order nothing.
//
// Each race is kept once per run for its key (race::key): the first
// found. The places come from map, which must outlive the checker.
class race_detector : public observer {
 public:
  race_detector(const program_tables& t, const objorder* code, const sourcemap& map);

  // The races of the current or last run, in the order found.
  const std::vector<race>& races() const { return races_; }

  // The report of the last run for standard error: each race with both
  // accesses, then the number found.
  std::string report() const;
  // The report of one race, its lines beginning with the place of the access that found it.
  std::string describe(const race& r) const;
  // Where instruction pc of an access stands: an assignment at the
  // variable it assigns, an element or field at its variable.
  const sourcemap& places() const { return places_; }

  // ---- observer ----
  uint32_t interests() const override;
  void run_started(const machine& m) override;
  void process_started(const machine& m, int p) override;
  void coend_reached(const machine& m, int at) override;
  void coend_passed(const machine& m, int by) override;
  void released(const machine& m, int p, int by, int object) override;
  void signalled(const machine& m, int p, int sem, int at) override;
  void semaphore_taken(const machine& m, int p, int sem, int at) override;
  void monitor_entered(const machine& m, int p, int mon, int at) override;
  void monitor_left(const machine& m, int p, int mon, int at) override;
  void communicated(const machine& m, party sender, party receiver, int channel) override;
  void accepted(const machine& m, party acceptor, party caller, int entry) override;
  void cell_read(const machine& m, int p, int first, int n, int at) override;
  void cell_written(const machine& m, int p, int first, int n, int at) override;

 private:
  void found(const machine& m, race_access now, const access_note& before);
  int site(int pc) const;

  sourcemap places_;
  std::vector<int16_t> checked_;  // by address: the variable (checked_cells)
  std::vector<int16_t> slot_;     // by address: the checked cell's index in hb_, or -1
  int nslots_ = 0;
  happens_before hb_;
  std::vector<int> starting_;  // the processes started since the last coend, which run from it on
  std::vector<race> races_;
  std::set<std::tuple<int, int, int>> keys_;
};

}  // namespace vlt
