// The observer seam: the events a run reports, in order, with who released whom.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/opcodes.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/observer.h"
#include "interpreter/postmortem.h"
#include "analysis/diagnostics.h"

using namespace vlt;

namespace {

// Writes every event as a word; repeated choices of the same process (a
// new slice for the one that ran) are written once.
class recorder : public observer {
 public:
  std::string log;
  const objorder* code = nullptr;

  void run_started(const machine&) override { add("run"); }
  void run_ended(const machine& m) override { add("end:" + std::to_string(m.status)); }
  void process_started(const machine&, int p) override { add("start" + std::to_string(p)); }
  void process_ended(const machine&, int p) override { add("ended" + std::to_string(p)); }
  void blocked(const machine&, int p, wait_kind k, int object, int at) override {
    add("block" + std::to_string(p) + ":" + std::to_string(int(k)) + "@" + std::to_string(object) + "/" +
        objcode_name(code[at].op));
  }
  void released(const machine&, int p, int by, int object) override {
    add("release" + std::to_string(p) + "by" + std::to_string(by) + "@" + std::to_string(object));
  }
  void scheduled(const machine&, int p) override {
    std::string w = "run" + std::to_string(p);
    if (last_ != w) add(w);
  }
  void semaphore_taken(const machine&, int p, int sem, int at) override {
    add("take" + std::to_string(p) + "@" + std::to_string(sem) + "/" + objcode_name(code[at].op));
  }

 private:
  void add(const std::string& w) {
    log += (log.empty() ? "" : " ") + w;
    last_ = w;
  }
  std::string last_;
};

// Compiles a source and runs it once on a machine with the recorder.
std::string events(const std::string& source, bool fair) {
  auto s = compile_text(source);
  EXPECT_TRUE(s->success);
  auto code = std::make_unique<objorder[]>(cmax + 1);
  for (int i = 0; i < s->t.ncode; i++) EXPECT_TRUE(translate(s->code[i], code[i]));
  string_console con;
  recorder rec;
  rec.code = code.get();
  auto m = std::make_unique<machine>();
  m->prog = &s->t;
  m->code = code.get();
  m->con = &con;
  m->set.fair = fair;
  m->obs = &rec;
  interpret(*m);
  return rec.log;
}

// In unfair mode the lowest ready process runs: a waits on s (cell 5), b
// signals it and waits on t (cell 6), a signals t, both end, the main
// program goes on after coend and stops.
TEST(Observer, SemaphoreHandOffInOrder) {
  const std::string src =
      "program pingpong;\n"
      "var s, t: semaphore;\n"
      "process a; begin wait(s); signal(t) end;\n"
      "process b; begin signal(s); wait(t) end;\n"
      "begin cobegin a; b coend end.\n";
  EXPECT_EQ("run start1 start2 run1 block1:0@5/wait run2 release1by2@5 take1@5/wait block2:0@6/wait "
            "run1 release2by1@6 take2@6/wait ended1 run2 ended2 end:1",
            events(src, false));
}

// A monitor's boundary queue, a condition and a channel: the releasing
// process is the one whose instruction made the other ready.
TEST(Observer, QueuesAndChannelsNameTheirReleaser) {
  const std::string src =
      "program relay;\n"
      "var ch: channel of integer;\n"
      "monitor m;\n"
      "  export get, put;\n"
      "  var c: condition; full: boolean;\n"
      "  procedure get; begin if not full then delay(c); full := false end;\n"
      "  procedure put; begin full := true; resume(c) end;\n"
      "end;\n"
      "process a; var x: integer; begin m.get; ch ? x end;\n"
      "process b; begin m.put; ch ! 1 end;\n"
      "begin cobegin a; b coend end.\n";
  std::string log = events(src, false);
  // a delays on the condition (kind 1); b's resume releases it, and b waits
  // in the high-priority queue (kind 3) until a leaves the monitor.
  EXPECT_NE(std::string::npos, log.find("block1:1@")) << log;
  EXPECT_NE(std::string::npos, log.find("release1by2@")) << log;
  EXPECT_NE(std::string::npos, log.find("block2:3@")) << log;
  EXPECT_NE(std::string::npos, log.find("release2by1@")) << log;
  // a receives first and waits (kind 8); b's send releases it.
  EXPECT_NE(std::string::npos, log.find("block1:8@5/chanrd")) << log;
  EXPECT_NE(std::string::npos, log.find("release1by2@5")) << log;
  EXPECT_EQ(log.size() - 5, log.rfind("end:1")) << log;
}

// ---- several observers, and what each one asks for ----

// A compiled program and a machine to run it on, in unfair mode unless asked.
struct loaded {
  std::unique_ptr<compiler_state> s;
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  string_console con;
  std::unique_ptr<machine> m = std::make_unique<machine>();

