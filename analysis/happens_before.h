// Happens-before in one run: a vector clock per process and per synchronisation object, and for each
// checked cell its last write and its reads as epochs, which find two accesses no synchronisation orders.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "interpreter/machine.h"

namespace vlt {

// How far each process's history is known to a process or an object: the
// number of the stretch between two of its synchronisations that it is in
// (its epoch), for every process. What process u did in epoch e happens
// before what the holder of clock C does next when e <= C.c[u].
struct vclock {
  uint32_t c[pmax + 1] = {};

  void join(const vclock& o) {
    for (int u = 0; u <= pmax; u++) c[u] = c[u] < o.c[u] ? o.c[u] : c[u];
  }
};

// An access as the detector remembers it: the process (-1: none), the
// instruction, the routine it was in (a tab index the caller chose), and
// whether it wrote.
struct access_note {
  int p = -1;
  int at = -1;
  int routine = 0;
  bool write = false;

  bool none() const { return p < 0; }
};

// The orderings a run's synchronisations make and the accesses to cells
// 0..cells-1, checked as they come. A process's epoch moves on whenever
// another process or an object takes its clock, so that what it does
// afterwards is not ordered before the taker.
//
// The state of a cell is the epoch of its last write and of its last read
// while the reads are ordered one after the other; reads that no
// synchronisation orders widen the read state to one epoch per process,
// until the next write orders them all. An access in the epoch of the
// cell's last access by the same process costs one comparison.
class happens_before {
 public:
  // A new run over cells checked cells: every process in its first epoch,
  // knowing nothing of the others; no object has a clock, no cell an access.
  void reset(int cells);

  // ---- orderings ----

  // Child starts: what parent did before happens before what child does.
  void start(int parent, int child);
  // What every other process did happens before what p does next: the
  // main program passing its coend, when every process has ended or waits
  // for termination, never to run again.
  void join_all(int p);
  // Process p gives object up (a signal, leaving a monitor): what it did
  // happens before what a process that acquires the object does next.
  void release(int p, int object);
  // Process p takes object (passes a wait, enters a monitor).
  void acquire(int p, int object);
  // What process from did happens before what process to does next.
  void pass(int from, int to);
  // Both ways at once: a rendezvous.
  void meet(int a, int b);

  // ---- accesses ----

  // Process p reads or writes cell at instruction at in routine: the
  // earlier access of another process to the cell that this one is not
  // ordered with and that conflicts with it (one of them writes), or none.
  // A write is checked against the last write first, then the reads.
  access_note read(int p, int cell, int at, int routine);
  access_note write(int p, int cell, int at, int routine);

  // Whether process p read or wrote cell in its current epoch already: the
  // same access again changes nothing and finds nothing.
  bool knows_read(int p, int cell) const {
    const shadow& s = cells_[size_t(cell)];
    const uint32_t e = procs_[p].c[p];
    return s.shared < 0 ? s.rc == e && s.rp == p : shared_[size_t(s.shared)].c[p] == e;
  }
  bool knows_write(int p, int cell) const {
    const shadow& s = cells_[size_t(cell)];
    return s.wc == procs_[p].c[p] && s.wp == p;
  }

  // Process p's current epoch, and its clock (for the tests).
  uint32_t epoch(int p) const { return procs_[p].c[p]; }
  const vclock& clock(int p) const { return procs_[p]; }

 private:
  // A cell's accesses: its last write, and its last read or (shared >= 0)
  // the reads of every process since the last write.
  struct shadow {
    uint32_t wc = 0, rc = 0;  // epochs; 0 for no access
    int16_t wat = -1, rat = -1;
    int16_t wroutine = 0, rroutine = 0;
    int8_t wp = 0, rp = 0;
    int32_t shared = -1;
  };
  // The reads of a cell by each process since its last write.
  struct read_set {
    uint32_t c[pmax + 1];
    int16_t at[pmax + 1];
    int16_t routine[pmax + 1];
  };

  int widen(int cell, int p, uint32_t e, int at, int routine);

  vclock procs_[pmax + 1];
  std::unordered_map<int, vclock> objects_;
  std::vector<shadow> cells_;
  std::vector<read_set> shared_;
  std::vector<int32_t> free_;  // read sets of shared_ not in use
};

}  // namespace vlt
