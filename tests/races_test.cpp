// The race check in vlt2int: a run it leaves as it was, the exit statuses of --races-fail, and the
// races of an exploration, the same on any number of threads and replayed by their commands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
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

namespace {

// A program whose synchronisation orders every access of the shared
// variables, and the change that takes one ordering away, after which
// exactly the race given remains: its variable and the lines of its two
// accesses, the lower first.
struct ordering {
  const char* what;
  const char* source;
  const char* from;  // replaced by `to` in the program that races
  const char* to;
  const char* race;
};

const ordering orderings[] = {
    {"a resume and the resumed process, both ways", R"(program p;
var g, h: integer;
monitor m;
  export waitfor, wake;
  var c: condition;
  procedure waitfor; begin delay(c); h := g + 1 end;
  procedure wake; var r: integer; begin g := 5; resume(c); r := h end;
begin end;
process a; begin m.waitfor end;
process b; var k: integer; begin for k := 1 to 40 do; m.wake end;
begin cobegin a; b coend end.
)",
     "m.waitfor end;", "m.waitfor; h := 0 end;", "h 7-9"},
    {"a delay gives the monitor up to the next entry", R"(program p;
var g: integer;
monitor m;
  export first, second;
  var c: condition; ready: boolean;
  procedure first; begin g := 1; ready := true; delay(c); g := g + 1 end;
  procedure second; begin if ready then begin g := 3; resume(c) end end;
begin ready := false end;
process a; begin m.first end;
process b; var k: integer; begin for k := 1 to 40 do; m.second; g := 4 end;
begin cobegin a; b coend end.
)",
     "m.second; g := 4", "g := 4; m.second", "g 6-10"},
    {"a guarded procedure's exit before the caller its guard lets in", R"(program p;
var count: integer;
resource lock;
  export acquire, release;
  var held: boolean;
  guarded procedure acquire when not held; begin held := true end;
  procedure release; begin held := false end;
begin held := false end;
process type w;
var i: integer;
begin
  for i := 1 to 5 do begin lock.acquire; count := count + 1; lock.release end
end;
var a, b: w;
begin cobegin a; b coend end.
)",
     "lock.acquire; count := count + 1", "count := count + 1; lock.acquire", "count 12-12"},
    {"a requeue, in the same resource and to another", R"(program p;
var count: integer;
resource lock;
  export acquire, grab, release;
  var held: boolean;
  guarded procedure grab when not held; begin held := true end;
  guarded procedure acquire when true; begin requeue grab end;
  procedure release; begin held := false end;
begin held := false end;
resource front;
  export enter;
  guarded procedure enter when true; begin requeue lock.acquire end;
begin end;
process type w(k: integer);
var i: integer;
begin
  for i := 1 to 5 do
  begin
    if k = 1 then lock.acquire else front.enter;
    count := count + 1;
    lock.release
  end
end;
var a, b: w;
begin cobegin a(1); b(2) coend end.
)",
     "count := count + 1;\n    lock.release", "lock.release;\n    count := count + 1", "count 21-21"},
    {"a semaphore as a signal across three processes", R"(program p;
var x, y: integer;
    s, t: semaphore;
process a; begin x := 1; signal(s) end;
process b; begin wait(s); x := x + 1; signal(t) end;
process c; begin wait(t); y := x end;
begin cobegin a; b; c coend end.
)",
     "x := x + 1; signal(t)", "signal(t); x := x + 1", "x 5-6"},
    {"a message, both ways", R"(program p;
var g, h: integer;
    c: channel of integer;
process a; var r: integer; begin g := 1; c ! 5; r := h end;
process b; var x: integer; begin h := 2; c ? x; x := g end;
begin cobegin a; b coend end.
)",
     "h := 2; c ? x", "c ? x; h := 2", "h 4-5"},
    {"select alternatives as their operations, offered or taken at once", R"(program p;
var g1, g2, g3, h1, h2, h3: integer;
    a, b: channel of integer;
process server;
entry e(var r: integer);
var x, k: integer;
begin
  g2 := 5;
  for k := 1 to 3 do
    select
      a ? x; h1 := g1;
    or
      b ! 7;
    or
      accept e(var r: integer) do begin r := g3; h3 := 1 end;
    end
end;
process c1; begin g1 := 1; a ! 1 end;
process c2; var y: integer; begin b ? y; h2 := g2 end;
process c3; var r: integer; begin g3 := 4; server.e(r); r := h3 end;
begin cobegin server; c1; c2; c3 coend end.
)",
     "g1 := 1; a ! 1", "a ! 1; g1 := 1", "g1 11-18"},
    {"an entry call and its accept, both ways, with a result", R"(program p;
var g, h, res: integer;
process server;
entry ask(n: integer; var r: integer);
begin
  accept ask(n: integer; var r: integer) do begin r := n + g; h := r end
end;
process client;
var r: integer;
begin
  g := 1;
  server.ask(5, r);
  res := r + h
end;
begin cobegin server; client coend end.
)",
     "begin r := n + g; h := r end", "r := n + g; h := 1", "h 6-13"},
    {"a replicated select, each client writing its own element first", R"(program p;
const n = 3;
var data: array [1..n] of integer;
    req: array [1..n] of channel of integer;
process type client(id: integer); begin data[id] := id; req[id] ! id end;
process server;
var k, x, y, sum: integer;
begin
  sum := 0;
  for k := 1 to n do
    select
      for x := 1 to n replicate
        req[x] ? y;
        sum := sum + data[x];
    end
end;
var cs: array [1..n] of client;
    i: integer;
begin cobegin for i := 1 to n do cs[i](i); server coend end.
)",
     "data[id] := id; req[id] ! id", "req[id] ! id; data[id] := id", "data 5-14"},
    {"nested monitor calls", R"(program p;
var g: integer;
monitor inner;
  export bump;
  procedure bump; begin g := g + 1 end;
begin end;
monitor outer;
  export twice;
  procedure twice; begin inner.bump; inner.bump end;
begin end;
process a; var i: integer; begin for i := 1 to 5 do outer.twice end;
process b; var i: integer; begin for i := 1 to 5 do inner.bump end;
begin cobegin a; b coend end.
)",
     "for i := 1 to 5 do inner.bump", "for i := 1 to 5 do g := g + 1", "g 5-12"},
    {"a process array writing distinct elements only", R"(program p;
const n = 4;
type cell = record sum: integer; done: boolean end;
var results: array [1..n] of cell;
    grid: array [1..n, 1..3] of integer;
process type w(id: integer);
var k: integer;
begin
  results[id].sum := 0;
  for k := 1 to 3 do
  begin
    grid[id, k] := id * k;
    results[id].sum := results[id].sum + grid[id, k]
  end;
  results[id].done := true
end;
var ws: array [1..n] of w;
    i: integer;
begin cobegin for i := 1 to n do ws[i](i) coend end.
)",
     "results[id].done", "results[1].done", "results 15-15"},
    {"the main program after coend and a process it wakes from terminate", R"(program p;
var g: integer;
    c: channel of integer;
process server;
var x: integer;
begin
  g := 1;
  select c ? x; g := x; or terminate end
end;
begin
  cobegin server coend;
  g := 2;
  c ! 5;
  sleep(1)
end.
)",
     "sleep(1)", "sleep(1); g := 3", "g 8-14"},
};

