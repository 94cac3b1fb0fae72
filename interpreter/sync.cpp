// Wait queues, semaphores, monitors and resources: wait, signal, initial, delay, resume, enmon, exmon and the guard instructions.
#include "interpreter/sync.h"

#include <algorithm>
#include <cassert>

#include "common/opcodes.h"
#include "interpreter/observer.h"
#include "interpreter/strategy.h"

namespace vlt {

namespace {

// The halt for an address outside the stack, as for any other bad address.
void bad_address(machine& m) { m.status = stackfull; }

// The top cell's ival, popped.
int pop_ival(machine& m, procrec& p) {
  int v = m.stack[p.top].ival();
  p.top--;
  return v;
}

// A head cell's first node, or -1 after a halt when the head names no node.
int first_node(machine& m, int h) {
  int n = m.stack[h].ival();
  if (n < 1) return 0;
  if (n > nodemax) {
    m.status = badcode;
    return -1;
  }
  return n;
}

// Cell mon + 2 of the current process's resource (the re-evaluation flag), or nullptr after a halt.
stackrec* guard_flag(machine& m) {
  int mon = m.proctab[m.curpr].monitor;
  if (!on_stack(mon, 3)) {
    bad_address(m);
    return nullptr;
  }
  return &m.stack[mon + 2];
}

// Appends a node for the current process to the queue at h (on the stack)
// from a pool that has one left; false after a halt for a damaged chain.
bool append(machine& m, int h) {
  int first = first_node(m, h);
  if (first < 0) return false;
  // Find the last node before taking one, so that a damaged chain leaves the pool as it was.
  int last = first;
  for (int steps = 0; last != 0 && m.nodes[last].next != 0; steps++) {
    if (steps >= nodemax) {  // longer than the pool: the chain runs in a circle
      m.status = badcode;
      return false;
    }
    last = m.nodes[last].next;
  }
  int n = m.freenode;
  m.freenode = m.nodes[n].next;
  m.nodes[n].proc = uint8_t(m.curpr);
  m.nodes[n].next = 0;
  if (first == 0) m.stack[h].set_ival(n);
  else m.nodes[last].next = uint8_t(n);
  return true;
}

// A caller whose own guard was false returns from prtsel to "ldaddr q;
// prtslp", which would put it into its guard queue q two instructions
// later. Preempted in between, it would be missed by a process that runs
// meanwhile, makes the guard true and re-evaluates the guards: that finds q
// empty and lets the resource go, and the caller then waits on a true guard
// with nobody left to wake it. So the caller joins q at once, still
// running; prtslp makes it wait only if it is still queued by then.
void join_early(machine& m, procrec& p, int ret) {
  if (ret < 0 || ret + 1 >= m.prog->ncode) return;
  const objorder& ld = m.code[ret];
  if (ld.op != oc_ldaddr || m.code[ret + 1].op != oc_prtslp) return;
  int q = p.display[ld.x] + ld.y;
  if (!on_stack(q) || m.freenode == 0) return;  // prtslp meets the fault itself
  if (append(m, q)) p.guardq = q;
}

// Process q (-1: none), released from a queue of monitor or resource mon
// (0: none), holds it now.
void hand_over(machine& m, int q, int mon) {
  if (q >= 0 && mon != 0) note_entered(m, q, mon, waiting_pc(m, q));
}

}  // namespace

// ---- wait queues ----

bool enqueue(machine& m, int h) {
  if (!on_stack(h)) {
    bad_address(m);
    return false;
  }
  set_suspend(m, m.curpr, h);
  m.slice = 0;
  if (m.freenode == 0) {
    m.status = nonodes;
    return false;
  }
  return append(m, h);
}

int dequeue(machine& m, int h) {
  if (!on_stack(h)) {
    bad_address(m);
    return -1;
  }
  int n = first_node(m, h);
  if (n <= 0) return -1;
  waitnode& node = m.nodes[n];
  int p = node.proc;
  m.stack[h].set_ival(node.next);
  node.next = uint8_t(m.freenode);
  m.freenode = n;
  procrec& r = m.proctab[p];
  set_suspend(m, p, 0);
  if (r.guardq == h) r.guardq = -h;  // handed the resource before it reached prtslp
  note_released(m, p, m.curpr, h);
  return p;
}

void release(machine& m, int mon) {
  if (!on_stack(mon, 2)) {
    bad_address(m);
    return;
  }
  stackrec* S = m.stack;
  note_left(m, m.curpr, mon);
  if (S[mon + 1].ival() > 0) {
    hand_over(m, dequeue(m, mon + 1), mon);
  } else if (S[mon].ival() > 0) {
    const int q = dequeue(m, mon);
    if (S[mon].ival() == 0) S[mon].set_ival(-1);  // occupied by the process that entered
    hand_over(m, q, mon);
  } else {
    S[mon].set_ival(0);
  }
}

// ---- semaphores ----

void do_wait(machine& m) {
  procrec& p = m.proctab[m.curpr];
  int s = pop_ival(m, p);
  if (!on_stack(s)) return bad_address(m);
  stackrec& c = m.stack[s];
  if (c.ival() > 0) {
    c.set_ival(c.ival() - 1);
    if (wants(m, interest::semaphores)) m.obs->semaphore_taken(m, m.curpr, s, executing_pc(m));
  } else {
    set_suspend(m, m.curpr, s);
    m.slice = 0;
    note_blocked(m, m.curpr, wait_kind::semaphore, s);
  }
}

// The waiter to release is looked for from a random process slot j of
// 0..pmax onwards, cyclically, in either scheduling mode, so it is not the
// first to arrive: the records j, j + 1, ..., pmax, 0, ..., j - 1 are
// examined in turn. Only the processes 0..nproc can be waiting (a process
// above nproc has not yet been run by the scheduler, and the ones that
// have ended wait for nothing), so the examination passes from nproc
// straight to 0.
void do_signal(machine& m) {
  procrec& p = m.proctab[m.curpr];
  int s = pop_ival(m, p);
  if (!on_stack(s)) return bad_address(m);
  assert(std::none_of(m.proctab + m.nproc + 1, m.proctab + pmax + 1,
                      [s](const procrec& r) { return r.suspend == s; }));
  const int j = m.strat ? m.strat->signal_start(m, s) : drawn_signal_start(m);
  auto waiting = [&](int from, int to) {  // the first of from..to waiting on s, or -1
    for (int k = from; k <= to; k++)
      if (m.proctab[k].suspend == s) return k;
    return -1;
  };
  int q = waiting(j, m.nproc);
  if (q < 0) q = waiting(0, std::min(j - 1, m.nproc));
  const bool noted = wants(m, interest::semaphores);
  if (q >= 0) {
    if (noted) m.obs->signalled(m, m.curpr, s, executing_pc(m));
    set_suspend(m, q, 0);
    note_released(m, q, m.curpr, s);
    if (noted) m.obs->semaphore_taken(m, q, s, waiting_pc(m, q));
    return;
  }
  stackrec& c = m.stack[s];
  if (c.ival() >= 32767) {  // one more would wrap the count to a negative value
    m.status = overflow;
    return;
  }
  c.set_ival(c.ival() + 1);
  if (noted) {
    m.obs->signalled(m, m.curpr, s, executing_pc(m));
    m.obs->nobody_waited(m, m.curpr, s, executing_pc(m));
  }
}

void do_sinit(machine& m) {
  if (m.curpr != 0) {
    m.status = seminit;
    return;
  }
  procrec& p = m.proctab[0];
  int a = m.stack[p.top - 1].ival();
  if (!on_stack(a)) return bad_address(m);
  m.stack[a] = m.stack[p.top];
  p.top -= 2;
  if (wants(m, interest::semaphores)) m.obs->semaphore_initialised(m, a);
}

// ---- monitors ----

void do_delay(machine& m) {
  procrec& p = m.proctab[m.curpr];
  int k = pop_ival(m, p);
  if (enqueue(m, k)) note_blocked(m, m.curpr, wait_kind::condition, k);
  else if (m.status != nonodes) return;
  if (p.monitor != 0) release(m, p.monitor);
}

// The resumed process continues inside the monitor; the resumer waits in
// the high-priority queue until the monitor is next released.
void do_resum(machine& m) {
  procrec& p = m.proctab[m.curpr];
  int k = pop_ival(m, p);
  if (!on_stack(k)) return bad_address(m);
  if (m.stack[k].ival() > 0) {
    if (p.monitor != 0) note_left(m, m.curpr, p.monitor);
    const int q = dequeue(m, k);
    if (q >= 0) hand_over(m, q, m.proctab[q].monitor);
    if (m.status == running && p.monitor != 0 && enqueue(m, p.monitor + 1))
      note_blocked(m, m.curpr, wait_kind::resumer, p.monitor + 1);
  } else if (wants(m, interest::monitors)) {
    m.obs->nobody_waited(m, m.curpr, k, executing_pc(m));
  }
}

// The previous monitor stays on the stack for exmon or prtex, so that
// monitor calls nest.
void do_enmon(machine& m) {
  procrec& p = m.proctab[m.curpr];
  stackrec& t = m.stack[p.top];
  int mon = t.ival();
  if (!on_stack(mon, 2)) return bad_address(m);
  t.set_ival(p.monitor);
  p.monitor = mon;
  if (m.stack[mon].ival() == 0) {
    m.stack[mon].set_ival(-1);
    note_entered(m, m.curpr, mon, executing_pc(m));
  } else if (enqueue(m, mon)) {
    note_blocked(m, m.curpr, wait_kind::entering, mon);
  }
}

void do_exmon(machine& m) {
  procrec& p = m.proctab[m.curpr];
  release(m, p.monitor);
  p.monitor = pop_ival(m, p);
}

// ---- resources ----
//
// A resource's cells: mon (entry state), mon + 1 (the unused high-priority
// queue), mon + 2 (1 while its guards are being re-evaluated). The guard
// code of every guarded procedure runs in normal-entry mode (flag 0: test
// the caller's own guard) or in re-evaluation mode (flag 1: push the guard
// queue of every true guard above the mark of prtcnd, ending in prtsel).

void do_prtjmp(machine& m, int y, int& pc) {
  stackrec* flag = guard_flag(m);
  if (flag && flag->ival() == 0) pc = y;
}

// Hands the resource to a waiter of one of the queues pushed since the mark
// (chosen from a random start), or releases it, and returns to prtcnd's
// continuation.
void do_prtsel(machine& m, int& pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  int mark = p.top;
  int floor = p.stackbase > 1 ? p.stackbase : 1;
  while (mark >= floor && S[mark].ival() != -1) mark--;
  if (mark - 1 < floor) return bad_address(m);  // no mark, or no continuation below it
  stackrec* flag = guard_flag(m);
  if (!flag) return;
  int k = p.top - mark;  // the pushed queues are cells mark + 1 .. top, in push order
  int chosen = 0;
  if (k > 0) {
    int j = m.strat ? m.strat->guard_start(m, mark, k) : drawn_guard_start(m, k);
    for (int i = 0; i < k && chosen == 0; i++) {
      int q = S[mark + 1 + (j + i) % k].ival();
      if (!on_stack(q)) return bad_address(m);
      if (S[q].ival() > 0) chosen = q;
    }
  }
  if (chosen != 0) {
    note_left(m, m.curpr, p.monitor);
    hand_over(m, dequeue(m, chosen), p.monitor);
  } else {
    release(m, p.monitor);
  }
  flag->set_ival(0);
  pc = S[mark - 1].ival();
  p.top = mark - 2;
  join_early(m, p, pc);
}

// The caller waits in the guard queue q; it is usually there already (see
// join_early), and may even have been handed the resource meanwhile, when
// it goes straight on into the procedure's body.
void do_prtslp(machine& m) {
  procrec& p = m.proctab[m.curpr];
  int q = pop_ival(m, p);
  int early = p.guardq;
  p.guardq = 0;
  if (early == q) {
    set_suspend(m, m.curpr, q);
    m.slice = 0;
    note_blocked(m, m.curpr, wait_kind::guard, q);
  } else if ((early != -q || q == 0) && enqueue(m, q)) {
    note_blocked(m, m.curpr, wait_kind::guard, q);
  }
}

void do_prtex(machine& m, int x) {
  procrec& p = m.proctab[m.curpr];
  p.guardcheck = x == 0;
  p.monitor = pop_ival(m, p);
}

// Starts a re-evaluation of the guards at y, to return to pc afterwards.
// The two pushes are not bounded by the segment, but stay on the stack.
void do_prtcnd(machine& m, int y, int& pc) {
  procrec& p = m.proctab[m.curpr];
  if (!p.guardcheck) return;
  stackrec* flag = guard_flag(m);
  if (!flag) return;
  if (p.top + 2 > stacksize) {
    m.status = stackfull;
    return;
  }
  flag->set_ival(1);
  m.stack[++p.top].set_ival(pc);
  m.stack[++p.top].set_ival(-1);
  pc = y;
}

}  // namespace vlt