  explicit loaded(const std::string& source, const std::string& input = "") : s(compile_text(source)), con(input) {
    EXPECT_TRUE(s->success) << s->errors;
    for (int i = 0; i < s->t.ncode; i++) EXPECT_TRUE(translate(s->code[i], code[i]));
    m->prog = &s->t;
    m->code = code.get();
    m->con = &con;
    m->set.fair = false;
  }
  // One run observed by o.
  bool run(observer& o) {
    m->obs = &o;
    return interpret(*m);
  }
  // The name of instruction at and its source line: "chanrd:7".
  std::string where(int at) const {
    const char* name = objcode_name(code[at].op);
    return std::string(name ? name : "?") + ":" + std::to_string(s->code[at].line);
  }
};

// The events of the groups in mask, as words; the rest it does not ask for.
class masked : public recorder {
 public:
  explicit masked(uint32_t mask) : mask_(mask) {}
  uint32_t interests() const override { return mask_; }

 private:
  uint32_t mask_;
};

const char* const five_philosophers =
    "program forks;\n"
    "var fork: array [0..4] of semaphore; i: integer;\n"
    "process type phil(k: integer);\n"
    "begin wait(fork[k]); wait(fork[(k + 1) mod 5]); signal(fork[k]); signal(fork[(k + 1) mod 5]) end;\n"
    "var p: array [0..4] of phil;\n"
    "begin\n"
    "  for i := 0 to 4 do initial(fork[i], 1);\n"
    "  cobegin for i := 0 to 4 do p[i](i) coend\n"
    "end.\n";

// The diagnostics and another observer watch one run through a fanout:
// each sees what it sees alone, and the machine asks for the union.
TEST(Observer, SeveralObserversWatchOneRun) {
  int halts = 0;
  for (uint64_t seed = 1; seed <= 40; seed++) {
    auto report_of = [](loaded& l, diagnostics& d, bool normal) { return normal ? std::string() : d.report(*l.m); };
    std::string report_alone, log_alone;
    {
      loaded l(five_philosophers);
      diagnostics d(l.s->t, l.code.get(), {"forks.obj", 0, "forks.vlt"});
      l.m->set.fair = true;
      l.m->rng = seed;
      report_alone = report_of(l, d, l.run(d));
    }
    {
      loaded l(five_philosophers);
      recorder r;
      r.code = l.code.get();
      l.m->set.fair = true;
      l.m->rng = seed;
      l.run(r);
      log_alone = r.log;
    }
    loaded l(five_philosophers);
    diagnostics d(l.s->t, l.code.get(), {"forks.obj", 0, "forks.vlt"});
    recorder r;
    r.code = l.code.get();
    fanout f;
    f.add(d);
    f.add(r);
    l.m->set.fair = true;
    l.m->rng = seed;
    const bool normal = l.run(f);
    EXPECT_EQ(d.interests() | r.interests(), l.m->interest);
    EXPECT_EQ(report_alone, report_of(l, d, normal)) << seed;
    EXPECT_EQ(log_alone, r.log) << seed;
    halts += !normal;
  }
  EXPECT_GT(halts, 0);
}

// An observer sees only the groups it asks for; the rest of the run is as without it.
TEST(Observer, InterestsSelectTheEvents) {
  const std::string src =
      "program pingpong;\n"
      "var s, t: semaphore;\n"
      "process a; begin wait(s); signal(t) end;\n"
      "process b; begin signal(s); wait(t) end;\n"
      "begin cobegin a; b coend end.\n";
  struct row {
    uint32_t mask;
    const char* log;
  } rows[] = {
      {interest::waits, "block1:0@5/wait release1by2@5 block2:0@6/wait release2by1@6"},
      {interest::processes | interest::runs, "run start1 start2 ended1 ended2 end:1"},
      {interest::semaphores, "take1@5/wait take2@6/wait"},
      {interest::decisions | interest::each_decision, "run1 run2 run1 run2"},
      {0, ""},
  };
  for (const row& r : rows) {
    loaded l(src);
    masked rec(r.mask);
    rec.code = l.code.get();
    EXPECT_TRUE(l.run(rec));
    EXPECT_EQ(r.log, rec.log) << r.mask;
    EXPECT_EQ("\nProgram pingpongExecution begins ...\n\n\n\n", l.con.output());
  }
}

// ---- synchronisation and decisions ----

// The events that only the race checker, the timeline and the explanation
// of a schedule need, as words: who signalled, entered, left, met whom,
// which way a select went and what random returned.
class sync_recorder : public observer {
 public:
  std::string log;
  const loaded* l = nullptr;

