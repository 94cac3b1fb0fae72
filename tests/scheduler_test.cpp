// Processes: starts, scheduling in fair and unfair mode, termination, sleep, and their post-mortem.
#include <gtest/gtest.h>

#include <algorithm>

#include "asm_helper.h"
#include "interpreter/postmortem.h"
#include "interpreter/scheduler.h"
#include "interpreter/ticks.h"
#include "tests/test_support.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// A program with an array worker[1..n] of a process type whose body is
// built by the caller. start(k) assembles the start of worker[k].
struct procprog {
  asmprog p;
  int ptype, block, arr, var, adr;
  explicit procprog(int n, const char* name = "worker", int paramsize = 5, int varsize = 5) {
    block = p.block(0, paramsize, varsize);
    ptype = p.enter("$w", type1, procs, 0, 2, block, 1);
    arr = p.array(ints, procs, 1, n, 1, block);
    var = p.global(name, arrays, n, arr);
    adr = p.t->tab[var].adr;
  }
  // Starts worker[k], with one parameter when param is not -1.
  void start(int k, int param = -1) {
    p.emit(oc_mrkstk, 1, ptype);
    p.emit(oc_ldaddr, 1, adr);
    p.emit(oc_ldcon_i, 0, k);
    p.emit(oc_ixary, 0, arr);
    p.emit(oc_procv);
    if (param != -1) p.emit(oc_ldcon_i, 0, param);
    p.emit(oc_callsub, 1, param != -1 ? 5 : 4);
  }
  void body_here() { p.t->tab[ptype].adr = int16_t(p.here()); }
};

// Body: write the string s three times, one write per instruction group.
void writer_body(procprog& pp, int s) {
  pp.body_here();
  for (int k = 0; k < 3; k++) {
    pp.p.emit(oc_ldcon_i, 0, 2);
    pp.p.emit(oc_wrstr, 0, s);
  }
  pp.p.emit(oc_retproc);
}

}  // namespace

TEST(Scheduler, UnfairRunsLowestFirstAndMainContinuesAfterCoend) {
  procprog pp(2);
  int ab = pp.p.string("ab");
  int end = pp.p.string("!!");
  int jump = pp.p.emit(oc_jmp);
  writer_body(pp, ab);
  pp.p.patch(jump, pp.p.here());
  pp.p.emit(oc_cobeg);
  pp.start(1);
  pp.start(2);
  pp.p.emit(oc_coend);
  pp.p.emit(oc_ldcon_i, 0, 2);
  pp.p.emit(oc_wrstr, 0, end);
  pp.p.emit(oc_stop);
  vm v(pp.p);
  v.m.set.fair = false;
  EXPECT_EQ("abababababab!!", v.run());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(1, v.cell(pp.adr).ival());  // the process variables hold the process indices
  EXPECT_EQ(2, v.cell(pp.adr + 1).ival());
  EXPECT_FALSE(v.m.proctab[1].active);
  EXPECT_EQ(0, v.m.nactive);
  EXPECT_EQ(v.m.proctab[1].base - 1, v.m.proctab[1].top);
}

// worker(c: char) writes c eight times; a local counter at offset 6.
TEST(Scheduler, FairModeInterleavesRepeatably) {
  procprog pp(2, "worker", 6, 7);
  asmprog& p = pp.p;
  int jump = p.emit(oc_jmp);
  pp.body_here();
  int loop = p.emit(oc_ldval, 2, 5);
  p.emit(oc_wrval, 0, 3);
  p.emit(oc_ldaddr, 2, 6);
  p.emit(oc_ldval, 2, 6);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_add_i);
  p.emit(oc_store);
  p.emit(oc_ldval, 2, 6);
  p.emit(oc_ldcon_i, 0, 8);
  p.emit(oc_rellt_i);
  int done = p.emit(oc_jmpiz);
  p.emit(oc_jmp, 0, loop);
  p.patch(done, p.emit(oc_retproc));
  p.patch(jump, p.here());
  p.emit(oc_cobeg);
  pp.start(1, 'a');
  pp.start(2, 'b');
  p.emit(oc_coend);
  p.emit(oc_stop);
  vm unfair(p), fair1(p), fair2(p);
  unfair.m.set.fair = false;
  EXPECT_EQ("aaaaaaaabbbbbbbb", unfair.run());
  std::string r = fair1.run();
  EXPECT_EQ(r, fair2.run());  // the same seed gives the same interleaving
  EXPECT_NE("aaaaaaaabbbbbbbb", r);
  EXPECT_EQ(8, std::count(r.begin(), r.end(), 'a'));
  EXPECT_EQ(8, std::count(r.begin(), r.end(), 'b'));
  EXPECT_TRUE(fair1.ok);
}

