// Channels, select and entries, on the machine's records.
#include <gtest/gtest.h>

#include <vector>

#include "asm_helper.h"
#include "interpreter/channels.h"
#include "interpreter/postmortem.h"
#include "interpreter/scheduler.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// Pushes a select descriptor on process k's stack; returns its first cell.
int descriptor(stage& w, int k, int q, int v, int kind, int size, int body, int index = 0) {
  for (int c : {q, v, kind, size, body, index}) w.push(k, c);
  return w.m.proctab[k].top - 5;
}

// A send (x = 0: the value v) or a receive into v by process k on channel c.
void send(stage& w, int k, int c, int v, int pc) {
  w.m.curpr = k;
  w.push(k, c);
  w.push(k, v);
  do_chanwr(w.m, 0, 1, pc);
}
void receive(stage& w, int k, int c, int d, int pc) {
  w.m.curpr = k;
  w.push(k, c);
  w.push(k, d);
  do_chanrd(w.m, 1, pc);
}

}  // namespace

TEST(Channels, SenderFirstAndReceiverFirst) {
  stage w;
  machine& m = w.m;
  const int c = 10;
  const int top1 = m.proctab[1].top;
  send(w, 1, c, 42, 100);
  EXPECT_EQ(top1 + 2, w.cell(c));  // the value's own cell, above the new top
  EXPECT_EQ(100, w.cell(c + 1));
  EXPECT_EQ(1, w.cell(c + 2));
  EXPECT_EQ(top1, m.proctab[1].top);
  EXPECT_EQ(-1, m.proctab[1].suspend);
  EXPECT_EQ(top1 + 1, m.proctab[1].altbase);
  EXPECT_EQ(0, m.slice);
  receive(w, 2, c, 20, 200);
  EXPECT_EQ(42, w.cell(20));
  EXPECT_EQ(0, w.cell(c));
  EXPECT_EQ(0, m.proctab[1].suspend);
  EXPECT_EQ(100, m.proctab[1].pc);
  EXPECT_EQ(0, m.proctab[2].suspend);

  receive(w, 2, c, 21, 201);
  EXPECT_EQ(-21, w.cell(c));
  send(w, 1, c, 43, 101);
  EXPECT_EQ(43, w.cell(21));
  EXPECT_EQ(201, m.proctab[2].pc);
  EXPECT_EQ(0, m.proctab[2].suspend);
  EXPECT_EQ(0, w.cell(c));

  // A structured value: its address is sent and y whole cells are copied.
  for (int k = 0; k < 3; k++) {
    m.stack[30 + k].set_ival(7 + k);
    m.stack[30 + k].tag = records;
  }
  m.curpr = 1;
  w.push(1, c);
  w.push(1, 30);
  do_chanwr(m, 1, 3, 102);
  EXPECT_EQ(30, w.cell(c));
  m.curpr = 2;
  w.push(2, c);
  w.push(2, 33);
  do_chanrd(m, 3, 202);
  EXPECT_EQ(0, w.cell(c));
  w.push(2, c);
  w.push(2, 36);
  do_chanrd(m, 3, 203);
  m.curpr = 1;
  w.push(1, c);
  w.push(1, 30);
  do_chanwr(m, 1, 3, 103);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(7 + k, w.cell(33 + k));
    EXPECT_EQ(7 + k, w.cell(36 + k));
    EXPECT_EQ(records, m.stack[36 + k].tag);
  }
  EXPECT_EQ(running, m.status);
}

TEST(Channels, TwoPartiesOfTheSameDirection) {
  {
    stage w;
    send(w, 1, 10, 1, 100);
    int top = w.m.proctab[2].top;
    send(w, 2, 10, 2, 200);
    EXPECT_EQ(chanerror, w.m.status);
    EXPECT_EQ(top, w.m.proctab[2].top);
    EXPECT_EQ("channel error", reason_text(w.m));
  }
  {
    stage w;
    receive(w, 1, 10, 20, 100);
    receive(w, 2, 10, 21, 200);
    EXPECT_EQ(chanerror, w.m.status);
  }
  for (int kind : {0, 1, 2}) {  // a select meets a waiting party going its way
    stage w;
    if (kind == 2) receive(w, 1, 10, 20, 100);
    else send(w, 1, 10, 5, 100);
    machine& m = w.m;
    m.curpr = 2;
    int top = m.proctab[2].top;
    w.push(2, -1);
    descriptor(w, 2, 10, 21, kind, 1, 300);
    int pc = 0;
    do_selec0(m, 0, 0, pc);
    EXPECT_EQ(chanerror, m.status) << "kind " << kind;
    EXPECT_EQ(top, m.proctab[2].top);  // the descriptors are popped all the same
  }
}

