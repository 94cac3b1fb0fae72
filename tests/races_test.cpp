// The race check in vlt2int: a run it leaves as it was, the exit statuses of --races-fail, and the
// races of an exploration, the same on any number of threads and replayed by their commands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/races.h"
#include "common/objfile.h"
#include "tests/test_support.h"

namespace {

using veltra_test::outcome;
using veltra_test::slurp;
using veltra_test::tempdir;
const auto compile = veltra_test::compiled_object;

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

// Two adders with nothing between them.
const char* const counter = R"(program counter;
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

// The same counter in a monitor.
const char* const inmonitor = R"(program inmonitor;
var total: integer;
monitor counter;
  export add, get;
  var count: integer;
  procedure add; begin count := count + 1 end;
  procedure get(var v: integer); begin v := count end;
begin
  count := 0
end;
process type adder;
var i: integer;
begin
  for i := 1 to 50 do counter.add
end;
var a, b: adder;
begin
  cobegin a; b coend;
  counter.get(total);
  writeln('count = ', total:1)
end.
)";

// Racy, and then divides by the count modulo 3: halts in some runs.
const char* const halting = R"(program halting;
var count, n: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 50 do count := count + 1
end;
var a, b: adder;
begin
  count := 0;
  cobegin a; b coend;
  n := 100 div (count mod 3);
  writeln(n)
end.
)";

// The lines of text that begin with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : veltra_test::lines_of(text))
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  return found;
}

}  // namespace

// The cells checked are those of data in the main program's frame, the
// variables of monitors and resources included, each an element or field
// of its variable; never those of semaphores, channels, conditions,
// monitors, resources, guard queues or process variables, nor a record's
// semaphore field.
TEST(Races, CheckTheCellsOfDataOnly) {
  tempdir d;
  const std::string prog = compile(d, "cells", R"(program cells;
type pair = record n: integer; s: semaphore end;
var a: integer;
    s: semaphore;
    c: channel of integer;
    p: pair;
    ps: array [1..2] of pair;
monitor m;
  export q;
  var x: integer;
      cond: condition;
  procedure q; begin x := 1 end;
begin
  x := 0
end;
resource r;
  export g;
  var y: integer;
  guarded procedure g when y > 0;
  begin
    y := 0
  end;
begin
  y := 1
end;
process type t; begin a := 1 end;
var w: t;
    b: boolean;
begin
  cobegin w coend
end.
)");
  auto t = std::make_unique<vlt::program_tables>();
  auto code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
  ASSERT_EQ(vlt::loaded, vlt::readobject(prog + ".obj", *t, code.get(), nullptr, nullptr));
  const std::vector<int16_t> cells = vlt::checked_cells(*t);
  // The name of each checked cell's variable, by address.
  std::map<int, std::string> checked;
  for (size_t a = 0; a < cells.size(); a++)
    if (cells[a] >= 0) checked[int(a)] = t->tab[cells[a]].name.str();
  // a at 5, s 6, c 7..9, p 10..11, ps 12..15, m 16..17, x 18, cond 19, r 20..22, y 23, $1 24, w 25, b 26.
  const std::map<int, std::string> expected = {{5, "a"},   {10, "p"}, {12, "ps"}, {14, "ps"},
                                               {18, "x"}, {23, "y"}, {26, "b"}};
  EXPECT_EQ(expected, checked);
  EXPECT_EQ(27u, cells.size());
}

// The check watches: the output, the post-mortem report and the exit
// status of a run are those of the same run without it, also when it
// halts. The races come after the run on standard error, before the
// halt's explanation; -q drops the explanation, not the races.
TEST(Races, LeaveTheRunAsItWas) {
  tempdir d;
  const std::string prog = compile(d, "halting", halting);
  for (const char* seed : {"-s1", "-s2", "-s3", "-s4", "-s5", "-s6"}) {
    SCOPED_TRACE(seed);
    outcome plain = run({"-1", "-v", seed, prog});
    const std::string pmd = plain.status == 3 ? slurp(prog + ".pmd") : "";
    outcome checked = run({"-1", "-v", "-r", seed, prog});
    EXPECT_EQ(plain.status, checked.status);
    EXPECT_EQ(plain.out, checked.out);
    if (plain.status == 3) {
      EXPECT_EQ(pmd, slurp(prog + ".pmd"));
    }
    const std::string total = prog + ".vlt: 1 race found in this run\n";
    const size_t count = checked.err.find(total);
    ASSERT_NE(std::string::npos, count) << checked.err;
    EXPECT_EQ(0u, checked.err.find(prog + ".vlt:6:")) << checked.err;
    EXPECT_NE(std::string::npos, checked.err.find(": race on count: ")) << checked.err;
    // What follows the count is the plain run's standard error, whose
    // replay command checks for races too.
    const size_t end = count + total.size();
    std::string expected = plain.err;
    if (size_t at = expected.find("replay: vlt2int -1 "); at != std::string::npos) expected.insert(at + 19, "-r ");
    EXPECT_EQ(expected, checked.err.substr(end)) << checked.err;
    outcome quiet = run({"-1", "-v", "-r", "-q", seed, prog});
    EXPECT_EQ(checked.err.substr(0, end), quiet.err);
  }
}

