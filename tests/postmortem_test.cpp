// The post-mortem report: names of addresses, suspension lists, halt messages, global variables.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "asm_helper.h"
#include "interpreter/postmortem.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// Globals: a record r (a: integer; b: array[1..3] of integer) at 5..8, a
// monitor m at 9..10 with c: array[1..3] of condition at 11..13 and count at
// 14, a resource res at 15..17 with the guarded procedure get and its queue
// at 18, ch: array['a'..'c'] of semaphore at 19..21, bb: array[boolean] of
// integer at 22..23, and the single process server at 24, whose process
// type has the entry req at offset 5.
struct world {
  asmprog p;
  world() {
    int rb = p.block(0, 0, 4);
    int barr = p.array(ints, ints, 1, 3);
    p.enter("a", variable, ints, 0, rb);
    p.enter("b", variable, arrays, 1, rb, barr);
    p.global("r", records, 4, rb);
    int mb = p.block(0, 5, 5);
    p.global("m", monvars, 2, mb);
    int carr = p.array(ints, condvars, 1, 3);
    p.enter("c", variable, arrays, 11, mb, carr);
    p.enter("count", variable, ints, 14, mb);
    p.reserve(4);  // the cells of c and count
    int pb = p.block(0, 5, 5);
    p.global("res", protvars, 3, pb);
    p.enter("get", grdproc, notyp, 0, pb);
    p.enter("$1", variable, protq, 18, pb);
    p.reserve(1);  // the queue's cell
    int charr = p.array(chars, semafors, 'a', 'c');
    p.global("ch", arrays, 3, charr);
    int barr2 = p.array(bools, ints, 0, 1);
    p.global("bb", arrays, 2, barr2);
    int procb = p.block(0, 5, 8);
    p.enter("req", variable, entrys, 5, procb);
    p.global("server", procs, 1, procb);
    p.emit(oc_stop);
  }
};

std::string name(const machine& m, int a, types expect) {
  types t;
  std::string s = address_name(m, a, t);
  EXPECT_EQ(expect, t) << s;
  return s;
}

}  // namespace

TEST(PostMortem, NamesOfAddresses) {
  world w;
  ASSERT_EQ(24, w.p.t->tab[w.p.t->btab[2].lastid].adr);
  vm v(w.p);
  v.run();
  machine& m = v.m;
  m.proctab[1].pvaddr = 24;
  EXPECT_EQ("r.a", name(m, 5, ints));
  EXPECT_EQ("r.b[2]", name(m, 7, ints));
  EXPECT_EQ("m (monitor boundary queue)", name(m, 9, monvars));
  EXPECT_EQ("m (monitor high-priority queue)", name(m, 10, monvars));
  EXPECT_EQ("m.c[2]", name(m, 12, condvars));
  EXPECT_EQ("m.count", name(m, 14, ints));
  EXPECT_EQ("res (resource boundary queue)", name(m, 15, protvars));
  EXPECT_EQ("res.get", name(m, 18, protq));
  EXPECT_EQ("ch['b']", name(m, 20, semafors));
  EXPECT_EQ("bb[TRUE]", name(m, 23, ints));
  EXPECT_EQ("server", name(m, 24, procs));
  EXPECT_EQ("server.req", name(m, 5006, entrys));
}

TEST(PostMortem, SuspensionsAndTermination) {
  world w;
  vm v(w.p);
  v.run();
  machine& m = v.m;
  m.status = deadlock;
  m.nproc = 2;
  m.curpr = 2;
  set_active(m, 0, false);
  for (int k : {1, 2}) m.proctab[k].pvaddr = 24;
  set_active(m, 1, true);
  m.proctab[1].pc = 17;
  set_suspend(m, 1, 12);
  // Process 2 waits in a select: an offer on the monitor's queue, a timeout,
  // and a terminate alternative; it has terminated meanwhile.
  set_suspend(m, 2, -3);
  m.proctab[2].altbase = 5201;
  m.stack[5201].set_ival(20);
  m.stack[5207].set_ival(0);
  m.stack[5213].set_ival(5006);
  set_termwait(m, 2, true);
  EXPECT_EQ("Abnormal halt on termination of process server\nReason:   deadlock\n\n\n", halt_message(m));
  std::string report = report_text(m);
  std::string sections = report.substr(report.find("----------"));
  EXPECT_EQ("----------\nMain program\n\nStatus:  awaiting process termination\n\n\n"
            "----------\nProcess server\n\nStatus:  active\npc = 17\n\n"
            "Process suspended on:\n\nm.c[2] (condition)\n\n\n"
            "----------\nProcess server\n\nStatus:  terminated\n\n"
            "Process suspended on:\n\nch['b'] (semaphore)\ntimeout alternative\nserver.req (entry)\n"
            "terminate alternative\n\n\n"
            "\n==========\nGlobal variables\n\n(None)\n",
            sections);
}