TEST(Scheduler, ProcessStartHalts) {
  {  // 51 simultaneous processes
    procprog pp(51);
    int jump = pp.p.emit(oc_jmp);
    pp.body_here();
    pp.p.emit(oc_retproc);
    pp.p.patch(jump, pp.p.here());
    pp.p.emit(oc_cobeg);
    for (int k = 1; k <= 51; k++) pp.start(k);
    pp.p.emit(oc_coend);
    pp.p.emit(oc_stop);
    vm v(pp.p);
    v.run();
    EXPECT_EQ(toomanyprocs, v.m.status);
    EXPECT_EQ("more than 50 processes", reason_text(v.m));
    EXPECT_EQ(50, v.m.nactive);
  }
  {  // the same process variable twice
    procprog pp(2);
    int jump = pp.p.emit(oc_jmp);
    pp.body_here();
    pp.p.emit(oc_retproc);
    pp.p.patch(jump, pp.p.here());
    pp.p.emit(oc_cobeg);
    pp.start(1);
    pp.start(1);
    pp.p.emit(oc_coend);
    pp.p.emit(oc_stop);
    vm v(pp.p);
    v.run();
    EXPECT_EQ(reactivated, v.m.status);
  }
  {  // no process between cobegin and coend
    asmprog p;
    p.emit(oc_cobeg);
    p.emit(oc_coend);
    p.emit(oc_ldcon_i, 0, 5);
    p.emit(oc_wrval, 0, 1);
    p.emit(oc_stop);
    vm v(p);
    EXPECT_EQ("5", v.run());
    EXPECT_TRUE(v.ok);
  }
}

// A process that sleeps while nothing else can run: the interpreter waits
// for the clock instead of reporting a deadlock.
TEST(Scheduler, SleepWaitsForTheClock) {
  procprog pp(1);
  int zz = pp.p.string("zz");
  int jump = pp.p.emit(oc_jmp);
  pp.body_here();
  pp.p.emit(oc_ldcon_i, 0, 0);  // sleep(0) only gives up the processor
  pp.p.emit(oc_sleep);
  pp.p.emit(oc_ldcon_i, 0, 2);
  pp.p.emit(oc_sleep);
  pp.p.emit(oc_stfun, 0, 25);  // clock
  pp.p.emit(oc_ldcon_i, 0, 2);
  pp.p.emit(oc_wrstr, 0, zz);
  pp.p.emit(oc_jmpiz, 0, 0);  // the clock is not 0 any more: falls through
  pp.p.emit(oc_retproc);
  pp.p.patch(jump, pp.p.here());
  pp.p.emit(oc_cobeg);
  pp.start(1);
  pp.p.emit(oc_coend);
  pp.p.emit(oc_stop);
  vm v(pp.p);
  EXPECT_EQ("zz", v.run());
  EXPECT_TRUE(v.ok);
  EXPECT_GE(v.m.clock, 2);
  EXPECT_EQ(-1, v.m.timedhead);
  EXPECT_EQ(never, v.m.nextwake);
}

TEST(Scheduler, TimedWaitListOrder) {
  asmprog p;
  p.emit(oc_stop);
  vm v(p);
  v.run();
  machine& m = v.m;
  for (int k : {1, 2, 3}) set_active(m, k, true);
  m.curpr = 1;
  timedwait(m, 7);
  m.curpr = 2;
  timedwait(m, 5);
  m.curpr = 3;
  timedwait(m, 7);
  EXPECT_EQ(5, m.nextwake);
  EXPECT_EQ(2, m.timedhead);
  m.clock = 5;
  wakeup(m);  // one group per call
  EXPECT_FALSE(m.proctab[2].timed);
  EXPECT_EQ(7, m.nextwake);
  untime(m, 1);
  EXPECT_EQ(3, m.timedhead);
  EXPECT_EQ(7, m.nextwake);
  wakeup(m);
  EXPECT_EQ(-1, m.timedhead);
  EXPECT_EQ(never, m.nextwake);
}

