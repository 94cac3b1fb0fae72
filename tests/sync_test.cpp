// Wait queues, semaphores, monitors and resource guards, on the machine's records and in runs.
#include <gtest/gtest.h>

#include "asm_helper.h"
#include "interpreter/postmortem.h"
#include "interpreter/sync.h"

using namespace vlt;
using namespace vlt::testing;

TEST(WaitQueues, FirstInFirstOutFromOnePool) {
  stage w;
  machine& m = w.m;
  const int h = 5, g = 6;
  for (int k : {3, 1, 4}) {
    m.curpr = k;
    m.slice = 5;
    ASSERT_TRUE(enqueue(m, h));
    EXPECT_EQ(h, m.proctab[k].suspend);
    EXPECT_EQ(0, m.slice);
  }
  m.curpr = 2;
  ASSERT_TRUE(enqueue(m, g));  // another queue draws on the same pool
  for (int k : {3, 1, 4}) {
    EXPECT_EQ(k, w.first(h));
    dequeue(m, h);
    EXPECT_EQ(0, m.proctab[k].suspend);
  }
  EXPECT_EQ(0, w.cell(h));
  dequeue(m, h);  // an empty queue: nothing happens
  EXPECT_EQ(0, w.cell(h));
  EXPECT_EQ(2, w.first(g));
  EXPECT_EQ(running, m.status);

  // The pool holds 50 nodes: the 51st wait halts and queues nothing.
  stage full;
  machine& f = full.m;
  f.curpr = 1;
  for (int k = 0; k < nodemax; k++) ASSERT_TRUE(enqueue(f, h));
  int head = full.cell(h);
  EXPECT_FALSE(enqueue(f, g));
  EXPECT_EQ(nonodes, f.status);
  EXPECT_EQ(0, full.cell(g));
  EXPECT_EQ(head, full.cell(h));
  EXPECT_EQ(g, f.proctab[1].suspend);
  EXPECT_EQ("", reason_text(f));
}

TEST(WaitQueues, DamagedHeadsHalt) {
  stage w;
  machine& m = w.m;
  m.stack[5].set_ival(nodemax + 1);  // names no node
  EXPECT_FALSE(enqueue(m, 5));
  EXPECT_EQ(badcode, m.status);
  EXPECT_EQ(1, m.freenode);  // no node was taken
  m.status = running;
  dequeue(m, 5);
  EXPECT_EQ(badcode, m.status);
  m.status = running;
  EXPECT_FALSE(enqueue(m, stacksize + 1));
  EXPECT_EQ(stackfull, m.status);
}

// release: the high-priority queue first, then the boundary queue in order;
// the last process to enter leaves the monitor occupied (-1), and a release
// with nobody waiting frees it.
TEST(Monitors, ReleaseOrder) {
  stage w;
  machine& m = w.m;
  const int mon = 10;
  m.stack[mon].set_ival(-1);  // occupied by process 1
  for (int k : {2, 3}) {
    m.curpr = k;
    enqueue(m, mon);
  }
  m.curpr = 4;
  enqueue(m, mon + 1);  // resumed a waiter, waits to continue
  m.curpr = 1;
  release(m, mon);
  EXPECT_EQ(0, m.proctab[4].suspend);
  EXPECT_EQ(2, w.first(mon));
  release(m, mon);
  EXPECT_EQ(0, m.proctab[2].suspend);
  EXPECT_EQ(3, w.first(mon));
  release(m, mon);
  EXPECT_EQ(0, m.proctab[3].suspend);
  EXPECT_EQ(-1, w.cell(mon));
  release(m, mon);
  EXPECT_EQ(0, w.cell(mon));
  EXPECT_EQ(running, m.status);
}

// enmon keeps the previous monitor on the stack, so calls of monitor B from
// inside monitor A nest; a second process entering A waits at its boundary.
TEST(Monitors, EnterAndLeaveNested) {
  stage w;
  machine& m = w.m;
  const int a = 10, b = 12;
  m.curpr = 1;
  w.push(1, a);
  do_enmon(m);
  w.push(1, b);
  do_enmon(m);
  EXPECT_EQ(b, m.proctab[1].monitor);
  EXPECT_EQ(-1, w.cell(a));
  EXPECT_EQ(-1, w.cell(b));
  m.curpr = 2;
  w.push(2, a);
  do_enmon(m);
  EXPECT_EQ(a, m.proctab[2].suspend);
  EXPECT_EQ(2, w.first(a));
  m.curpr = 1;
  do_exmon(m);
  EXPECT_EQ(a, m.proctab[1].monitor);
  EXPECT_EQ(0, w.cell(b));
  do_exmon(m);
  EXPECT_EQ(0, m.proctab[1].monitor);
  EXPECT_EQ(m.proctab[1].base - 1, m.proctab[1].top);
  EXPECT_EQ(0, m.proctab[2].suspend);  // process 2 entered
  EXPECT_EQ(-1, w.cell(a));
}