// A select with nobody waiting leaves an offer at every point, first pushed
// first, and waits; a partner at one of them takes that alternative, all the
// offers are withdrawn and the timed wait ends.
TEST(Select, OffersThenAPartner) {
  stage w;
  machine& m = w.m;
  const int c1 = 10, c2 = 13, e = 16, dest = 40;
  m.clock = 5;
  m.curpr = 1;
  int top = m.proctab[1].top;
  w.push(1, -1);
  int d1 = descriptor(w, 1, c1, 55, 0, 1, 101);
  descriptor(w, 1, c2, dest, 2, 1, 102, 7);
  descriptor(w, 1, e, 0, 3, 0, 103);
  int d4 = descriptor(w, 1, 0, 0, 0, 30, 104);
  int pc = 0;
  do_selec0(m, 0, 0, pc);
  EXPECT_EQ(d1 + 1, w.cell(c1));
  EXPECT_EQ(-dest, w.cell(c2));
  EXPECT_EQ(-1, w.cell(e));
  for (int q : {c1, c2, e}) EXPECT_EQ(1, w.cell(q + 2));
  EXPECT_EQ(101, w.cell(c1 + 1));
  EXPECT_EQ(102, w.cell(c2 + 1));
  EXPECT_EQ(103, w.cell(e + 1));
  EXPECT_EQ(35, w.cell(d4 + 3));  // the delay became a wake time
  procrec& r = m.proctab[1];
  EXPECT_EQ(-4, r.suspend);
  EXPECT_EQ(d1, r.altbase);
  EXPECT_TRUE(r.inselect);
  EXPECT_FALSE(r.termwait);
  EXPECT_TRUE(r.timed);
  EXPECT_EQ(35, r.waketime);
  EXPECT_EQ(104, r.timeoutpc);
  EXPECT_EQ(1, m.timedhead);
  EXPECT_EQ(top, r.top);

  send(w, 2, c2, 66, 200);
  EXPECT_EQ(66, w.cell(dest));
  EXPECT_EQ(102, r.pc);
  EXPECT_EQ(7, r.altindex);
  EXPECT_FALSE(r.inselect);
  EXPECT_EQ(0, r.suspend);
  EXPECT_FALSE(r.timed);
  EXPECT_EQ(0, r.timeoutpc);
  EXPECT_EQ(-1, m.timedhead);
  EXPECT_EQ(never, m.nextwake);
  for (int q : {c1, c2, e}) EXPECT_EQ(0, w.cell(q));
  EXPECT_EQ(0, m.proctab[2].suspend);
}

// A timeout's delay becomes a wake time on the 64-bit clock, which the
// descriptor shows as the program sees the clock, in 16 bits; a delay of 0
// or less expires at the end of the select, at clock 0 too.
TEST(Select, TimeoutWithdrawsTheOffers) {
  struct {
    int64_t clock;
    int delay;
    int64_t wake;
    int shown;  // the descriptor's wake time
  } cases[] = {
      {9, -4, 9, 9}, {0, 0, 0, 0}, {0, -5, 0, 0}, {32767, 1, 32768, -32768}, {65535, 1, 65536, 0},
      {100000, 30000, 130000, -1072},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("clock " + std::to_string(c.clock) + ", delay " + std::to_string(c.delay));
    stage w;
    machine& m = w.m;
    m.clock = c.clock;
    m.curpr = 1;
    w.push(1, -1);
    descriptor(w, 1, 10, 20, 2, 1, 101);
    int d = descriptor(w, 1, 0, 0, 0, c.delay, 104);
    int pc = 0;
    do_selec0(m, 1, 0, pc);
    EXPECT_EQ(c.shown, w.cell(d + 3));
    EXPECT_TRUE(m.proctab[1].timed);
    EXPECT_EQ(c.wake, m.proctab[1].waketime);
    EXPECT_EQ(c.wake, m.nextwake);
    EXPECT_EQ(c.delay <= 0, wake_due(m));
    m.clock = c.wake;
    EXPECT_TRUE(wake_due(m));
    wakeup(m);
    EXPECT_EQ(104, m.proctab[1].pc);
    EXPECT_EQ(0, m.proctab[1].suspend);
    EXPECT_FALSE(m.proctab[1].timed);
    EXPECT_EQ(0, w.cell(10));
    EXPECT_EQ(0, m.proctab[1].timeoutpc);
    EXPECT_EQ(never, m.nextwake);
    EXPECT_FALSE(wake_due(m));
  }
}

