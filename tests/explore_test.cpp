// Exploration: outcome classes, replays that repeat the explored runs, threads, stops, input and bad options.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "analysis/explore.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::outcome;
using veltra_test::tempdir;
const auto compile = veltra_test::compiled_object;

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

// A loaded object file.
struct loaded {
  std::unique_ptr<vlt::program_tables> t = std::make_unique<vlt::program_tables>();
  std::unique_ptr<vlt::objorder[]> code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
  explicit loaded(const std::string& obj) {
    EXPECT_EQ(vlt::loaded, vlt::readobject(obj + ".obj", *t, code.get(), nullptr, nullptr));
  }
};

const char* const racy = R"(program racy;
var count: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 50 do count := count + 1
end;
var a, b: adder;
begin
  count := 0;
  cobegin a; b coend;
  writeln('count = ', count:1)
end.
)";

// Two clerks lock two accounts in opposite orders: some schedules deadlock.
const char* const clerks = R"(program clerks;
var lock: array [1..2] of semaphore;
    moves: integer;
process type clerk(first, second: integer);
var k: integer;
begin
  for k := 1 to 3 do
  begin
    wait(lock[first]);
    wait(lock[second]);
    moves := moves + 1;
    signal(lock[second]);
    signal(lock[first])
  end
end;
var a, b: clerk;
begin
  initial(lock[1], 1);
  initial(lock[2], 1);
  moves := 0;
  cobegin a(1, 2); b(2, 1) coend;
  writeln(moves:1, ' moves')
end.
)";

// Sleeps, select timeouts and the clock, with the outcome depending on the schedule.
const char* const timed = R"(program timed;
var ch: channel of integer;
    got: integer;
process sender;
var k: integer;
begin
  for k := 1 to 3 do
  begin
    sleep(random(20));
    ch ! k
  end
end;
process receiver;
var v, k: integer;
begin
  for k := 1 to 3 do
    select
      ch ? v;
      got := got + v;
    or
      timeout 8;
      writeln('timeout at ', clock:1);
      ch ? v;
      got := got + v
    end
end;
begin
  got := 0;
  cobegin sender; receiver coend;
  writeln('got ', got:1, ' at ', clock:1)
end.
)";

// Reads numbers, and sums them in two processes without a lock.
const char* const reader = R"(program reader;
var a, b, sum: integer;
process type add(v: integer);
var k: integer;
begin
  for k := 1 to v do sum := sum + 1
end;
var p, q: add;
begin
  read(a, b);
  sum := 0;
  cobegin p(a); q(b) coend;
  writeln('sum = ', sum:1)
end.
)";

// The replay commands of a table.
std::vector<std::string> replays(const std::string& table) {
  std::vector<std::string> cmds;
  std::regex line("replay: vlt2int ([^\n]*)");
  for (std::sregex_iterator it(table.begin(), table.end(), line), end; it != end; ++it) cmds.push_back((*it)[1]);
  return cmds;
}

std::vector<std::string> words_of(const std::string& cmd) {
  std::vector<std::string> w;
  std::istringstream in(cmd);
  for (std::string s; in >> s;) {
    if (s == "<") break;
    w.push_back(s);
  }
  return w;
}

// The table alone: what follows the banner and version lines.
std::string table_of(const std::string& out) { return out.substr(out.find("\nExplored ")); }

}  // namespace

// A racy counter gives several outputs within a few runs, all normal ends:
// exit status 7; a program with a deadlocking schedule shows the deadlock
// (status 3), with its diagnostics; a program with one behaviour gives one
// outcome (status 0). The runs are made in virtual time and write no files.
TEST(Explore, FindsRacesAndDeadlocks) {
  tempdir d;
  outcome o = run({"-x40", "-j2", compile(d, "racy", racy)});
  EXPECT_EQ(7, o.status) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("Every run ended normally, with ")) << o.out;
  EXPECT_GE(replays(o.out).size(), 2u);

  std::string prog = compile(d, "clerks", clerks);
  o = run({"-x200", "-j3", prog});
  EXPECT_EQ(3, o.status) << o.out;
  EXPECT_NE(std::string::npos, o.out.find(": deadlock\n")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("clerks.vlt:10:5: a waits on lock[2] (semaphore)")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find(" halted abnormally.\n")) << o.out;
  EXPECT_FALSE(fs::exists(d / "clerks.pmd"));
  EXPECT_EQ("", o.err);

  o = run({"-x20", "-j2", "-u", compile(d, "alone", "program alone;\nbegin\n  writeln('alone')\nend.\n")});
  EXPECT_EQ(0, o.status) << o.out;
  EXPECT_NE(std::string::npos, table_of(o.out).find(": 1 outcome\n\noutcome 1: 20 runs (100.0%), first run 0: normal end\n"
                                                    "    replay: vlt2int -1 -u -v -s104372260181922 "))
      << o.out;
  EXPECT_NE(std::string::npos, o.out.find("Every run ended normally with the same output.\n"));
}