// delay releases the monitor; resume hands it to the first waiter of the
// condition and puts the resumer into the high-priority queue; resume of an
// empty condition does nothing.
TEST(Monitors, DelayAndResume) {
  stage w;
  machine& m = w.m;
  const int mon = 10, cond = 12;
  m.stack[mon].set_ival(-1);
  m.proctab[1].monitor = mon;
  m.curpr = 2;
  enqueue(m, mon);  // waits to enter
  m.curpr = 1;
  w.push(1, cond);
  do_delay(m);
  EXPECT_EQ(cond, m.proctab[1].suspend);
  EXPECT_EQ(0, m.proctab[2].suspend);  // entered in its place
  EXPECT_EQ(-1, w.cell(mon));
  m.curpr = 2;
  m.proctab[2].monitor = mon;
  w.push(2, cond);
  do_resum(m);
  EXPECT_EQ(0, m.proctab[1].suspend);
  EXPECT_EQ(mon + 1, m.proctab[2].suspend);
  EXPECT_EQ(2, w.first(mon + 1));
  m.curpr = 1;
  w.push(1, cond);
  do_resum(m);  // nobody waits on the condition: the resumer goes on
  EXPECT_EQ(0, m.proctab[1].suspend);
  EXPECT_EQ(0, w.cell(cond));
  release(m, mon);  // process 1 leaves: the resumer continues
  EXPECT_EQ(0, m.proctab[2].suspend);
}

// signal releases the first waiter found from a pseudo-random process slot
// onwards, cyclically, and counts up only when nobody waits.
TEST(Semaphores, SignalReleasesFromARandomSlot) {
  stage w;
  machine& m = w.m;
  const int s = 7;
  for (int k = 6; k <= 40; k++) set_active(m, k, true);
  m.nproc = 40;
  set_suspend(m, 3, s);
  set_suspend(m, 40, s);
  set_suspend(m, 4, s + 1);  // waits on something else
  for (int round = 0; round < 2; round++) {
    int j = int(w.next_uniform() * 51);
    int expect = j > 3 && j <= 40 ? 40 : 3;
    if (m.proctab[expect].suspend != s) expect = expect == 3 ? 40 : 3;
    w.push(0, s);
    m.curpr = 0;
    do_signal(m);
    EXPECT_EQ(0, m.proctab[expect].suspend) << "round " << round << ", start slot " << j;
    EXPECT_EQ(0, w.cell(s));
  }
  EXPECT_EQ(s + 1, m.proctab[4].suspend);
  w.push(0, s);
  do_signal(m);
  EXPECT_EQ(1, w.cell(s));
  w.push(0, s);
  do_wait(m);
  EXPECT_EQ(0, w.cell(s));
  EXPECT_EQ(0, m.proctab[0].suspend);
  w.push(0, s);
  m.slice = 3;
  do_wait(m);
  EXPECT_EQ(s, m.proctab[0].suspend);
  EXPECT_EQ(0, m.slice);
  EXPECT_EQ(44, m.proctab[0].top);  // every address was popped
}

TEST(Semaphores, Halts) {
  {  // wait on 0 with no process to signal: deadlock
    asmprog p;
    int s = p.t->tab[p.global("s", semafors)].adr;
    p.emit(oc_ldaddr, 1, s);
    p.emit(oc_wait);
    p.emit(oc_stop);
    vm v(p);
    v.run();
    EXPECT_EQ(deadlock, v.m.status);
    EXPECT_EQ(s, v.m.proctab[0].suspend);
  }
  {  // a count of 32767 cannot take another signal
    asmprog p;
    int s = p.t->tab[p.global("s", semafors)].adr;
    p.emit(oc_ldaddr, 1, s);
    p.emit(oc_ldcon_i, 0, 32767);
    p.emit(oc_sinit);
    p.emit(oc_ldaddr, 1, s);
    p.emit(oc_signal);
    p.emit(oc_stop);
    vm v(p);
    v.run();
    EXPECT_EQ(overflow, v.m.status);
    EXPECT_EQ(32767, v.cell(s).ival());
  }
  {  // initial from a process: halts with the stack as it was
    stage w;
    machine& m = w.m;
    m.curpr = 2;
    w.push(2, 9);
    w.push(2, 3);
    int top = m.proctab[2].top;
    do_sinit(m);
    EXPECT_EQ(seminit, m.status);
    EXPECT_EQ(top, m.proctab[2].top);
    EXPECT_EQ(0, w.cell(9));
    EXPECT_EQ("attempt to initialise semaphore from process", reason_text(m));
  }
  {  // addresses off the stack
    for (int op : {oc_wait, oc_signal, oc_enmon, oc_delay, oc_resum, oc_prtslp}) {
      asmprog p;
      p.emit(oc_ldcon_i, 0, -5);
      p.emit(op);
      p.emit(oc_stop);
      vm v(p);
      v.run();
      EXPECT_EQ(stackfull, v.m.status) << objcode_name(op);
    }
  }
}

