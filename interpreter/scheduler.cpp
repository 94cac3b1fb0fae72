// Who runs next, the clock, timed waits, and coend, sleep, procv and maxst.
#include "interpreter/scheduler.h"

#include "interpreter/console.h"
#include "interpreter/observer.h"

namespace vlt {

namespace {

bool ready(const procrec& p) { return p.active && p.suspend == 0 && p.waketime == 0 && !p.termwait; }

stackrec* cell(machine& m, int a) { return a >= 1 && a <= stacksize ? &m.stack[a] : nullptr; }

// The idle wait: every process waits and the earliest timed wait is due at
// nextwake. The clock advances with the time of day meanwhile.
void idle_wait(machine& m) {
  m.con->flush();
  for (;;) {
    uint32_t now = m.ticks->count().load(std::memory_order_acquire);
    if (now != m.lasttime) {
      m.lasttime = now;
      m.clock = int16_t(m.clock + 1);
    }
    if (m.clock >= m.nextwake) return;
    m.ticks->wait(now);
  }
}

}  // namespace

void start_clock(machine& m) {
  m.clock = 0;
  m.lasttime = m.ticks->count().load(std::memory_order_relaxed);
}

bool schedule(machine& m) {
  for (;;) {
    int n = m.nproc + 1;
    int count = m.nproc + 1;
    bool found = false, blocked = false;
    int start = m.set.fair ? (m.curpr + int(uniform(m) * m.nproc)) % n : 1;
    int p = start;
    while (!found && count >= 0) {
      p = start;
      const procrec& r = m.proctab[p];
      if (ready(r)) {
        found = true;
      } else {
        if (r.active && !r.termwait) blocked = true;
        count--;
        start = (p + 1) % n;
      }
    }
    if (found) {
      m.curpr = p;
      m.slice = int(uniform(m) * 8);
      if (m.obs) m.obs->scheduled(m, p);
      return true;
    }
    if (blocked) {
      if (m.timedhead < 0) {
        m.status = deadlock;
        return false;
      }
      idle_wait(m);
      wakeup(m);
      continue;
    }
    // Every process has ended or waits for termination. The main program
    // continues after its coend, unless it is itself waiting, with offers,
    // in a select with a terminate alternative (it is active but cannot
    // run): it has no master to wait for, so that alternative is taken and
    // the program ends there.
    if (m.proctab[0].termwait) {
      m.status = finished;
      return false;
    }
    m.proctab[0].active = true;
  }
}

void wakeup(machine& m) {
  int16_t t0 = m.nextwake;
  bool first = true;
  while (m.timedhead >= 0 && (first || m.proctab[m.timedhead].waketime == t0)) {
    first = false;
    int p = m.timedhead;
    m.timedhead = m.timednext[p];
    m.timednext[p] = -1;
    procrec& r = m.proctab[p];
    withdraw(m, p, 0);
    r.waketime = 0;
    r.pc = r.timeoutpc;
    r.timeoutpc = 0;
    note_released(m, p, -1, 0);
  }
  m.nextwake = m.timedhead >= 0 ? m.proctab[m.timedhead].waketime : 0;
}

void timedwait(machine& m, int16_t w) {
  int p = m.curpr;
  untime(m, p);  // a process waits at most once; a second wait replaces the first
  procrec& r = m.proctab[p];
  r.waketime = w;
  if (r.timeoutpc == 0) r.timeoutpc = r.pc;
  m.slice = 0;
  int* link = &m.timedhead;
  while (*link >= 0 && m.proctab[*link].waketime <= w) link = &m.timednext[*link];
  m.timednext[p] = *link;
  *link = p;
  if (m.timedhead == p) m.nextwake = w;
}

void untime(machine& m, int p) {
  int* link = &m.timedhead;
  while (*link >= 0 && *link != p) link = &m.timednext[*link];
  if (*link < 0) return;
  bool wasfirst = link == &m.timedhead;
  *link = m.timednext[p];
  m.timednext[p] = -1;
  if (wasfirst) m.nextwake = m.timedhead >= 0 ? m.proctab[m.timedhead].waketime : 0;
}

void withdraw(machine& m, int p, int k) {
  procrec& r = m.proctab[p];
  for (int i = 0, a = r.altbase; i < -r.suspend; i++, a += 6) {
    stackrec* rec = cell(m, a);
    if (!rec) break;
    int q = rec->ival();
    if (q == 0) continue;
    if (stackrec* c = cell(m, q)) c->set_ival(0);
    if (q == k && r.inselect) {
      if (stackrec* idx = cell(m, a + 5)) r.altindex = idx->ival();
      r.inselect = false;
    }
  }
  r.altbase = 0;
  r.suspend = 0;
  r.termwait = false;
}

// ---- instructions ----

void do_coend(machine& m) {
  m.nproc = m.nactive;
  m.proctab[0].active = false;
  m.slice = 0;
}

void do_sleep(machine& m) {
  procrec& r = m.proctab[m.curpr];
  int n = m.stack[r.top].ival();
  r.top--;
  if (n <= 0) {
    m.slice = 0;
  } else {
    timedwait(m, int16_t(m.clock + n));
    note_blocked(m, m.curpr, wait_kind::timer, r.waketime);
  }
}

void do_procv(machine& m) {
  procrec& r = m.proctab[m.curpr];
  int a = m.stack[r.top].ival();
  r.top--;
  r.pvaddr = a;
  stackrec* v = cell(m, a);
  if (!v) {
    m.status = stackfull;
    return;
  }
  if (v->ival() == 0) v->set_ival(m.curpr);
  else m.status = reactivated;
}

void do_maxst(machine& m) {
  procrec& r = m.proctab[m.curpr];
  m.stmtlimit = m.stack[r.top].ival();
  r.top--;
}

}  // namespace vlt
