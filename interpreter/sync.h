// Semaphores, monitors with conditions, resources with guarded procedures, and the wait queues they share.
#pragma once

#include "interpreter/machine.h"

namespace vlt {

// ---- wait queues ----
//
// A queue is a head cell on the stack (an ival below 1: empty; otherwise the
// index of its first node) and a chain of nodes from the machine's pool of
// nodemax nodes. Queues are strictly first in, first out. Head cells come
// from the program, so every head and chain is checked before it is followed.

// The current process waits at the end of the queue whose head cell is h.
// Returns false when the run halts instead (no free node, or a damaged head).
bool enqueue(machine& m, int h);

// Makes the first process of the queue at h ready again, if there is one,
// and returns it (-1 for none).
int dequeue(machine& m, int h);

// The current process leaves monitor or resource mon: the first process of
// the high-priority queue continues inside, else the first of the boundary
// queue enters, else the monitor becomes free.
void release(machine& m, int mon);

// ---- instructions ----
//
// Each works on the current process's record; pc is the next instruction of
// the process whose code is being executed, for those that jump or record a
// continuation.

void do_wait(machine& m);
void do_signal(machine& m);
void do_sinit(machine& m);
void do_delay(machine& m);
void do_resum(machine& m);
void do_enmon(machine& m);
void do_exmon(machine& m);
void do_prtjmp(machine& m, int y, int& pc);
void do_prtsel(machine& m, int& pc);
void do_prtslp(machine& m);
void do_prtex(machine& m, int x);
void do_prtcnd(machine& m, int y, int& pc);

}  // namespace vlt
