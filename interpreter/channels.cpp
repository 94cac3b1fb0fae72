// Channels, select and entries: chanwr, chanrd, selec0, ecall, acpt1, acpt2, rep1c and rep2c.
#include "interpreter/channels.h"

#include <cstdlib>

#include "common/opcodes.h"
#include "interpreter/observer.h"
#include "interpreter/scheduler.h"
#include "interpreter/strategy.h"
#include "interpreter/sync.h"

namespace vlt {

namespace {

void bad_address(machine& m) { m.status = stackfull; }

// Copies n whole cells from src to dst, one at a time upwards; false (after
// a halt) when either range leaves the stack.
bool copy_cells(machine& m, int src, int dst, int n) {
  if (!on_stack(src, n) || !on_stack(dst, n)) {
    bad_address(m);
    return false;
  }
  for (int k = 0; k < n; k++) m.stack[dst + k] = m.stack[src + k];
  return true;
}

// The process index held in a rendezvous cell, or -1 after a halt.
int process_in(machine& m, const stackrec& c) {
  int p = c.ival();
  if (p < 0 || p > pmax) {
    m.status = badcode;
    return -1;
  }
  return p;
}

// The current process waits with one offer at point c, whose address is in
// the cell at altbase.
void offer_one(machine& m, int c, int what, int pc, int altbase) {
  procrec& p = m.proctab[m.curpr];
  m.stack[c].set_ival(what);
  m.stack[c + 1].set_ival(pc);
  m.stack[c + 2].set_ival(m.curpr);
  p.altbase = altbase;
  set_suspend(m, m.curpr, -1);
  m.slice = 0;
}

// Whether process p waits at a select (rather than at one channel or entry).
bool waits_in_select(const machine& m, int p) {
  const int at = waiting_pc(m, p);
  return at >= 0 && at < m.prog->ncode && m.code[at].op == oc_selec0;
}

// The process waiting at the rendezvous point at k, for the events, or -1
// when the point names none (awaken then halts).
int waiting_party(const machine& m, int k) {
  if (!on_stack(k, 3)) return -1;
  const int p = m.stack[k + 2].ival();
  return p >= 0 && p <= pmax ? p : -1;
}

// Whether the data that a waiting sender offers at address a is a variable
// of the program (a structured value, sent by its address) rather than the
// value it pushed, which lies above its stack top.
bool offers_variable(const machine& m, int sender, int a) { return a <= m.proctab[sender].top; }

// The running process, at the instruction it executes.
party running_party(const machine& m) { return {m.curpr, executing_pc(m)}; }

// A message about to pass on channel c between the running process and
// the one waiting there (which names itself in c + 2): n cells from src,
// read by the sender when they are its variable's (a value it pushed is
// not), into n from dst, written by the receiver.
void note_message(const machine& m, int c, bool running_sends, int src, bool src_is_variable, int dst, int n) {
  if (!wants(m, interest::rendezvous | interest::memory)) return;
  const int w = waiting_party(m, c);
  if (w < 0) return;
  const party waiting{w, waiting_pc(m, w)}, here = running_party(m);
  const party sender = running_sends ? here : waiting, receiver = running_sends ? waiting : here;
  if (wants(m, interest::rendezvous)) m.obs->communicated(m, sender, receiver, c);
  if (src_is_variable) note_read(m, sender.p, src, n, sender.at);
  note_written(m, receiver.p, dst, n, receiver.at);
}

}  // namespace

void awaken(machine& m, int k) {
  if (!on_stack(k, 3)) return bad_address(m);
  int p = process_in(m, m.stack[k + 2]);
  if (p < 0) return;
  const int at = waiting_pc(m, p);
  const bool in_select = waits_in_select(m, p);
  withdraw(m, p, k);
  untime(m, p);
  procrec& r = m.proctab[p];
  clear_waketime(m, p);
  r.timeoutpc = 0;
  r.pc = m.stack[k + 1].ival();
  note_released(m, p, m.curpr, k);
  if (in_select) note_select(m, p, select_way::offer, k, r.pc, r.altindex, at);
}

// ---- channels ----

// Sends the value on top (x = 0) or the y cells it addresses (x = 1) on the
// channel below it. The first party to arrive waits; a waiting sender's value
// stays in its cell above the new top, untouched while the sender waits.
void do_chanwr(machine& m, int x, int y, int pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  const int top = p.top;
  int c = S[top - 1].ival();
  p.top -= 2;
  if (!on_stack(c, 3)) return bad_address(m);
  int state = S[c].ival();
  if (state > 0) {
    m.status = chanerror;
  } else if (state == 0) {
    offer_one(m, c, x == 0 ? top : S[top].ival(), pc, top - 1);
    note_blocked(m, m.curpr, wait_kind::sending, c);
  } else {
    int d = -state;
    if (x == 0) {
      if (!on_stack(d)) return bad_address(m);
      note_message(m, c, true, top, false, d, 1);
      S[d] = S[top];
    } else {
      const int a = S[top].ival();
      if (!on_stack(a, y) || !on_stack(d, y)) return bad_address(m);
      note_message(m, c, true, a, true, d, y);
      copy_cells(m, a, d, y);
    }
    awaken(m, c);
  }
}

// Receives y cells from the channel below the top into the variable whose
// address is on top.
void do_chanrd(machine& m, int y, int pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  const int top = p.top;
  int c = S[top - 1].ival();
  int d = S[top].ival();
  p.top -= 2;
  if (!on_stack(c, 3)) return bad_address(m);
  int state = S[c].ival();
  if (state < 0) {
    m.status = chanerror;
  } else if (state == 0) {
    offer_one(m, c, -d, pc, top - 1);
    note_blocked(m, m.curpr, wait_kind::receiving, c);
  } else {
    if (!on_stack(state, y) || !on_stack(d, y)) return bad_address(m);
    const int s = waiting_party(m, c);
    note_message(m, c, false, state, s >= 0 && offers_variable(m, s, state), d, y);
    copy_cells(m, state, d, y);
    awaken(m, c);
  }
}

// ---- select ----
//
// Above a start mark (-1) the compiler has pushed one descriptor per open
// alternative (common/layout.h). Descriptor j, counted from the top down,
// starts at top - (descsize - 1) - descsize * j.


namespace {

// Whether the code from index i runs to the selec0 at sel through the heads
// of select alternatives: straight-line code up to a jump whose target,
// further on, starts the next alternative (or is the selec0). Calls count
// as straight-line code; any other transfer of control leads elsewhere.
bool leads_to_select(const machine& m, int i, int sel) {
  while (i < sel) {
    const objorder& o = m.code[i];
    switch (o.op) {
      case oc_jmp:
      case oc_jmpiz:
        if (o.y <= i || o.y > sel) return false;
        i = o.y;
        break;
      case oc_for1up:
      case oc_for2up:
      case oc_case1:
      case oc_case2:
      case oc_retproc:
      case oc_retfunc:
      case oc_mretn:
      case oc_stop:
      case oc_selec0:
      case oc_rep2c:
      case oc_prtjmp:
      case oc_prtsel:
      case oc_prtcnd:
        return false;
      default:
        i++;
        break;
    }
  }
  return i == sel;
}

// The start mark of the select at code index sel whose descriptors end at
// top, or 0 if none is known. The index value of a replicated alternative
// can be -1 as well, so the mark is told by where its -1 came from: an
// ldcon.i -1 of the current frame whose code leads to this selec0. The
// lowest such cell 6k cells below the top is the mark: an index value is
// loaded from the replicator variable, never by ldcon.i, and any other -1
// constant that such code pushed (for a guard, say) lies above the mark,
// popped since and overwritten.
int start_mark(const machine& m, const procrec& p, int top, int sel) {
  if (!m.minusones) return 0;
  int mark = 0;
  for (int a = top; a > p.base && a >= 1; a -= descsize) {
    const minusone& from = m.minusones[a];
    if (m.stack[a].ival() == -1 && from.pc != 0 && from.base == p.base &&
        leads_to_select(m, from.pc, sel))
      mark = a;
  }
  return mark;
}

}  // namespace

void do_selec0(machine& m, int x, int y, int& pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  const int top = p.top;
  const int floor = p.stackbase > 1 ? p.stackbase : 1;
  int n = 0;
  if (int mark = start_mark(m, p, top, pc - 1)) {
    n = (top - mark) / descsize;
  } else {  // code not built by the compiler: the first -1 from the top
    for (int a = top; S[a].ival() != -1; a -= descsize) {
      if (a - descsize < floor) return bad_address(m);  // no start mark in the segment
      n++;
    }
  }
  auto desc = [&](int j) { return top - (descsize - 1) - descsize * j; };
  auto pop = [&] { p.top = top - 1 - descsize * n; };

  // Every guard closed. With terminate a process waits for termination; the
  // main program has no master to wait for and goes on after the select,
  // with no flag of it left behind.
  if (n == 0) {
    if (y == 0) {
      m.status = closedguards;
    } else if (y == 1 && m.curpr != 0) {
      set_termwait(m, m.curpr, true);
      m.slice = 0;
      note_blocked(m, m.curpr, wait_kind::termination, 0);
    } else if (y == 1 || y == 2) {
      note_select(m, m.curpr, y == 1 ? select_way::terminate : select_way::else_part, 0, pc, 0, executing_pc(m));
    }
    return pop();
  }

  // Examine the descriptors from a random start (pri select: the first
  // pushed, then from the last pushed downwards), noting the earliest
  // timeout, until one finds a partner waiting.
  int start = x != 0 ? n - 1 : m.strat ? m.strat->select_start(m, y, top, n) : drawn_select_start(m, n);
  int taken = 0;
  for (int i = 0; i < n && taken == 0; i++) {
    int a = desc((start + i) % n);
    int q = S[a + desc_object].ival();
    if (q == 0) {
      int delay = S[a + desc_size].ival();
      int64_t w = delay < 0 ? m.clock : m.clock + delay;
      S[a + desc_size].set_ival(program_clock(w));
      if (!p.timed || w < p.waketime) {
        set_waketime(m, m.curpr, w);
        p.timeoutpc = S[a + desc_body].ival();
      }
    } else {
      if (!on_stack(q, 3)) {
        bad_address(m);
        return pop();
      }
      if (S[q].ival() != 0) taken = a;
    }
  }

  if (taken != 0) {
    const int a = taken;
    int q = S[a + desc_object].ival(), kind = S[a + desc_kind].ival(), state = S[q].ival();
    clear_waketime(m, m.curpr);
    p.timeoutpc = 0;
    const int at = executing_pc(m);
    if (kind >= sel_accept) {
      pc = S[a + desc_body].ival();  // an accept: its body begins with acpt1
      note_select(m, m.curpr, select_way::partner, q, pc, S[a + desc_index].ival(), at);
    } else if ((kind == sel_receive && state < 0) || ((kind == sel_send || kind == sel_send_block) && state > 0)) {
      m.status = chanerror;
    } else {
      int partner = std::abs(state);  // the waiting party's data or destination
      S[q].set_ival(partner);
      bool ok = true;
      if (kind == sel_send) {
        ok = on_stack(partner);
        if (ok) {
          note_message(m, q, true, a + desc_value, false, partner, 1);
          S[partner] = S[a + desc_value];
        } else {
          bad_address(m);
        }
      } else if (kind == sel_send_block || kind == sel_receive) {
        const bool sends = kind == sel_send_block;
        const int src = sends ? S[a + desc_value].ival() : partner, dst = sends ? partner : S[a + desc_value].ival();
        const int size = S[a + desc_size].ival();
        ok = on_stack(src, size) && on_stack(dst, size);
        if (ok) {
          const int w = waiting_party(m, q);
          note_message(m, q, sends, src, sends || (w >= 0 && offers_variable(m, w, src)), dst, size);
        }
        ok = copy_cells(m, src, dst, size);
      }
      if (ok) {
        pc = S[a + desc_body].ival();
        p.altindex = S[a + desc_index].ival();
        awaken(m, q);
        note_select(m, m.curpr, select_way::partner, q, pc, p.altindex, at);
      }
    }
    return pop();
  }

  if (y == 2) {  // the else part follows; a timeout noted above does not wait
    clear_waketime(m, m.curpr);
    p.timeoutpc = 0;
    note_select(m, m.curpr, select_way::else_part, 0, pc, 0, executing_pc(m));
    return pop();
  }

  // Wait: leave an offer at every channel and entry, first pushed first.
  if (y == 1) set_termwait(m, m.curpr, true);
  p.altbase = desc(n - 1);
  for (int j = n - 1; j >= 0; j--) {
    int a = desc(j);
    int q = S[a + desc_object].ival();
    if (q == 0) continue;
    if (!on_stack(q, 3)) {  // an earlier offer overwrote this descriptor
      bad_address(m);
      return pop();
    }
    switch (S[a + desc_kind].ival()) {
      case sel_send: S[q].set_ival(a + desc_value); break;
      case sel_send_block: S[q] = S[a + desc_value]; break;
      case sel_receive: S[q].set_ival(-S[a + desc_value].ival()); break;
      default: S[q].set_ival(-1); break;
    }
    S[q + 1] = S[a + desc_body];
    S[q + 2].set_ival(m.curpr);
  }
  m.slice = 0;
  set_suspend(m, m.curpr, -n);
  p.inselect = true;
  if (p.timed) timedwait(m, p.waketime);
  note_blocked(m, m.curpr, wait_kind::selecting, p.altbase);
  pop();
}

void do_rep1c(machine& m, int x, int y) {
  procrec& p = m.proctab[m.curpr];
  int a = p.display[x] + y;
  if (!on_stack(a)) return bad_address(m);
  note_written(m, m.curpr, a, 1, executing_pc(m));
  m.stack[a].set_ival(p.altindex);
}

// Steps the replicator variable addressed on top and repeats the loop test
// at y. The loop pushes one descriptor per value, so a step past 32767 can
// only end in a wrapped index; it halts as an overflow instead.
void do_rep2c(machine& m, int y, int& pc) {
  procrec& p = m.proctab[m.curpr];
  int a = m.stack[p.top].ival();
  p.top--;
  if (!on_stack(a)) return bad_address(m);
  note_read(m, m.curpr, a, 1, executing_pc(m));
  int v = m.stack[a].ival() + 1;
  if (v > 32767) {
    m.status = overflow;
    return;
  }
  note_written(m, m.curpr, a, 1, executing_pc(m));
  m.stack[a].set_ival(v);
  pc = y;
}

// ---- entries ----
//
// An entry is a rendezvous point in the outermost frame of the process that
// serves it; while callers wait, its first cell is the head of their queue
// and cells e + 1, e + 2 hold the first caller's pc and index.

// Stack: the address of the process variable, the entry's offset in that
// process's frame, then y parameter cells. The caller waits until the accept
// of its call ends; its parameters stay just above its new top meanwhile.
void do_ecall(machine& m, int y, int pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  int h = p.top - y;
  p.top = h - 2;
  if (!on_stack(h - 1, y + 2)) return bad_address(m);
  int pv = S[h - 1].ival();
  if (!on_stack(pv)) return bad_address(m);
  int callee = S[pv].ival();
  if (callee < 0) {
    m.status = nameless;
    return;
  }
  if (callee == 0 || callee > pmax || !m.proctab[callee].active) {
    m.status = deadentry;
    return;
  }
  int e = m.proctab[callee].stackbase + S[h].ival();
  if (!on_stack(e, 3 + y)) return bad_address(m);
  if (S[e].ival() <= 0) {
    if (S[e].ival() < 0) {  // the acceptor waits: hand it the parameters
      const int w = waiting_party(m, e);
      if (w >= 0) {
        const party acceptor{w, waiting_pc(m, w)};
        // An accept of a select takes the call at its acpt1, which follows.
        if (!waits_in_select(m, w) && wants(m, interest::rendezvous))
          m.obs->accepted(m, acceptor, running_party(m), e);
        note_written(m, w, e + 3, y, acceptor.at);
      }
      for (int k = 1; k <= y; k++) S[e + 2 + k] = S[h + k];
      awaken(m, e);
      if (m.status != running) return;
    }
    S[e + 1].set_ival(pc);
    S[e + 2].set_ival(m.curpr);
  }
  enqueue(m, e);
  S[p.top + 1].set_ival(e);
  p.altbase = p.top + 1;
  set_suspend(m, m.curpr, -1);
  note_blocked(m, m.curpr, wait_kind::entry_call, e);
}

// The entry's address on top. With no caller the acceptor waits (a caller
// copies its parameters); otherwise the first caller's parameters are taken
// from just above the cell its altbase names, which is just above its stack
// top (or above the top of the stack it used, for a main program that calls
// while assembling a process start).
void do_acpt1(machine& m, int y, int pc) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  int e = S[p.top].ival();
  p.top--;
  if (!on_stack(e, 3 + y)) return bad_address(m);
  if (S[e].ival() == 0) {
    S[e].set_ival(-1);
    S[e + 1].set_ival(pc);
    S[e + 2].set_ival(m.curpr);
    set_suspend(m, m.curpr, -1);
    p.altbase = p.top + 1;
    m.slice = 0;
    note_blocked(m, m.curpr, wait_kind::accepting, e);
    return;
  }
  int c = process_in(m, S[e + 2]);
  if (c < 0) return;
  const int from = m.proctab[c].altbase + 2;
  if (on_stack(from, y) && on_stack(e + 3, y)) {
    const party acceptor = running_party(m);
    if (wants(m, interest::rendezvous)) m.obs->accepted(m, acceptor, party{c, waiting_pc(m, c)}, e);
    note_written(m, m.curpr, e + 3, y, acceptor.at);
  }
  copy_cells(m, from, e + 3, y);
}

// The end of an accept: the caller continues, and the next caller, if any,
// becomes the first.
void do_acpt2(machine& m) {
  procrec& p = m.proctab[m.curpr];
  stackrec* S = m.stack;
  int e = S[p.top].ival();
  p.top--;
  if (!on_stack(e, 3)) return bad_address(m);
  dequeue(m, e);
  int n = S[e].ival();
  if (m.status != running || n <= 0) return;
  if (n > nodemax) {
    m.status = badcode;
    return;
  }
  int next = m.nodes[n].proc;
  S[e + 1].set_ival(m.proctab[next].pc);
  S[e + 2].set_ival(next);
}

}  // namespace vlt
