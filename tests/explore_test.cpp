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

  std::string alone = compile(d, "alone", "program alone;\nbegin\n  writeln('alone')\nend.\n");
  o = run({"-x20", "-j2", "-u", alone});
  EXPECT_EQ(0, o.status) << o.out;
  EXPECT_EQ("\nExplored 20 schedules of " + alone + " (random slices, unfair; seeds from 104372260181922): 1 outcome\n\n"
            "outcome 1: 20 runs (100.0%), first run 0: normal end\n"
            "    replay: vlt2int -1 -u -v -s104372260181922 " + alone + "\n"
            "    | alone\n\n"
            "Every run ended normally with the same output: 20 random schedules showed no fault, "
            "which does not prove there is none.\n",
            table_of(o.out));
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

// With one job the runs are made on the exploring thread itself, which
// needs no thread (a browser has none), with the progress between them.
TEST(Explore, OneJobRunsOnTheCallingThread) {
  tempdir d;
  loaded l(compile(d, "clerks", clerks));
  auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  vlt::explore_settings s;
  s.runs = 40;
  s.jobs = 1;
  s.progress_every = 0;
  std::vector<uint64_t> done;
  auto most = before;
  s.progress = [&](uint64_t n, uint64_t, size_t, double) {
    done.push_back(n);
    most = std::max(most, threads());
  };
  vlt::sourcemap map;
  vlt::exploration e = vlt::explore(*l.t, l.code.get(), map, "", s);
  EXPECT_EQ(1, e.jobs);
  EXPECT_EQ(40u, e.runs);
  EXPECT_EQ(before, most);
  ASSERT_EQ(40u, done.size());
  for (size_t k = 0; k < done.size(); k++) EXPECT_EQ(k + 1, done[k]);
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
      {{"-x", prog}, "-x: without a number of runs, -x explores every schedule within a bound: give --preemptions=<k> with it"},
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
      {{"-1", "-P", prog}, "-P: a single run needs the number of steps too, as in -P3:500"},
      // The refusal names the race option as it was given.
      {{"-x", "--preemptions=1", "--races-fail", prog},
       "--races-fail: a systematic exploration does not check its runs for races; check one by its replay command"},
      {{"-R", "-x", "--preemptions=1", prog},
       "-R: a systematic exploration does not check its runs for races; check one by its replay command"},
      {{"-x10", "--random-seed=x", prog}, "--random-seed=x: the seed is not a whole number from 0 to 18446744073709551615"},
      {{"-x10", "--classes=0", prog}, "--classes=0: the number of classes is not a whole number from 1 to 1000000000"},
      {{"-x10", "--expect=" + d / "none", prog}, "--expect=" + d / "none" + ": cannot read " + d / "none" +
                                                       ": No such file or directory"},
      {{"-x10", "--expect=" + d / "a\nb", prog}, "--expect=" + d / "a^Jb" + ": cannot read " + d / "a^Jb" +
                                                      ": No such file or directory"},
      {{"-x10", "--expect-line=(", prog}, "--expect-line=(: not a POSIX extended regular expression: "
                                          "Unmatched ( or \\("},
      {{"--json", prog}, "--json: only an exploration (-x<n>) has a table of outcomes"},
      {{"-1", "--classes=3", prog}, "--classes=3: only an exploration (-x<n>) has a table of outcomes"},
      {{"--show-output", prog}, "--show-output: only an exploration (-x<n>) has a table of outcomes"},
      {{"--expect-line=x", prog}, "--expect-line=x: an expected output is checked in one run (-1) or in an "
                                  "exploration (-x<n>)"},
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

// A program that starts no process is scheduled alike in every run: its
// outputs can differ only through random, and the table says so (exit
// status 0). --random-seed gives random a stream of its own, the same in
// every run, which the replay commands name: then outputs differ by the
// schedule alone.
TEST(Explore, RandomAlone) {
  tempdir d;
  std::string dice = compile(d, "dice", "program dice;\nbegin\n  writeln(random(6) + 1)\nend.\n");
  outcome o = run({"-x60", dice});
  EXPECT_EQ(0, o.status);
  EXPECT_NE(std::string::npos, o.out.find(": 6 outcomes\n")) << o.out;
  EXPECT_EQ("Every run ended normally, with 6 different outputs; no processes: the outcomes differ only through random.",
            veltra_test::lines_of(o.out).back());

  o = run({"-x60", "--random-seed=7", dice});
  EXPECT_EQ(0, o.status);
  std::vector<std::string> cmds = replays(o.out);
  ASSERT_EQ(1u, cmds.size()) << o.out;
  EXPECT_EQ("-1 -v -s104372260181922 --random-seed=7 " + dice, cmds[0]);
  std::string once = run(words_of(cmds[0])).out;
  EXPECT_NE(std::string::npos, table_of(o.out).find("    | " + once.substr(once.find("\n\n\n") + 3, 2))) << once;

  // With processes: the race still varies, random does not, in explored
  // runs as in reruns.
  const char* const drawn = R"(program drawn;
var count, r: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 30 do count := count + 1
end;
var a, b: adder;
begin
  r := random(1000);
  count := 0;
  cobegin a; b coend;
  writeln(r:1, ' ', count:1)
end.
)";
  std::string prog = compile(d, "drawn", drawn);
  o = run({"-x100", "--random-seed=99", "--classes=1000", prog});
  EXPECT_EQ(7, o.status);
  std::set<std::string> draws, counts;
  std::regex line("\n    \\| ([0-9]+) ([0-9]+)\n");
  for (std::sregex_iterator it(o.out.begin(), o.out.end(), line), end; it != end; ++it) {
    draws.insert((*it)[1]);
    counts.insert((*it)[2]);
  }
  EXPECT_EQ(1u, draws.size()) << o.out;
  EXPECT_GE(counts.size(), 3u) << o.out;
  o = run({"--random-seed=99", prog}, "rrx");
  static const std::regex printed("\n([0-9]+) [0-9]+\n");
  int reruns = 0;
  for (std::sregex_iterator it(o.out.begin(), o.out.end(), printed), end; it != end; ++it, reruns++)
    EXPECT_EQ(*draws.begin(), (*it)[1]) << o.out;
  EXPECT_EQ(3, reruns);
}

