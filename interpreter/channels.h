// Channels, the select statement and entries: the rendezvous instructions.
#pragma once

#include "interpreter/machine.h"

namespace vlt {

// A rendezvous point is three cells at k: what the waiting party offers
// (k: for a channel the data's address, minus the destination's address, or
// -1 for an accept-like offer; for an entry -1 or the head of its callers'
// queue), where it continues (k + 1) and who it is (k + 2). An entry's
// parameters follow from k + 3.

// Completes the rendezvous at point k for the party waiting there: its other
// offers are withdrawn, its timed wait ends, and it continues at cell k + 1.
void awaken(machine& m, int k);

// ---- instructions ----
//
// As in sync.h: the current process's record, and pc of the process whose
// code is being executed.

void do_chanwr(machine& m, int x, int y, int pc);
void do_chanrd(machine& m, int y, int pc);
void do_selec0(machine& m, int x, int y, int& pc);
void do_ecall(machine& m, int y, int pc);
void do_acpt1(machine& m, int y, int pc);
void do_acpt2(machine& m);
void do_rep1c(machine& m, int x, int y);
void do_rep2c(machine& m, int y, int& pc);

}  // namespace vlt