// The table does not depend on the number of threads: each class names
// the lowest run index that had it, whichever thread made it.
TEST(Explore, TheTableDoesNotDependOnTheThreads) {
  tempdir d;
  std::string prog = compile(d, "clerks", clerks);
  std::string one = run({"-x300", "-j1", "-s17", prog}).out;
  EXPECT_EQ(one, run({"-x300", "-j4", "-s17", prog}).out);
  EXPECT_EQ(one, run({"-j7", "-s17", prog, "-x300"}).out);
  EXPECT_NE(one, run({"-x300", "-j4", "-s18", prog}).out);
}

// Every run of an exploration is the run its replay command makes: the
// same output byte for byte, for programs that sleep, time out and read
// the clock. A trial reused for one run after another gives each run as a
// fresh machine would.
TEST(Explore, ReplaysRepeatTheExploredRuns) {
  tempdir d;
  for (const auto& [name, source] : {std::pair{"timed", timed}, {"clerks", clerks}, {"racy", racy}}) {
    SCOPED_TRACE(name);
    std::string prog = compile(d, name, source);
    loaded l(prog);
    vlt::run_settings set;
    vlt::trial reused(*l.t, l.code.get(), "", set);
    std::set<std::string> outputs;
    for (uint64_t i = 0; i < 12; i++) {
      uint64_t seed = vlt::run_seed(99, i);
      reused.run(seed);
      vlt::trial fresh(*l.t, l.code.get(), "", set);
      fresh.run(seed);
      EXPECT_EQ(fresh.output(), reused.output()) << "run " << i;
      outcome r = run({"-1", "-v", "-s" + std::to_string(seed), prog});
      size_t at = r.out.find("\nProgram ");
      ASSERT_NE(std::string::npos, at);
      EXPECT_EQ(reused.output(), r.out.substr(at, reused.output().size())) << "run " << i;
      std::string after = r.out.substr(at + reused.output().size());
      EXPECT_TRUE(after.rfind("Normal program run.", 0) == 0 || after.find("Reason:") != std::string::npos);
      outputs.insert(reused.output());
    }
    EXPECT_GE(outputs.size(), 2u);
  }
  // The classes' replay commands, as the table prints them, give the
  // classes; at a rate of virtual time other than the default they name it.
  std::string prog = d / "timed";
  for (const std::string rate : {"-v", "-v2000"}) {
    SCOPED_TRACE(rate);
    outcome o = run({"-x60", rate, prog});
    std::vector<std::string> cmds = replays(o.out);
    ASSERT_GE(cmds.size(), 2u) << o.out;
    std::set<std::string> seen;
    for (const std::string& c : cmds) {
      EXPECT_EQ(0u, c.find("-1 " + rate + " -s")) << c;
      seen.insert(run(words_of(c)).out);
    }
    EXPECT_EQ(cmds.size(), seen.size());
  }
}

// Standard input is read once and given to every run; a class whose runs
// read it replays with "< FILE".
TEST(Explore, EveryRunGetsTheSameInput) {
  tempdir d;
  std::string prog = compile(d, "reader", reader);
  outcome o = run({"-x30", prog}, "40 60\n");
  EXPECT_EQ(7, o.status) << o.out;
  std::vector<std::string> cmds = replays(o.out);
  ASSERT_GE(cmds.size(), 2u);
  for (const std::string& c : cmds) {
    EXPECT_NE(std::string::npos, c.find(" < FILE")) << c;
    std::string sum = run(words_of(c), "40 60\n").out;
    EXPECT_NE(std::string::npos, sum.find("sum = ")) << sum;
  }
  EXPECT_EQ(std::string::npos, o.out.find("sum = 0\n"));
}