// A halt in a process of an array of processes: the report names the
// process, lists every process and no simple global variable.
TEST(Scheduler, PostMortemOfAHaltInAProcess) {
  procprog pp(3, "philosopher");
  int jump = pp.p.emit(oc_jmp);
  pp.body_here();
  int body = pp.p.here();
  pp.p.emit(oc_ldcon_i, 0, 1);
  pp.p.emit(oc_ldcon_i, 0, 0);
  pp.p.emit(oc_divop_i);
  pp.p.emit(oc_retproc);
  pp.p.patch(jump, pp.p.here());
  pp.p.emit(oc_cobeg);
  pp.start(2);
  pp.start(3);
  int coend = pp.p.emit(oc_coend);
  pp.p.emit(oc_stop);
  vm v(pp.p);
  v.m.set.fair = false;
  v.run();
  ASSERT_EQ(zerodivide, v.m.status);
  std::string pc = std::to_string(body + 3);
  EXPECT_EQ("Abnormal halt in process philosopher[2] with pc = " + pc + "\nReason:   division by 0\n\n\n",
            halt_message(v.m));
  EXPECT_EQ("Veltra post-mortem report on demo\n- Interpreter Version rx-0.9.33\n\n" + halt_message(v.m) +
                "----------\nMain program\n\nStatus:  awaiting process termination\n\n\n"
                "----------\nProcess philosopher[2]\n\nStatus:  active\npc = " + pc + "\n\n\n"
                "----------\nProcess philosopher[3]\n\nStatus:  active\npc = " + std::to_string(body) + "\n\n\n"
                "\n==========\nGlobal variables\n\n(None)\n",
            report_text(v.m));
  EXPECT_EQ(coend + 1, v.m.proctab[0].pc);
}

// worker[1](f(20)) with function f(k) = k + 1: the call made while the start
// is assembled runs on the new process's stack and returns into the main
// program's code, so the process receives 21.
TEST(Scheduler, FunctionCallInAProcessStart) {
  procprog pp(1, "worker", 6, 6);
  asmprog& p = pp.p;
  int fb = p.block(0, 6, 6);
  int f = p.enter("f", funktion, ints, 0, 2, fb, 1);
  int jump = p.emit(oc_jmp);
  pp.body_here();
  p.emit(oc_ldval, 2, 5);
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_retproc);
  p.t->tab[f].adr = int16_t(p.here());
  p.emit(oc_ldaddr, 2, 0);
  p.emit(oc_ldval, 2, 5);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_add_i);
  p.emit(oc_store);
  p.emit(oc_retfunc);
  p.patch(jump, p.here());
  p.emit(oc_cobeg);
  p.emit(oc_mrkstk, 1, pp.ptype);
  p.emit(oc_ldaddr, 1, pp.adr);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_ixary, 0, pp.arr);
  p.emit(oc_procv);
  p.emit(oc_mrkstk, 0, f);
  p.emit(oc_ldcon_i, 0, 20);
  p.emit(oc_callsub, 0, 5);
  p.emit(oc_callsub, 1, 5);
  p.emit(oc_coend);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("21", v.run());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(5, v.m.proctab[0].top);  // the main program's stack was not touched
}

// The main program waiting in a select with a terminate alternative and an
// offer on a channel that no other process can use any more: once no other
// process can run, the terminate alternative is taken and the run ends
// normally there. With every other guard closed the main program is not
// suspended, and goes on after the select with no terminate flag set.
TEST(Scheduler, MainProgramWaitingForTermination) {
  for (bool offer : {false, true}) {
    procprog pp(1);
    asmprog& p = pp.p;
    int ch = p.t->tab[p.global("ch", channels, 3)].adr;
    int x = p.t->tab[p.global("x", ints)].adr;
    int after = p.string("after");
    int jump = p.emit(oc_jmp);
    pp.body_here();
    p.emit(oc_retproc);
    p.patch(jump, p.here());
    p.emit(oc_cobeg);
    pp.start(1);
    p.emit(oc_coend);
    p.emit(oc_ldcon_i, 0, -1);  // select ch ? x ... or terminate end
    if (offer) {
      p.emit(oc_ldaddr, 1, ch);
      p.emit(oc_ldaddr, 1, x);
      for (int c : {2, 1, 0, 0}) p.emit(oc_ldcon_i, 0, c);
    }
    p.emit(oc_selec0, 0, 1);
    p.emit(oc_ldcon_i, 0, 5);
    p.emit(oc_wrstr, 0, after);
    p.emit(oc_stop);
    vm v(p);
    EXPECT_EQ(offer ? "" : "after", v.run());
    EXPECT_EQ(finished, v.m.status);
    EXPECT_EQ(offer, v.m.proctab[0].termwait);
    EXPECT_EQ(offer ? -1 : 0, v.m.proctab[0].suspend);
  }
}