// The races of a run's report: each as its variable and the lines of
// its two accesses, the lower first.
std::multiset<std::string> races_of(const std::string& err) {
  std::multiset<std::string> found;
  const std::vector<std::string> lines = veltra_test::lines_of(err);
  for (size_t i = 0; i < lines.size(); i++) {
    const size_t on = lines[i].find(": race on ");
    if (on == std::string::npos) continue;
    const int now = std::stoi(lines[i].substr(lines[i].find(':') + 1));
    const size_t from = on + 10;
    const std::string name = lines[i].substr(from, lines[i].find_first_of(":,[.", from) - from);
    size_t j = i + 1;
    while (j < lines.size() && lines[j].find(": note: previous ") == std::string::npos) j++;
    if (j == lines.size()) break;
    const int before = std::stoi(lines[j].substr(lines[j].find(':') + 1));
    found.insert(name + " " + std::to_string(std::min(now, before)) + "-" + std::to_string(std::max(now, before)));
  }
  return found;
}

}  // namespace

// Each ordering the program's synchronisation makes keeps its accesses
// from racing, under any schedule; taking it away leaves the one race.
TEST(Races, EachOrderingKeepsItsAccessesApart) {
  tempdir d;
  for (const ordering& o : orderings) {
    SCOPED_TRACE(o.what);
    std::string racy = o.source;
    const size_t at = racy.find(o.from);
    ASSERT_NE(std::string::npos, at);
    racy.replace(at, std::string(o.from).size(), o.to);
    const std::string ordered = compile(d, "ordered", o.source), unordered = compile(d, "unordered", racy);
    for (const char* schedule : {"-s1", "-s2", "-s3", "-u", "-p3:40"}) {
      SCOPED_TRACE(schedule);
      outcome safe = run({"-1", "-v", "-r", schedule, ordered});
      EXPECT_EQ(0, safe.status) << safe.err;
      EXPECT_EQ(ordered + ".vlt: no race found in this run\n", safe.err);
      outcome bad = run({"-1", "-v", "-r", schedule, unordered});
      EXPECT_EQ(0, bad.status) << bad.err;
      EXPECT_EQ(std::multiset<std::string>{o.race}, races_of(bad.err)) << bad.err;
    }
  }
}