  uint32_t interests() const override {
    return interest::processes | interest::waits | interest::semaphores | interest::monitors |
           interest::rendezvous | interest::draws;
  }
  void coend_reached(const machine&, int at) override { add("coend@" + l->where(at)); }
  void coend_passed(const machine&, int by) override { add("pass_coend_by" + std::to_string(by)); }
  void released(const machine&, int p, int by, int) override {
    add("release" + std::to_string(p) + "by" + std::to_string(by));
  }
  void signalled(const machine&, int p, int, int at) override { add("signal" + std::to_string(p) + "@" + l->where(at)); }
  void semaphore_taken(const machine&, int p, int, int at) override {
    add("take" + std::to_string(p) + "@" + l->where(at));
  }
  void monitor_entered(const machine&, int p, int, int at) override {
    add("enter" + std::to_string(p) + "@" + l->where(at));
  }
  void monitor_left(const machine&, int p, int, int at) override { add("leave" + std::to_string(p) + "@" + l->where(at)); }
  void communicated(const machine&, party s, party r, int) override {
    add("message" + std::to_string(s.p) + "@" + l->where(s.at) + "->" + std::to_string(r.p) + "@" + l->where(r.at));
  }
  void accepted(const machine&, party a, party c, int) override {
    add("accept" + std::to_string(a.p) + "@" + l->where(a.at) + "<-" + std::to_string(c.p) + "@" + l->where(c.at));
  }
  void select_taken(const machine&, int p, select_way w, int, int body, int index, int at) override {
    static const char* const ways[] = {"partner", "offer", "timeout", "else", "terminate"};
    add("select" + std::to_string(p) + "@" + l->where(at) + ":" + ways[int(w)] + (body < 0 ? "" : ">" + std::to_string(l->s->code[body].line)) +
        (index ? "#" + std::to_string(index) : ""));
  }
  void random_drawn(const machine&, int p, int value, int at) override {
    add("random" + std::to_string(p) + "=" + std::to_string(value) + "@" + l->where(at));
  }