// A fault that is the same but for the process it happened in is one
// class, which names the processes and their runs.
TEST(Explore, AHaltInAnyProcessIsOneClass) {
  tempdir d;
  const char* const halt2 = R"(program halt2;
var n: integer;
process type worker;
var z: integer;
begin
  z := random(2);
  n := n + 10 div z
end;
var a, b: worker;
begin
  n := 0;
  cobegin a; b coend;
  writeln(n:1)
end.
)";
  outcome o = run({"-x200", compile(d, "halt2", halt2)});
  EXPECT_EQ(3, o.status);
  std::smatch m;
  std::string table = table_of(o.out);
  ASSERT_TRUE(std::regex_search(table, m, std::regex("outcome 1: ([0-9]+) runs [^\n]*halt2.vlt:7:15: abnormal halt in "
                                                     "process [ab]: division by 0\n    replay: [^\n]*\n"
                                                     "    halted in ([ab]) \\(([0-9]+) runs\\), ([ab]) \\(([0-9]+) runs\\)\n")))
      << table;
  EXPECT_NE(m[2], m[4]);
  EXPECT_GE(std::stoi(m[3]), std::stoi(m[5]));
  EXPECT_EQ(std::stoi(m[1]), std::stoi(m[3]) + std::stoi(m[5]));
  static const std::regex halt_row("\noutcome [0-9]+: [^\n]*abnormal halt");
  EXPECT_EQ(1, std::distance(std::sregex_iterator(table.begin(), table.end(), halt_row), std::sregex_iterator()))
      << table;
}

// The input of a run from a pipe is kept beside the report when the run
// halted, and its replay reads it from there; an exploration keeps all of
// its input once, when a class that read it failed.
TEST(Explore, PipedInputIsKeptForTheReplay) {
  tempdir d;
  std::string prog = compile(d, "divide", "program divide;\nvar a, b: integer;\nbegin\n  read(a);\n  read(b);\n"
                                          "  writeln(a div b)\nend.\n");
  const std::string kept = d / "divide.pmd.in";
  outcome o = run({"-1", prog}, "6 0\n7 8\n");
  EXPECT_EQ(3, o.status);
  EXPECT_EQ("6 0\n", veltra_test::slurp(kept));  // what the run read, with the character it looked at last
  EXPECT_EQ("replay: vlt2int -1 -s104372260181922 " + prog + " < " + kept + "  (" + kept +
                ": the input this run read)\n",
            o.err.substr(o.err.find("replay: ")));
  outcome again = run({"-1", prog}, veltra_test::slurp(kept));
  EXPECT_EQ(o.out, again.out);

  fs::remove(kept);
  o = run({"-1", prog}, "6 3\n");
  EXPECT_EQ(0, o.status);
  EXPECT_FALSE(fs::exists(kept)) << "a normal end keeps nothing";
  o = run({"-x5", prog}, "6 3\n");
  EXPECT_FALSE(fs::exists(kept)) << "nor does an exploration without a failure";
  EXPECT_NE(std::string::npos, o.out.find(" < FILE\n")) << o.out;

  o = run({"-x5", prog}, "6 0\n7 8\n");
  EXPECT_EQ("6 0\n7 8\n", veltra_test::slurp(kept));
  EXPECT_EQ(std::vector<std::string>{"-1 -v -s104372260181922 " + prog + " < " + kept}, replays(o.out));
  EXPECT_NE(std::string::npos, o.out.find("\n(" + kept + ": the input this exploration read)\n")) << o.out;
}