// The timer's reading of the monotonic clock, every millisecond for three
// seconds from a start just before a second boundary: each reading is the
// whole hundredths elapsed, with none lost or repeated where the
// nanoseconds of the reading fall below those of the start.
TEST(Clock, HundredthsFromTotalElapsedNanoseconds) {
  const timespec start{41, 999500000};
  for (long ms = 0; ms <= 3000; ms++) {
    long long ns = start.tv_nsec + ms * 1000000LL;
    timespec now{start.tv_sec + time_t(ns / 1000000000), long(ns % 1000000000)};
    uint32_t h = hundredths_between(start, now);
    if (h != uint32_t(ms / 10)) {
      ADD_FAILURE() << ms << " ms after the start gave " << h << " hundredths";
      break;
    }
  }
  EXPECT_EQ(0u, hundredths_between(start, timespec{41, 0}));  // a reading before the start
}

// The machine reads the time of day from a replaceable source. One that
// advances only when waited on makes every sleep pass at once, and the
// clock then counts exactly the ticks slept, in every run.
TEST(Clock, ReplaceableTickSource) {
  asmprog p;
  int sp = p.string("  ");
  p.emit(oc_stfun, 0, 25);  // clock
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_ldcon_i, 0, 30);
  p.emit(oc_sleep);
  p.emit(oc_ldcon_i, 0, 2);
  p.emit(oc_wrstr, 0, sp);
  p.emit(oc_stfun, 0, 25);
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_stop);
  stepping_ticks ticks;
  ticks.step(7);  // where the count stands at the start does not matter
  vm v(p);
  v.m.ticks = &ticks;
  EXPECT_EQ("0  30", v.run());
  EXPECT_EQ("0  30", v.run());
  EXPECT_EQ(67u, ticks.count().load());
}

namespace {

// A clock for the polled source: each reading is ten milliseconds later.
double readings = 0;
double ten_ms_per_reading() { return 10 * ++readings; }

}  // namespace

// Where no thread advances the count, the machine polls the source: at the
// ends of slices, so that a process's sleep ends while another computes
// without an instruction out of line, and while every process waits. A
// poll reads the clock once in polls_per_reading; a wait reads it at once.
TEST(Clock, PolledTickSource) {
  readings = 0;
  polled_ticks ticks(ten_ms_per_reading);
  EXPECT_TRUE(ticks.polled());
  EXPECT_FALSE(stepping_ticks().polled());
  for (int k = 1; k < polled_ticks::polls_per_reading; k++) ticks.poll();
  EXPECT_EQ(0u, ticks.count().load());
  ticks.poll();
  EXPECT_EQ(1u, ticks.count().load());
  ticks.wait(1);
  EXPECT_EQ(2u, ticks.count().load());
  EXPECT_EQ(3, readings);

  veltra_test::tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "polled", R"(program polled;
process sleeper;
begin
  sleep(5);
  writeln('woke')
end;
process busy;
var j, k, n: integer;
begin
  n := 0;
  for j := 1 to 5 do
    for k := 1 to 20000 do n := k;
  writeln('done')
end;
begin
  cobegin sleeper; busy coend
end.
)") + ".obj";
  auto t = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  ASSERT_EQ(loaded, readobject(obj, *t, code.get(), nullptr, nullptr));
  string_console con;
  machine m;
  m.prog = t.get();
  m.code = code.get();
  m.con = &con;
  m.ticks = &ticks;
  EXPECT_TRUE(interpret(m));
  EXPECT_NE(std::string::npos, con.output().find("woke\ndone\n")) << con.output();
}