// In a damaged object the links of non-variable entries may run in a
// circle: every walk still ends, the name is left empty and the report is
// complete.
TEST(PostMortem, LinkCyclesEndTheWalks) {
  asmprog p;
  int p1 = p.enter("p1", prozedure, notyp, 0);
  int p2 = p.enter("p2", prozedure, notyp, 0);
  p.t->tab[p1].link = vlt::index(p2);
  p.global("x", ints);  // at cell 5, linked to p2
  p.emit(oc_stop);
  vm v(p);
  v.run();
  machine& m = v.m;
  m.status = deadlock;
  set_suspend(m, 0, 3);  // below x: the walk goes on past it, into the circle
  EXPECT_EQ("", name(m, 3, notyp));
  EXPECT_EQ("Veltra post-mortem report on demo\n- Interpreter Version rx-0.9.33\n\n"
            "Abnormal halt in main program  with pc = 1\nReason:   deadlock\n\n\n"
            "----------\nMain program\n\nStatus:  active\npc = 1\n\nProcess suspended on:\n\n\n\n"
            "\n==========\nGlobal variables\n\nx = 0\n",
            report_text(m));
}

TEST(PostMortem, GlobalVariablesAndHaltsInTheMainProgram) {
  asmprog p;
  p.global("i", ints);
  p.global("x", reals);
  p.global("b", bools);
  p.global("c", chars);
  p.global("s", semafors);
  p.global("a", arrays, 2, p.array(ints, ints, 1, 2));
  auto set = [&](int adr, int v) {
    p.emit(oc_ldaddr, 1, adr);
    p.emit(oc_ldcon_i, 0, v);
    p.emit(oc_store);
  };
  set(5, -3);
  p.emit(oc_ldaddr, 1, 6);
  p.emit(oc_ldcon_r, 0, p.real(0.25));
  p.emit(oc_store);
  set(7, 1);
  set(8, 'a');
  set(9, 2);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_ldcon_i, 0, 0);
  p.emit(oc_modop);
  vm v(p);
  v.run();
  ASSERT_EQ(zerodivide, v.m.status);
  EXPECT_EQ("Veltra post-mortem report on demo\n- Interpreter Version rx-0.9.33\n\n"
            "Abnormal halt in main program  with pc = 18\nReason:   division by 0\n\n\n"
            "----------\nMain program\n\nStatus:  active\npc = 18\n\n\n"
            "\n==========\nGlobal variables\n\n"
            "s = 2\nc = a\nb = TRUE\nx =  2.500000000000000E-001\ni = -3\n",
            report_text(v.m));
  // A storage overflow in the main program has no global-variable section;
  // a halt without a reason text ends the reason line at once.
  v.m.status = stackfull;
  EXPECT_EQ(std::string::npos, report_text(v.m).find("Global variables"));
  v.m.status = nonodes;
  EXPECT_EQ("Abnormal halt in main program  with pc = 18\nReason:   \n\n", halt_message(v.m));
}

TEST(PostMortem, WritesTheFileAndTellsTheConsole) {
  asmprog p;
  p.emit(oc_case2);
  vm v(p);
  v.run();
  std::string file = ::testing::TempDir() + "/pm_test.pmd";
  v.con.clear_output();
  EXPECT_TRUE(postmortem(v.m, file));
  EXPECT_EQ(halt_message(v.m) + "\nSee pmdfile for post-mortem report: " + file + "\n", v.con.output());
  // The report is written first; the console names it only when it was.
  v.con.clear_output();
  EXPECT_FALSE(postmortem(v.m, "/nonexistent/dir/x.pmd"));
  EXPECT_EQ(halt_message(v.m) + "\nCannot write pmdfile /nonexistent/dir/x.pmd\n", v.con.output());
  EXPECT_EQ("vlt2int: error: cannot write /nonexistent/dir/x.pmd: No such file or directory\n",
            v.con.errors());
}

// A report that fails half way (here: a file size limit) leaves the old
// report as it was, and no temporary file beside it.
TEST(PostMortem, AFailedReportKeepsTheOldOne) {
  asmprog p;
  p.emit(oc_case2);
  vm v(p);
  v.run();
  const std::string dir = ::testing::TempDir() + "/pm_keep";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/old.pmd";
  std::ofstream(file) << "the old report\n";
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit small = saved;
  small.rlim_cur = 16;
  void (*was)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  bool ok = postmortem(v.m, file);
  setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, was);
  EXPECT_FALSE(ok);
  EXPECT_EQ("vlt2int: error: cannot write " + file + ": File too large\n", v.con.errors());
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ("the old report", line);
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir), {}));
  std::filesystem::remove_all(dir);
}