namespace {

// A console whose input is a terminal, which an exploration does not read.
struct terminal_input : vlt::string_console {
  using string_console::string_console;
  bool input_terminal() const override { return true; }
};

}  // namespace

// The input an exploration holds is capped: more is an error before any
// run. A terminal is not read: the runs have no input, standard error
// says so, and the replays read /dev/null.
TEST(Explore, InputItHolds) {
  tempdir d;
  std::string prog = compile(d, "reader", reader);
  outcome o = run({"-x5", prog}, std::string(vlt::kept_text_max + 1, ' '));
  EXPECT_EQ(5, o.status);
  EXPECT_EQ(std::string::npos, o.out.find("Explored"));
  EXPECT_EQ("vlt2int: error: -x5: the standard input is larger than 16 MB, more than an exploration holds; "
            "give the runs less input\n",
            o.err);
  EXPECT_EQ(3, run({"-x5", prog}, std::string(vlt::kept_text_max, ' ')).status);  // as much as it holds: no number

  terminal_input con("40 60\n");
  EXPECT_EQ(3, vlt::run_interpreter({"-x5", prog}, con));  // reading a number at the end of the input
  EXPECT_EQ("vlt2int: warning: standard input is a terminal, which an exploration does not read: every run had "
            "no input, and the replays read /dev/null\n",
            con.errors());
  EXPECT_EQ(std::vector<std::string>{"-1 -v -s104372260181922 " + prog + " < /dev/null"}, replays(con.output()));
  EXPECT_EQ(0u, con.consumed());
}

// Output that cannot be written stops vlt2int before the first run: the
// input is not even read.
TEST(Explore, StopsAtTheFirstFailedWrite) {
  tempdir d;
  std::string prog = compile(d, "reader", reader);
  vlt::string_console con("40 60\n");
  con.limit_output(0);
  EXPECT_EQ(6, vlt::run_interpreter({"-x1000000000", prog}, con));
  EXPECT_EQ(0u, con.consumed());
  EXPECT_EQ("vlt2int: error: cannot write the output: No space left on device\n", con.errors());
}

// The table cuts a long output line at 200 characters, and -q leaves
// standard output as it is without it.
TEST(Explore, LongLinesAndQuiet) {
  tempdir d;
  std::string prog = compile(d, "long", "program long;\nvar k: integer;\nbegin\n  for k := 1 to 300 do write('x');\n"
                                        "  writeln\nend.\n");
  std::string table = table_of(run({"-x2", prog}).out);
  EXPECT_NE(std::string::npos, table.find("\n    | " + std::string(200, 'x') + "... (100 more characters)\n")) << table;
  prog = compile(d, "clerks", clerks);
  outcome loud = run({"-x200", prog}), quiet = run({"-x200", "-q", prog});
  EXPECT_EQ(loud.out, quiet.out);
  EXPECT_EQ(3, quiet.status);
}

// The table quotes the line of a halt and the program's output with their
// control characters shown, as standard error shows them: an escape
// sequence in a string never reaches the terminal through the table.
TEST(Explore, TheTableShowsControlCharacters) {
  tempdir d;
  struct {
    const char* source;
    const char* shown;
  } cases[] = {
      {"program esc;\nvar i: integer;\nbegin\n  i := 0;\n  writeln('\x1b[2J', 1 div i)\nend.\n",
       "\n      writeln('^[[2J', 1 div i)\n"},
      {"program esc;\nbegin\n  writeln('a\x1b[31mb', chr(13), chr(127))\nend.\n", "\n    | a^[[31mb^M^?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::string table = table_of(run({"-x2", compile(d, "esc", c.source)}).out);
    EXPECT_NE(std::string::npos, table.find(c.shown)) << table;
    EXPECT_EQ(std::string::npos, table.find_first_of("\x1b\r")) << table;
  }
}