// prtsel counts the queues pushed above prtcnd's mark, hands the resource to
// the first waiter of the first non-empty one from a random start, pops
// everything and returns to prtcnd's continuation.
TEST(Resources, PrtselHandsOverOrReleases) {
  stage w;
  machine& m = w.m;
  const int res = 10, q1 = 13, q2 = 14, q3 = 15;
  m.stack[res].set_ival(-1);
  m.proctab[1].monitor = res;
  m.curpr = 2;
  enqueue(m, q2);
  m.curpr = 3;
  enqueue(m, q3);
  m.curpr = 4;
  enqueue(m, res);  // waits at the boundary

  m.curpr = 1;
  m.proctab[1].guardcheck = true;
  int pc = 77;
  int top = m.proctab[1].top;
  do_prtcnd(m, 30, pc);
  EXPECT_EQ(30, pc);
  EXPECT_EQ(1, w.cell(res + 2));
  for (int q : {q1, q2, q3}) w.push(1, q);
  int j = int(w.next_uniform() * 3);
  int expect = j == 2 ? 3 : 2;  // q1 is empty: from it or q2 the scan finds q2
  do_prtsel(m, pc);
  EXPECT_EQ(77, pc);
  EXPECT_EQ(top, m.proctab[1].top);
  EXPECT_EQ(0, w.cell(res + 2));
  EXPECT_EQ(0, m.proctab[expect].suspend) << "start " << j;
  EXPECT_NE(0, m.proctab[5 - expect].suspend);
  EXPECT_EQ(4, w.first(res));  // the resource stays occupied
  EXPECT_EQ(running, m.status);

  // No true guard with a waiter: the boundary waiter enters.
  do_prtcnd(m, 30, pc);
  w.push(1, q1);
  do_prtsel(m, pc);
  EXPECT_EQ(0, m.proctab[4].suspend);
  EXPECT_EQ(-1, w.cell(res));

  // prtex with x = 1 turns the next prtcnd off; with x = 0 back on.
  w.push(1, 0);
  do_prtex(m, 1);
  EXPECT_FALSE(m.proctab[1].guardcheck);
  m.proctab[1].monitor = res;
  do_prtcnd(m, 30, pc);
  EXPECT_EQ(77, pc);
  EXPECT_EQ(top, m.proctab[1].top);
  w.push(1, 0);
  do_prtex(m, 0);
  EXPECT_TRUE(m.proctab[1].guardcheck);
  EXPECT_EQ(0, m.proctab[1].monitor);

  // prtsel without a mark in the process's segment halts.
  m.proctab[1].monitor = res;
  w.push(1, q1);
  m.proctab[1].stackbase = m.proctab[1].top;
  do_prtsel(m, pc);
  EXPECT_EQ(stackfull, m.status);
}

// A caller whose guard is false gives the resource up at prtsel and reaches
// its guard queue at prtslp two instructions later. Another process that
// runs in between, makes the guard true and re-evaluates must still find
// it waiting and hand the resource over; the caller then goes straight on.
TEST(Resources, CallerPreemptedBeforeItsGuardQueue) {
  for (bool preempted : {false, true}) {
    stage w;
    machine& m = w.m;
    asmprog& p = w.p;
    const int res = 10, q = 13;
    int ret = p.emit(oc_ldaddr, 1, q);  // the code after the caller's prtcnd
    p.emit(oc_prtslp);
    m.stack[res].set_ival(-1);
    for (int k : {1, 2}) {
      m.proctab[k].monitor = res;
      m.proctab[k].guardcheck = true;
    }
    m.curpr = 1;  // its guard is false: re-evaluate, no true guard
    int pc = ret;
    do_prtcnd(m, 30, pc);
    do_prtsel(m, pc);
    EXPECT_EQ(ret, pc);
    EXPECT_EQ(0, w.cell(res));  // released
    EXPECT_EQ(0, m.proctab[1].suspend);
    if (preempted) {
      m.curpr = 2;  // enters, makes the guard true, leaves
      w.push(2, res);
      do_enmon(m);
      int exit = 0;  // its return point is not a guard's wait
      do_prtcnd(m, 30, exit);
      w.push(2, q);
      do_prtsel(m, exit);
      EXPECT_EQ(-1, w.cell(res));  // handed over, not released
      EXPECT_EQ(0, w.cell(q));
    }
    m.curpr = 1;
    m.slice = 4;
    w.push(1, q);
    do_prtslp(m);
    EXPECT_EQ(preempted ? 0 : q, m.proctab[1].suspend);
    EXPECT_EQ(preempted ? 4 : 0, m.slice);
    EXPECT_EQ(preempted ? -1 : 1, w.first(q));
    EXPECT_EQ(0, m.proctab[1].guardq);
    EXPECT_EQ(running, m.status);
    if (!preempted) {  // one node only: the second process's exit hands over
      dequeue(m, q);
      EXPECT_EQ(0, w.cell(q));
      EXPECT_EQ(0, m.proctab[1].suspend);
    }
  }
}