// Virtual time: the clock advances by one after every virtual_rate
// instructions and a wait for it passes at once, without the time of day
// ever being read: the machine's source stays unset, so the process-wide
// timer is never started. After the wait, the next tick is a whole rate of
// instructions away.
TEST(Clock, VirtualTimeCountsInstructionsAndSkipsWaits) {
  constexpr int rate = 1000;
  asmprog p;
  int sp = p.string("  ");
  int adr = p.t->tab[p.global("n", ints)].adr;
  auto write_clock = [&] {
    p.emit(oc_ldcon_i, 0, 2);
    p.emit(oc_wrstr, 0, sp);
    p.emit(oc_stfun, 0, 25);  // clock
    p.emit(oc_wrval, 0, 1);
  };
  // n := rounds, then n := n - 1 until it is 0: 3 + 8 * rounds - 1 instructions.
  const int rounds = rate / 8 - 1;
  auto spin = [&] {
    p.emit(oc_ldaddr, 1, adr);
    p.emit(oc_ldcon_i, 0, rounds);
    p.emit(oc_store);
    int top = p.here();
    p.emit(oc_ldaddr, 1, adr);
    p.emit(oc_ldval, 1, adr);
    p.emit(oc_ldcon_i, 0, 1);
    p.emit(oc_sub_i);
    p.emit(oc_store);
    p.emit(oc_ldval, 1, adr);
    int exit = p.emit(oc_jmpiz);
    p.emit(oc_jmp, 0, top);
    p.patch(exit, p.here());
  };
  write_clock();
  spin();
  write_clock();
  p.emit(oc_ldcon_i, 0, 30000);  // five minutes
  p.emit(oc_sleep);
  spin();
  write_clock();
  write_clock();
  p.emit(oc_stop);
  vm v(p);
  v.m.set.virtual_time = true;
  v.m.set.virtual_rate = rate;
  // The second clock is read by instruction 4 + 3 + 8 * rounds - 1 + 3,
  // exactly rate + 1: it sees the tick of the rate-th. After the sleep the
  // clock is read by the 3 + 8 * rounds - 1 + 3 = rate - 3rd instruction,
  // before the next tick, and again by the rate + 1st, after it.
  ASSERT_EQ(rate + 1, 4 + 3 + 8 * rounds - 1 + 3);
  std::string expected = "  0  1  30001  30002";
  EXPECT_EQ(expected, v.run());
  EXPECT_EQ(expected, v.run());
  EXPECT_EQ(nullptr, v.m.ticks);
}

// The scheduling rule against its plain statement: fair mode looks from
// the current process plus a drawn distance below nproc, taken modulo
// nproc + 1 (the current process may lie above nproc while a start is
// assembled), unfair mode from process 1 (0 before the first coend); the
// first ready process from there, upwards and on from 0; then a slice of
// 1 to 8 instructions. One step of the generator per draw.
TEST(Scheduler, TheRuleIsItsStatement) {
  uint64_t source = 12345;
  machine m;
  for (int trial = 0; trial < 20000; trial++) {
    const uint64_t z = mix(source += random_step);
    const int nproc = int(z % (pmax + 1));
    const uint64_t ready = (z >> 8) & considered(nproc) & (trial % 7 == 0 ? 0 : ~uint64_t(0));
    const int current = trial % 5 == 0 ? int((z >> 40) % (pmax + 1)) : int((z >> 40) % (nproc + 1));
    const bool fair = (z >> 62) & 1;
    const uint64_t rng = mix(z);

    m.rng = rng;
    int start = nproc > 0 ? 1 : 0;
    if (fair) start = (current + uniform_below(m, nproc)) % (nproc + 1);
    int expect = -1;
    for (int k = 0; k <= nproc && expect < 0; k++)
      if (ready >> ((start + k) % (nproc + 1)) & 1) expect = (start + k) % (nproc + 1);
    const int slice = expect >= 0 ? uniform_below(m, slice_bound) : 0;

    const decision d = decide(current, ready, nproc, fair, rng);
    ASSERT_EQ(expect, d.p) << trial;
    ASSERT_EQ(slice, d.slice) << trial;
    ASSERT_EQ(m.rng, d.rng) << trial;
  }
}