 private:
  void add(const std::string& w) { log += (log.empty() ? "" : " ") + w; }
};

std::string sync_events(const std::string& source) {
  loaded l(source);
  sync_recorder rec;
  rec.l = &l;
  EXPECT_TRUE(l.run(rec)) << rec.log;
  return rec.log;
}

// A monitor handed from one holder to the next: at a delay, at a resume
// (the resumer waits in the high-priority queue) and at an exit; a signal
// with a waiter and one without; coend's wait and its end.
TEST(Observer, MonitorsSemaphoresAndCoend) {
  const std::string src =
      "program handover;\n"
      "var s: semaphore;\n"
      "monitor m;\n"
      "  export get, put;\n"
      "  var c: condition; full: boolean;\n"
      "  procedure get;\n"
      "  begin if not full then delay(c); full := false end;\n"
      "  procedure put;\n"
      "  begin full := true; resume(c) end;\n"
      "begin full := false end;\n"
      "process a;\n"
      "begin m.get; wait(s); signal(s) end;\n"
      "process b;\n"
      "begin m.put; signal(s) end;\n"
      "begin cobegin a; b coend end.\n";
  EXPECT_EQ(
      "coend@coend:15 enter1@enmon:12 leave1@delay:7 enter2@enmon:14 leave2@resum:9 release1by2 enter1@delay:7 "
      "leave1@exmon:12 release2by1 enter2@resum:9 leave2@exmon:14 signal2@signal:14 release1by2 take1@wait:12 "
      "signal1@signal:12 pass_coend_by1",
      sync_events(src));
}

// Every way a select goes on, rendezvous in both orders (the waiting
// party named at the instruction it waited at), and a draw of random.
TEST(Observer, RendezvousSelectsAndDraws) {
  const std::string src =
      "program meet;\n"
      "var c, d: channel of integer; x, y: integer;\n"
      "process server;\n"
      "entry put(v: integer);\n"
      "begin\n"
      "  accept put(v: integer) do x := v;\n"
      "  select accept put(v: integer) do x := v; or d ? y; end\n"
      "end;\n"
      "process a;\n"
      "begin\n"
      "  sleep(1);\n"
      "  select c ? y; or d ! 6; end;\n"
      "  sleep(1);\n"
      "  select c ? y; or d ! 6; end;\n"
      "  select c ? y; else y := random(10) end;\n"
      "  select c ? y; or timeout 0; end;\n"
      "  server.put(1); server.put(2)\n"
      "end;\n"
      "process b;\n"
      "begin\n"
      "  c ! 5;\n"
      "  d ? x\n"
      "end;\n"
      "begin cobegin server; a; b coend end.\n";
  EXPECT_EQ(
      "coend@coend:24 release2by-1 message3@chanwr:21->2@selec0:12 release3by2 select2@selec0:12:partner>12 "
      "release2by-1 message2@selec0:14->3@chanrd:22 release3by2 select2@selec0:14:partner>14 "
      "select2@selec0:15:else>15 random2=0@stfun:15 release2by-1 select2@selec0:16:timeout>16 "
      "accept1@acpt1:6<-2@ecall:17 release1by2 release2by1 release1by2 select1@selec0:7:offer>7 "
      "accept1@acpt1:7<-2@ecall:17 release2by1 pass_coend_by3",
      sync_events(src));
}

// ---- memory ----

// Every read and write of a variable's cell, a line each: "W1 x chanrd:7"
// (process 1 wrote x at the chanrd of line 7), "R0 a/3 cpblk:5" (3 cells
// from a). A cell is named by its global variable, with "+k" for the k-th
// cell after its first, or else as the executing frame's "local+k". Also
// notes which codes were seen reading and writing.
class memory_recorder : public observer {
 public:
  std::string log;
  const loaded* l = nullptr;
  bool read_by[maxobjcode + 1] = {}, written_by[maxobjcode + 1] = {};

  uint32_t interests() const override { return interest::memory; }
  void cell_read(const machine& m, int p, int a, int n, int at) override { add(m, 'R', p, a, n, at); }
  void cell_written(const machine& m, int p, int a, int n, int at) override { add(m, 'W', p, a, n, at); }