// A stop request ends the runs early; the table shows those that were made.
TEST(Explore, StopsWhenAsked) {
  tempdir d;
  std::string prog = compile(d, "racy", racy);
  loaded l(prog);
  std::atomic<bool> stop{false};
  vlt::explore_settings s;
  s.runs = 1000000;
  s.jobs = 2;
  s.stop = &stop;
  int calls = 0;
  s.progress = [&](uint64_t done, uint64_t, size_t, double) {
    if (++calls == 2) stop = true;
    (void)done;
  };
  vlt::sourcemap map;
  vlt::exploration e = vlt::explore(*l.t, l.code.get(), map, "", s);
  EXPECT_TRUE(e.stopped);
  EXPECT_LT(e.runs, s.runs);
  EXPECT_GT(e.runs, 0u);
  uint64_t sum = 0;
  for (const auto& c : e.classes) sum += c.runs;
  EXPECT_EQ(e.runs, sum);
}

// A bad value of -x, -j or -p, or an exploration without an object file, is
// one line on standard error naming the option, exit status 5, and nothing
// run; so are a trace or a slow-down under -x and -j outside it.
TEST(Explore, BadValues) {
  tempdir d;
  std::string prog = compile(d, "racy", racy);
  const std::string runs = "the number of runs is not a whole number from 1 to 1000000000";
  const std::string threads = "the number of threads is not a whole number from 1 to 1024";
  const std::string depth =
      "the priority strategy takes a depth from 1 to 20 and a number of steps from 1, as in -p3 or -p3:500";
  struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-x0", prog}, "-x0: " + runs},
      {{"-x", prog}, "-x: " + runs},
      {{"-xabc", prog}, "-xabc: " + runs},
      {{"-x1000000001", prog}, "-x1000000001: " + runs},
      {{"-X-5", prog}, "-X-5: " + runs},
      {{"-x10", "-j-1", prog}, "-j-1: " + threads},
      {{"-x10", "-j0", prog}, "-j0: " + threads},
      {{"-x10", "-j2000", prog}, "-j2000: " + threads},
      {{"-x10", "-jx", prog}, "-jx: " + threads},
      {{"-x10", "-p0", prog}, "-p0: " + depth},
      {{"-x10", "-p21", prog}, "-p21: " + depth},
      {{"-x10", "-p3:", prog}, "-p3:: " + depth},
      {{"-x10", "-p3:0", prog}, "-p3:0: " + depth},
      {{"-x10", "-pq", prog}, "-pq: " + depth},
      {{"-x10"}, "-x10: no object file to explore"},
      {{"-x10", "-u"}, "-x10: no object file to explore"},
      {{"-x10", "-t", prog}, "-t: explored runs are not traced; trace one of them by its replay command"},
      {{"-x10", "-d5", prog}, "-d5: explored runs are not slowed down; slow one of them down by its replay command"},
      {{"-d5", "-d0", "-x10", "-d7", prog},
       "-d7: explored runs are not slowed down; slow one of them down by its replay command"},
      // The value is shown on one line, its control characters visible.
      {{"-x1\n\x1b[2J", prog}, "-x1^J^[[2J: " + runs},
      {{"-j4", prog}, "-j4: the number of threads is for an exploration (-x<n>)"},
      {{"-1", "-p3", prog}, "-p3: a single run needs the number of steps too, as in -p3:500"},
  };
  for (const auto& c : cases) {
    outcome o = run(c.args);
    EXPECT_EQ(5, o.status) << c.line;
    EXPECT_EQ("", o.out) << c.line;
    EXPECT_EQ("vlt2int: error: " + c.line + "\n", o.err);
  }
  EXPECT_FALSE(fs::exists(d / "racy.pmd"));
  // A later -d0 takes an earlier slow-down back.
  outcome o = run({"-d5", "-d0", "-x10", "-j1", prog});
  EXPECT_EQ("", o.err);
  EXPECT_NE(std::string::npos, o.out.find("\nExplored 10 schedules of ")) << o.out;
}