// With partners waiting at several points, a plain select starts at a random
// descriptor; a pri select examines the first pushed, then the last pushed
// downwards. The transfer happens at once and the partner continues.
TEST(Select, TakesAWaitingPartner) {
  for (int pri : {0, 1}) {
    for (bool firstready : {true, false}) {
      stage w;
      machine& m = w.m;
      // Channels 10, 13, 16: senders wait at 13 and 16, and at 10 if firstready.
      if (firstready) send(w, 3, 10, 30, 300);
      send(w, 4, 13, 40, 400);
      send(w, 5, 16, 50, 500);
      m.curpr = 1;
      w.push(1, -1);
      descriptor(w, 1, 10, 20, 2, 1, 110, 1);
      descriptor(w, 1, 13, 20, 2, 1, 113, 2);
      descriptor(w, 1, 16, 20, 2, 1, 116, 3);
      descriptor(w, 1, 0, 0, 0, 50, 199);
      // Descriptors from the top down: 0 the timeout, 1 channel 16, 2 channel 13, 3 channel 10.
      int expect;
      if (pri) {
        expect = firstready ? 10 : 16;
      } else {
        int j = int(w.next_uniform() * 4);
        const int at[] = {0, 16, 13, 10};
        expect = 0;
        for (int i = 0; i < 4 && expect == 0; i++) {
          int q = at[(j + i) % 4];
          if (q != 0 && (q != 10 || firstready)) expect = q;
        }
      }
      int pc = 0;
      do_selec0(m, pri, 0, pc);
      SCOPED_TRACE("pri " + std::to_string(pri) + (firstready ? ", all ready" : ""));
      EXPECT_EQ(100 + expect, pc);
      EXPECT_EQ(expect == 10 ? 30 : expect == 13 ? 40 : 50, w.cell(20));
      EXPECT_EQ(expect == 10 ? 1 : expect == 13 ? 2 : 3, m.proctab[1].altindex);
      EXPECT_EQ(0, m.proctab[1].suspend);
      EXPECT_FALSE(m.proctab[1].timed);
      EXPECT_EQ(0, m.proctab[1].timeoutpc);
      int partner = expect == 10 ? 3 : expect == 13 ? 4 : 5;
      EXPECT_EQ(0, m.proctab[partner].suspend);
      EXPECT_EQ(partner * 100, m.proctab[partner].pc);
      EXPECT_EQ(0, w.cell(expect));
      EXPECT_EQ(running, m.status);
    }
  }
}