// --races-fail turns 0 and 7 into 9 when a race was found; a halt keeps 3
// and an output other than the expected one keeps 8. -r alone changes no
// status.
TEST(Races, FailOnlyWhereTheStatusWouldBeCleanOrDiffer) {
  tempdir d;
  std::ofstream(d / "hundred.txt") << "count = 100\n";
  const std::string expect = "--expect=" + d / "hundred.txt";
  const std::string racy = compile(d, "counter", counter), safe = compile(d, "inmonitor", inmonitor),
                    halts = compile(d, "halting", halting);
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-1", "--races-fail", racy}, 9},
      {{"-1", "-r", racy}, 0},
      {{"-1", "--races-fail", safe}, 0},
      {{"-x100", "--races-fail", racy}, 9},
      {{"-x100", "-r", racy}, 7},
      {{"-x100", "--races-fail", safe}, 0},
      {{"-x100", "--races-fail", halts}, 3},
      {{"-x100", "--races-fail", expect, racy}, 8},
      {{"-x100", "--races-fail", "--expect-line=^count", racy}, 9},
      {{"-x100", "--races-fail", "--json", racy}, 9},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(c.status, run(c.args).status) << line;
  }
}

// Each race stands once in the table with the runs that showed it and the
// replay of the lowest of them: the same table on one thread and on four,
// and the replay's report is the one the table shows.
TEST(Races, ExplorationTablesEachRaceWithItsFirstRun) {
  tempdir d;
  const std::string prog = compile(d, "counter", counter);
  outcome one = run({"-x300", "-r", "-j1", prog});
  outcome four = run({"-x300", "-r", "-j4", prog});
  EXPECT_EQ(7, one.status);
  EXPECT_EQ(one.out, four.out);
  const std::vector<std::string> rows = lines_starting(one.out, "race 1: ");
  ASSERT_EQ(1u, rows.size()) << one.out;
  EXPECT_EQ("race 1: 300 runs (100.0%), first run 0", rows[0]);
  EXPECT_TRUE(lines_starting(one.out, "race 2: ").empty()) << one.out;
  const std::string last = veltra_test::lines_of(one.out).back();
  EXPECT_EQ("Every run ended normally, with ", last.substr(0, 31));
  EXPECT_EQ("; 300 of 300 runs (100.0%) showed a race.", last.substr(last.find(';'))) << last;

  // The replay command under the row, run, reports what the table shows under it.
  const size_t at = one.out.find("race 1: ");
  const size_t replay = one.out.find("    replay: vlt2int ", at);
  ASSERT_NE(std::string::npos, replay);
  std::istringstream words(one.out.substr(replay + 20, one.out.find('\n', replay) - replay - 20));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  ASSERT_EQ(prog, args.back());
  outcome again = run(args);
  std::string shown;
  for (size_t from = one.out.find('\n', replay) + 1; one.out.compare(from, 4, "    ") == 0;
       from = one.out.find('\n', from) + 1)
    shown += one.out.substr(from + 4, one.out.find('\n', from) - from - 3);
  EXPECT_EQ(shown + prog + ".vlt: 1 race found in this run\n", again.err);
}

// A race that only time keeps from showing in the output is reported in
// every run; so is none in a monitor.
TEST(Races, TimeOrdersNothing) {
  tempdir d;
  const std::string sleeper = compile(d, "sleeper", R"(program sleeper;
var shared: integer;
process writer;
begin
  shared := 7
end;
process reader;
begin
  sleep(5);
  writeln(shared)
end;
begin
  shared := 0;
  cobegin writer; reader coend
end.
)");
  outcome o = run({"-x200", "-r", sleeper});
  EXPECT_EQ(0, o.status);
  EXPECT_EQ((std::vector<std::string>{"race 1: 200 runs (100.0%), first run 0"}), lines_starting(o.out, "race "));
  EXPECT_NE(std::string::npos, o.out.find("outcome 1: 200 runs (100.0%), first run 0: normal end\n")) << o.out;
  outcome safe = run({"-x200", "-r", compile(d, "inmonitor", inmonitor)});
  EXPECT_NE(std::string::npos, safe.out.find("\nNo run showed a race.\n")) << safe.out;
  EXPECT_EQ("Every run ended normally with the same output: 200 random schedules showed no fault, which does not "
            "prove there is none; no run showed a race.",
            veltra_test::lines_of(safe.out).back());
}
