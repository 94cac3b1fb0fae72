// Who runs next, the clock, timed waits, and coend, sleep, procv and maxst.
#include "interpreter/scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "common/opcodes.h"
#include "interpreter/console.h"
#include "interpreter/observer.h"
#include "interpreter/strategy.h"

namespace vlt {

namespace {

stackrec* cell(machine& m, int a) { return a >= 1 && a <= stacksize ? &m.stack[a] : nullptr; }

// The idle wait: every process waits and the earliest timed wait is due at
// nextwake. The clock advances with the time of day meanwhile; in virtual
// time it is set to nextwake at once, where ticking would have stopped,
// and its next tick is a whole tick of instructions away, as the next
// change of the time of day is a whole hundredth after the one that ends
// a wait in real time.
void idle_wait(machine& m) {
  m.con->flush();
  if (m.set.virtual_time) {
    if (m.clock < m.nextwake) {
      m.clock = m.nextwake;
      m.vtick = int64_t(m.stmtcount) + m.set.virtual_rate - 1;
    }
    return;
  }
  for (;;) {
    uint32_t now = m.ticks->count().load(std::memory_order_acquire);
    if (now != m.lasttime) {
      m.lasttime = now;
      m.clock++;
    }
    if (m.clock >= m.nextwake) return;
    m.ticks->wait(now);
  }
}

}  // namespace

void start_clock(machine& m) {
  m.clock = 0;
  if (m.set.virtual_time) {
    m.vtick = m.set.virtual_rate - 1;
    return;
  }
  if (!m.ticks) m.ticks = &system_ticks();
  m.lasttime = m.ticks->count().load(std::memory_order_relaxed);
}

namespace {

// Whether the sets of live and ready processes are those of the records.
[[maybe_unused]] bool sets_match(const machine& m) {
  for (int k = 0; k <= pmax; k++) {
    const procrec& r = m.proctab[k];
    if (r.active != ((m.live >> k & 1) != 0) || is_ready(r) != ((m.ready >> k & 1) != 0)) return false;
  }
  return true;
}

// Whether a process of 0..nproc waits, other than for termination: with
// none ready, the run can go on only when the clock ends its wait.
bool some_blocked(const machine& m) {
  for (uint64_t set = m.live & considered(m.nproc); set != 0; set &= set - 1)
    if (!m.proctab[std::countr_zero(set)].termwait) return true;
  return false;
}

}  // namespace

bool decides_ahead(const machine& m) {
  if (m.strat && !m.strat->decides_ahead(m)) return false;
  return !wants(m, interest::each_decision);
}

namespace {

// The generator's state after the first k decisions of the batch: fair
// mode draws the start and the slice, unfair mode the slice.
uint64_t state_after(const machine& m, const decision_batch& b, int k) {
  return b.rng + uint64_t(k) * uint64_t(m.set.fair ? 2 : 1) * random_step;
}

// The batch's decisions by the rule where each chooses the process
// current (fair mode with one process ready, or unfair mode): their counts
// from b.at[0] on, and the generator's state after them.
template <bool Fair>
uint64_t same_choices(decision_batch& b, int current, uint64_t ready, int nproc, uint64_t state) {
  if (ready == 0) __builtin_unreachable();
  for (int i = 0; i < b.n; i++) {
    const decision d = decide(current, ready, nproc, Fair, state);
    assert(d.p == b.who[0]);
    state = d.rng;
    b.at[i + 1] = b.at[i] + d.slice + 1;
  }
  return state;
}

// Makes the batch's n decisions from count on by the rule, as schedule
// makes them, and groups them in runs; the generator is left at its state
// after the last one.
void fill(machine& m, decision_batch& b, int32_t count) {
  const uint64_t ready = ready_set(m);
  assert((ready >> m.curpr & 1) != 0);
  const int nproc = m.nproc;
  const bool fair = m.set.fair;
  uint64_t state = m.rng;
  b.rng = state;
  b.at[0] = count;
  if (!fair || (ready & (ready - 1)) == 0) {
    // Every decision chooses the same process, whatever the draws: one
    // run, whose slices are the draws that matter.
    b.who[0] = uint8_t(decide(m.curpr, ready, nproc, fair, state).p);
    state = fair ? same_choices<true>(b, m.curpr, ready, nproc, state)
                 : same_choices<false>(b, m.curpr, ready, nproc, state);
    b.first[0] = 0;
    b.runs = 1;
  } else {
    // Fair mode, with processes to choose from.
    int cur = m.curpr, run = -1, prev = -1, from = 0;
    for (int i = 0; i < b.n; i++) {
      const decision d = decide(cur, ready, nproc, true, state);
      state = d.rng;
      cur = d.p;
      b.at[i + 1] = b.at[i] + d.slice + 1;
      const bool fresh = cur != prev;
      run += fresh;
      from = fresh ? i : from;
      b.who[run] = uint8_t(cur);
      b.first[run] = int16_t(from);
      prev = cur;
    }
    b.runs = run + 1;
  }
  b.first[b.runs] = int16_t(b.n);
  m.rng = state;
  m.batch_live = true;
}

}  // namespace

int next_run(machine& m, decision_batch& b, int32_t count, int64_t& run_end) {
  assert(sets_match(m));
  if (b.n == 0 || b.run + 1 == b.runs) {
    b.size = b.n == 0 ? 2 : std::min(2 * b.size, decision_batch::largest);
    b.n = b.size;
    b.run = 0;
    fill(m, b, count);
  } else {
    b.run++;
  }
  const int r = b.run, first = b.first[r];
  assert(b.at[first] == count);
  const int p = b.who[r];
  run_end = b.at[b.first[r + 1]];
  if (p != m.curpr && wants(m, interest::decisions | interest::each_decision)) {
    // The observer sees the switch with the machine as the decision leaves it.
    const uint64_t end = m.rng;
    m.rng = state_after(m, b, first + 1);
    m.slice = int(b.at[first + 1] - count - 1);
    m.stmtcount = count;
    m.curpr = p;
    m.obs->scheduled(m, p);
    m.rng = end;
  }
  m.curpr = p;
  return p;
}

void settle(machine& m, decision_batch& b, int32_t done) {
  // The decisions made: those of the current run due before done.
  const int from = b.first[b.run], to = b.first[b.run + 1];
  const int made = int(std::lower_bound(b.at + from + 1, b.at + to, done) - b.at);
  m.rng = state_after(m, b, made);
  m.slice = int(b.at[made] - done);
  b.n = 0;
  m.batch_live = false;
}

bool schedule(machine& m) {
  assert(sets_match(m));
  assert(!m.batch_live);
  for (bool again = false;; again = true) {
    const decision d = m.strat ? m.strat->choose(m, again) : decide(m.curpr, ready_set(m), m.nproc, m.set.fair, m.rng);
    m.rng = d.rng;
    if (d.p >= 0) {
      m.curpr = d.p;
      m.slice = d.slice;
      if (wants(m, interest::decisions | interest::each_decision)) m.obs->scheduled(m, d.p);
      return true;
    }
    if (some_blocked(m)) {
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
      note_select(m, 0, select_way::terminate, 0, -1, 0, waiting_pc(m, 0));
      return false;
    }
    set_active(m, 0, true);
    if (wants(m, interest::processes)) m.obs->coend_passed(m, -1);
  }
}

void wakeup(machine& m) {
  const int64_t t0 = m.nextwake;
  bool first = true;
  while (m.timedhead >= 0 && (first || m.proctab[m.timedhead].waketime == t0)) {
    first = false;
    int p = m.timedhead;
    m.timedhead = m.timednext[p];
    m.timednext[p] = -1;
    procrec& r = m.proctab[p];
    const int at = waiting_pc(m, p);
    withdraw(m, p, 0);
    clear_waketime(m, p);
    r.pc = r.timeoutpc;
    r.timeoutpc = 0;
    note_released(m, p, -1, 0);
    if (at >= 0 && at < m.prog->ncode && m.code[at].op == oc_selec0)
      note_select(m, p, select_way::timeout, 0, r.pc, 0, at);
  }
  m.nextwake = m.timedhead >= 0 ? m.proctab[m.timedhead].waketime : never;
}

void timedwait(machine& m, int64_t w) {
  m.clock_used = true;
  int p = m.curpr;
  untime(m, p);  // a process waits at most once; a second wait replaces the first
  procrec& r = m.proctab[p];
  set_waketime(m, p, w);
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
  if (wasfirst) m.nextwake = m.timedhead >= 0 ? m.proctab[m.timedhead].waketime : never;
}

void withdraw(machine& m, int p, int k) {
  procrec& r = m.proctab[p];
  for (int i = 0, a = r.altbase; i < -r.suspend; i++, a += descsize) {
    stackrec* rec = cell(m, a + desc_object);
    if (!rec) break;
    int q = rec->ival();
    if (q == 0) continue;
    if (stackrec* c = cell(m, q)) c->set_ival(0);
    if (q == k && r.inselect) {
      if (stackrec* idx = cell(m, a + desc_index)) r.altindex = idx->ival();
      r.inselect = false;
    }
  }
  r.altbase = 0;
  set_suspend(m, p, 0);
  set_termwait(m, p, false);
}

// ---- instructions ----

int free_slot(const machine& m) {
  for (int k = 1; k <= pmax; k++)
    if (!m.proctab[k].active && k != m.activating) return k;
  return 0;
}

// The scheduler considers the processes up to the highest slot in use. That
// is nactive when the processes hold slots 1..nactive, as they do unless a
// process ended before its coend (while the main program waited inside a
// start's arguments) or a later start took a lower free slot.
void do_coend(machine& m) {
  int high = 0;
  for (int k = 1; k <= pmax; k++)
    if (m.proctab[k].active) high = k;
  m.nproc = high;
  set_active(m, 0, false);
  m.slice = 0;
  if (wants(m, interest::processes)) m.obs->coend_reached(m, executing_pc(m));
}

void do_sleep(machine& m) {
  procrec& r = m.proctab[m.curpr];
  int n = m.stack[r.top].ival();
  r.top--;
  if (n <= 0) {
    m.slice = 0;
  } else {
    timedwait(m, m.clock + n);
    note_blocked(m, m.curpr, wait_kind::timer, program_clock(r.waketime));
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