TEST(Select, NoOpenAlternative) {
  for (int y : {0, 1, 2}) {
    stage w;
    machine& m = w.m;
    m.curpr = 1;
    int top = m.proctab[1].top;
    w.push(1, -1);
    m.slice = 4;
    int pc = 50;
    do_selec0(m, 0, y, pc);
    EXPECT_EQ(top, m.proctab[1].top);
    EXPECT_EQ(50, pc);
    EXPECT_EQ(y == 0 ? closedguards : running, m.status);
    EXPECT_EQ(y == 1, m.proctab[1].termwait);
    EXPECT_EQ(y == 1 ? 0 : 4, m.slice);
    EXPECT_EQ(0, m.proctab[1].suspend);
  }
  {  // an else part with open alternatives but no partner: nothing waits
    stage w;
    w.m.curpr = 1;
    int top = w.m.proctab[1].top;
    w.push(1, -1);
    descriptor(w, 1, 10, 20, 2, 1, 110);
    descriptor(w, 1, 0, 0, 0, 5, 120);  // never compiled beside an else part
    int pc = 50;
    do_selec0(w.m, 0, 2, pc);
    EXPECT_EQ(50, pc);
    EXPECT_FALSE(w.m.proctab[1].timed);
    EXPECT_EQ(0, w.cell(10));
    EXPECT_EQ(top, w.m.proctab[1].top);
    EXPECT_EQ(0, w.m.proctab[1].suspend);
  }
  {  // no start mark in the segment
    stage w;
    w.m.curpr = 1;
    descriptor(w, 1, 10, 20, 2, 1, 110);
    int pc = 0;
    do_selec0(w.m, 0, 0, pc);
    EXPECT_EQ(stackfull, w.m.status);
  }
  {  // descriptors of a damaged program that alias: the first offer, at the
     // second descriptor, turns its channel into an address far below the stack
    stage w;
    w.m.curpr = 1;
    w.push(1, -1);
    int d1 = w.m.proctab[1].top + 1;
    descriptor(w, 1, d1 + 6, 30000, 2, 1, 110);
    descriptor(w, 1, 0, 0, 0, 5, 120);
    int pc = 0;
    do_selec0(w.m, 0, 0, pc);
    EXPECT_EQ(stackfull, w.m.status);
  }
}

TEST(Select, Replicators) {
  stage w;
  machine& m = w.m;
  m.curpr = 1;
  m.proctab[1].display[1] = 0;
  m.proctab[1].altindex = 3;
  do_rep1c(m, 1, 8);
  EXPECT_EQ(3, w.cell(8));
  w.push(1, 8);
  int pc = 0;
  do_rep2c(m, 44, pc);
  EXPECT_EQ(4, w.cell(8));
  EXPECT_EQ(44, pc);
  m.stack[8].set_ival(32767);
  w.push(1, 8);
  do_rep2c(m, 45, pc);
  EXPECT_EQ(overflow, m.status);
  EXPECT_EQ(32767, w.cell(8));
}

// Process 1 serves entry e (offset 5 of its frame, two parameter cells);
// the process variable at cell 20 holds 1.
struct entryworld : stage {
  int e;
  entryworld() {
    e = m.proctab[1].stackbase + 5;
    m.proctab[1].top = e + 4;
    m.stack[20].set_ival(1);
  }
  void call(int k, int a, int b) {
    m.curpr = k;
    m.proctab[k].pc = 300 + k;
    for (int c : {20, 5, a, b}) push(k, c);
    do_ecall(m, 2, 300 + k);
  }
  void accept_start() {
    m.curpr = 1;
    push(1, e);
    do_acpt1(m, 2, 150);
  }
  void accept_end() {
    m.curpr = 1;
    push(1, e);
    do_acpt2(m);
  }
};

TEST(Entries, CallersAreServedInArrivalOrder) {
  entryworld w;
  machine& m = w.m;
  for (int k : {4, 2, 3}) {
    int top = m.proctab[k].top;
    w.call(k, 10 * k, 10 * k + 1);
    EXPECT_EQ(top, m.proctab[k].top);
    EXPECT_EQ(-1, m.proctab[k].suspend);
    EXPECT_EQ(w.e, w.cell(m.proctab[k].altbase));
  }
  EXPECT_EQ(304, w.cell(w.e + 1));  // the first caller's continuation and index
  EXPECT_EQ(4, w.cell(w.e + 2));
  for (int k : {4, 2, 3}) {
    w.accept_start();
    EXPECT_EQ(10 * k, w.cell(w.e + 3));
    EXPECT_EQ(10 * k + 1, w.cell(w.e + 4));
    EXPECT_EQ(0, m.proctab[1].suspend);
    EXPECT_EQ(-1, m.proctab[k].suspend);  // the caller waits until the accept ends
    w.accept_end();
    EXPECT_EQ(0, m.proctab[k].suspend);
  }
  EXPECT_EQ(0, w.cell(w.e));
  EXPECT_EQ(running, m.status);
  std::string report = report_text(m);
  EXPECT_EQ(std::string::npos, report.find("suspended")) << report;
}