 private:
  void add(const machine& m, char what, int p, int a, int n, int at) {
    const program_tables& t = *m.prog;
    std::string name = "local+" + std::to_string(a - m.proctab[p].base);
    if (a < t.btab[2].varsize) {  // the main program's frame: the variable at or below a
      int g = 0;
      for (int k = 1; k <= t.ntab; k++) {
        const tabrec& v = t.tab[k];  // (a synchronous variable has no cells)
        if (v.object == variable && v.lvl == 1 && v.type != synchros && v.adr <= a && v.adr > t.tab[g].adr) g = k;
      }
      name = t.tab[g].name.str() + (a != t.tab[g].adr ? "+" + std::to_string(a - t.tab[g].adr) : "");
    }
    log += what + std::to_string(p) + " " + name + (n != 1 ? "/" + std::to_string(n) : "") + " " + l->where(at) + "\n";
    const int op = l->code[at].op;
    const cell_access says = objcode_of(op).cells;
    (what == 'R' ? read_by : written_by)[op] = true;
    EXPECT_TRUE(what == 'R' ? reads(says) : writes(says)) << objcode_name(op) << " is not listed as accessing cells";
  }
};

// Small programs, one for each kind of access, run in unfair mode: the
// log of their memory events. Pushes, pops and the linkage of frames are
// no variable's cells; semaphores, monitors' and channels' own cells,
// queues, entries' meeting points and process variables are
// synchronisation, which never shows here.
TEST(Observer, MemoryEventsOfEveryAccessKind) {
  struct row {
    const char* what;
    const char* source;
    const char* log;
    const char* input;
  } rows[] = {
      {"variables",
       "program p; var x, y: integer;\n"
       "begin\n"
       "  x := 1;\n"
       "  y := x\n"
       "end.\n",
       "W0 x store:3\n"
       "R0 x ldval:4\n"
       "W0 y store:4\n",
       ""},
      {"a variable parameter, through its address",
       "program p; var x: integer;\n"
       "procedure inc(var v: integer);\n"
       "begin v := v + 1 end;\n"
       "begin\n"
       "  inc(x)\n"
       "end.\n",
       "R0 local+5 ldval:3\n"
       "R0 local+5 ldind:3\n"
       "R0 x ldind:3\n"
       "W0 x store:3\n",
       ""},
      {"the control variable of a for loop",
       "program p; var i: integer;\n"
       "begin\n"
       "  for i := 1 to 2 do\n"
       "    ;\n"
       "end.\n",
       "W0 i for1up:3\n"
       "R0 i for2up:3\n"
       "W0 i for2up:3\n"
       "R0 i for2up:3\n",
       ""},
      {"an element by its address",
       "program p; var i, y: integer; a: array [1..3] of integer;\n"
       "begin\n"
       "  i := 2;\n"
       "  y := a[i]\n"
       "end.\n",
       "W0 i store:3\n"
       "R0 i ldval:4\n"
       "R0 a+1 repadr:4\n"
       "W0 y store:4\n",
       ""},
      {"blocks: an assignment and a value parameter",
       "program p; type row = array [1..3] of integer; var a, b: row;\n"
       "procedure show(r: row);\n"
       "begin end;\n"
       "begin\n"
       "  b := a;\n"
       "  show(a)\n"
       "end.\n",
       "R0 a/3 cpblk:5\n"
       "W0 b/3 cpblk:5\n"
       "R0 a/3 ldblk:6\n",
       ""},
      {"read",
       "program p; var x: integer;\n"
       "begin\n"
       "  read(x)\n"
       "end.\n",
       "W0 x readip:3\n",
       "42\n"},
      {"receive: the receiver waits, and the sender's value is no variable",
       "program p; var c: channel of integer; x: integer;\n"
       "process r;\n"
       "begin c ? x end;\n"
       "process s;\n"
       "begin c ! 5 end;\n"
       "begin cobegin r; s coend end.\n",
       "W1 x chanrd:3\n",
       ""},
      {"a structured message: the sender waits",
       "program p; type row = array [1..2] of integer; var c: channel of row; a, b: row;\n"
       "process s;\n"
       "begin c ! a end;\n"
       "process r;\n"
       "begin c ? b end;\n"
       "begin cobegin s; r coend end.\n",
       "R1 a/2 chanwr:3\n"
       "W2 b/2 chanrd:5\n",
       ""},
      {"select: with a waiting partner, and an offer taken",
       "program p; type row = array [1..2] of integer; var c, d: channel of row; e: channel of integer;\n"
       "  a, b: row; x: integer;\n"
       "process s;\n"
       "begin\n"
       "  c ! a;\n"
       "  select e ? x; or d ? b; end;\n"
       "  select d ! a; or e ? x; end\n"
       "end;\n"
       "process r;\n"
       "begin\n"
       "  select c ? b; or e ? x; end;\n"
       "  d ! b;\n"
       "  d ? a\n"
       "end;\n"
       "begin cobegin s; r coend end.\n",
       "R1 a/2 chanwr:5\n"
       "W2 b/2 selec0:11\n"
       "R2 b/2 chanwr:12\n"
       "W1 b/2 selec0:6\n"
       "R1 a/2 selec0:7\n"
       "W2 a/2 chanrd:13\n",
       ""},
      {"select sends a value: the receiver's variable",
       "program p; var c: channel of integer; x: integer;\n"
       "process r;\n"
       "begin c ? x; c ? x end;\n"
       "process s;\n"
       "begin select c ! 3; end; select c ! 4; end end;\n"
       "begin cobegin r; s coend end.\n",
       "W1 x chanrd:3\n"
       "W1 x chanrd:3\n",
       ""},
      {"replicated alternatives",
       "program p; var c: array [1..2] of channel of integer; x: integer;\n"
       "process r;\n"
       "var i: integer;\n"
       "begin\n"
       "  select for i := 1 to 2 replicate c[i] ? x; end\n"
       "end;\n"
       "process s;\n"
       "begin c[2] ! 4 end;\n"
       "begin cobegin r; s coend end.\n",
       "W1 local+5 store:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 rep2c:5\n"
       "W1 local+5 rep2c:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 ldval:5\n"
       "R1 local+5 rep2c:5\n"
       "W1 local+5 rep2c:5\n"
       "R1 local+5 ldval:5\n"
       "W1 x selec0:5\n"
       "W1 local+5 rep1c:5\n",
       ""},
      {"an entry's parameters: the caller waits, then the acceptor",
       "program p; var x: integer;\n"
       "process server;\n"
       "entry put(v: integer; var r: integer);\n"
       "begin\n"
       "  accept put(v: integer; var r: integer) do r := v;\n"
       "  accept put(v: integer; var r: integer) do r := v\n"
       "end;\n"
       "process client;\n"
       "begin\n"
       "  server.put(7, x);\n"
       "  sleep(1);\n"
       "  server.put(8, x)\n"
       "end;\n"
       "begin cobegin client; server coend end.\n",
       "W2 local+8/2 acpt1:5\n"
       "R2 local+9 ldval:5\n"
       "R2 local+8 ldval:5\n"
       "W2 x store:5\n"
       "W2 local+8/2 acpt1:6\n"
       "R2 local+9 ldval:6\n"
       "R2 local+8 ldval:6\n"
       "W2 x store:6\n",
       ""},
      {"synchronisation: semaphores, a monitor, a channel's cells, process variables",
       "program p; var s: semaphore; c: channel of integer; x: integer;\n"
       "monitor m;\n"
       "  export put;\n"
       "  var full: boolean;\n"
       "  procedure put;\n"
       "  begin full := true end;\n"
       "begin full := false end;\n"
       "process a;\n"
       "begin wait(s); m.put; c ! 1 end;\n"
       "process b;\n"
       "begin signal(s); c ? x end;\n"
       "begin cobegin a; b coend end.\n",
       "W0 full store:7\n"
       "W1 full store:6\n"
       "W2 x chanrd:11\n",
       ""},
  };
  bool read_by[maxobjcode + 1] = {}, written_by[maxobjcode + 1] = {};
  for (const row& r : rows) {
    loaded l(r.source, r.input);
    memory_recorder rec;
    rec.l = &l;
    EXPECT_TRUE(l.run(rec)) << r.what;
    EXPECT_EQ(r.log, rec.log) << r.what;
    for (int op = 0; op <= maxobjcode; op++) {
      read_by[op] |= rec.read_by[op];
      written_by[op] |= rec.written_by[op];
    }
  }
  // Every code the list says reads or writes cells was seen doing so.
  for (int op = 0; op <= maxobjcode; op++) {
    const cell_access says = objcode_of(op).cells;
    EXPECT_EQ(reads(says), read_by[op]) << objcode_name(op) << " reading";
    EXPECT_EQ(writes(says), written_by[op]) << objcode_name(op) << " writing";
  }
}

}  // namespace