TEST(Entries, AcceptorFirst) {
  entryworld w;
  machine& m = w.m;
  m.slice = 3;
  w.accept_start();
  EXPECT_EQ(-1, w.cell(w.e));
  EXPECT_EQ(150, w.cell(w.e + 1));
  EXPECT_EQ(1, w.cell(w.e + 2));
  EXPECT_EQ(-1, m.proctab[1].suspend);
  EXPECT_EQ(0, m.slice);
  w.call(2, 8, 9);
  EXPECT_EQ(8, w.cell(w.e + 3));
  EXPECT_EQ(9, w.cell(w.e + 4));
  EXPECT_EQ(0, m.proctab[1].suspend);
  EXPECT_EQ(150, m.proctab[1].pc);
  EXPECT_EQ(2, w.first(w.e));
  EXPECT_EQ(302, w.cell(w.e + 1));
  EXPECT_EQ(2, w.cell(w.e + 2));
  w.accept_end();
  EXPECT_EQ(0, m.proctab[2].suspend);
  EXPECT_EQ(0, w.cell(w.e));
}

TEST(Entries, CallsThatHalt) {
  struct row {
    int pv;         // what the process variable holds
    bool active;    // whether process 1 is active
    int32_t status;
    const char* reason;
  };
  const row rows[] = {
      {0, true, deadentry, "attempt to call entry of non-existent/terminated process"},
      {1, false, deadentry, "attempt to call entry of non-existent/terminated process"},
      {-1, true, nameless, "attempt to make entry on process without unique name"},
      {pmax + 1, true, deadentry, "attempt to call entry of non-existent/terminated process"},
  };
  for (const row& r : rows) {
    entryworld w;
    w.m.stack[20].set_ival(r.pv);
    set_active(w.m, 1, r.active);
    int top = w.m.proctab[2].top;
    w.call(2, 1, 2);
    EXPECT_EQ(r.status, w.m.status) << r.pv;
    EXPECT_EQ(r.reason, reason_text(w.m));
    EXPECT_EQ(top, w.m.proctab[2].top);
    EXPECT_EQ(0, w.cell(w.e));
  }
}

// Damaged operands: addresses off the stack, with sizes that are negative
// or too large, halt the run without touching any cell.
TEST(Channels, DamagedOperandsHalt) {
  struct row {
    int op, x, y;
    std::vector<int> pushes;
  };
  const row rows[] = {
      {oc_acpt1, 0, -5, {-30000}},
      {oc_acpt2, 0, 0, {-30000}},
      {oc_ecall, 0, -3, {-30000, 5}},
      {oc_ecall, 0, 1, {20, 30000, 7}},  // the callee's entry off the stack
      {oc_chanwr, 1, -4, {-30000, 5}},
      {oc_chanrd, 0, 30000, {10, 20}},
      {oc_chanrd, 0, -2, {-30000, 20}},
      {oc_rep2c, 0, 0, {-30000}},
  };
  for (const row& r : rows) {
    stage w;
    w.m.stack[20].set_ival(1);  // a process variable naming process 1
    w.m.stack[10].set_ival(30);  // a sender waits with its data at 30
    w.m.curpr = 2;
    for (int v : r.pushes) w.push(2, v);
    int pc = 0;
    switch (r.op) {
      case oc_acpt1: do_acpt1(w.m, r.y, pc); break;
      case oc_acpt2: do_acpt2(w.m); break;
      case oc_ecall: do_ecall(w.m, r.y, pc); break;
      case oc_chanwr: do_chanwr(w.m, r.x, r.y, pc); break;
      case oc_chanrd: do_chanrd(w.m, r.y, pc); break;
      case oc_rep2c: do_rep2c(w.m, r.y, pc); break;
    }
    EXPECT_EQ(stackfull, w.m.status) << objcode_name(r.op) << " y = " << r.y;
  }
}
