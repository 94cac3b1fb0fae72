// Why a run failed, explained: the stories of small programs, their replays, the verdicts of a bounded
// search, schedules replayed byte for byte, the errors of a schedule that does not fit, and the options.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>

#include "analysis/explore.h"
#include "analysis/explore_report.h"
#include "analysis/search.h"
#include "analysis/schedule.h"
#include "analysis/scripted.h"
#include "common/objfile.h"
#include "common/version.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::outcome;
using veltra_test::slurp;
using veltra_test::tempdir;

const fs::path examples = fs::path(VELTRA_SOURCE_DIR) / "doc" / "examples";

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

// A bounded buffer whose get forgets to resume the producer.
const char* const nosignal = R"(program nosignal;
{ A bounded buffer whose get forgets to resume the producer. }
monitor buffer;
  export put, get;
  const size = 2;
  var slots: array [0..1] of integer;
      count, head, tail: integer;
      notfull, notempty: condition;
  procedure put(x: integer);
  begin
    if count = size then delay(notfull);
    slots[tail] := x; tail := (tail + 1) mod size; count := count + 1;
    resume(notempty)
  end;
  procedure get(var x: integer);
  begin
    if count = 0 then delay(notempty);
    x := slots[head]; head := (head + 1) mod size; count := count - 1
  end;
begin
  count := 0; head := 0; tail := 0
end;

process consumer;
var k, v: integer;
begin
  for k := 1 to 4 do buffer.get(v)
end;

process producer;
var k: integer;
begin
  for k := 1 to 4 do buffer.put(k)
end;

begin
  cobegin consumer; producer coend
end.
)";

// The same buffer, which resumes the producer: correct.
std::string buffer() {
  std::string s = nosignal;
  s = std::regex_replace(s, std::regex("count := count - 1\n"), "count := count - 1;\n    resume(notfull)\n");
  s = std::regex_replace(s, std::regex("program nosignal;\n\\{[^}]*\\}"), "program buffer;\n{ A bounded buffer. }");
  return s;
}

// A wake-up that the consumer can miss between looking and going to sleep.
const char* const wakeup = R"(program wakeup;
var count: integer;
    sleeping: boolean;
    wake: semaphore;

process consumer;
begin
  if count = 0 then
  begin
    sleeping := true;
    wait(wake)
  end;
  count := count - 1
end;

process producer;
begin
  count := count + 1;
  if sleeping then
  begin
    sleeping := false;
    signal(wake)
  end
end;

begin
  count := 0; sleeping := false; initial(wake, 0);
  cobegin consumer; producer coend;
  writeln('count = ', count:1)
end.
)";

// Each sends to the other before it receives: every schedule deadlocks.
const char* const channels = R"(program channels;
var ab, ba: channel of integer;

process a;
var x: integer;
begin
  ab ! 1;
  ba ? x
end;

process b;
var y: integer;
begin
  ba ! 2;
  ab ? y
end;

begin
  cobegin a; b coend
end.
)";

// Two servers call each other's entry before accepting their own.
const char* const entries = R"(program entries;
process type server(id: integer)
provides
  entry ping;
end;

var one, two: server;

process type server(id: integer);
entry ping;
begin
  if id = 1 then two.ping else one.ping;
  accept ping do writeln('ping')
end;

begin
  cobegin one(1); two(2) coend
end.
)";

// Both timeouts run out: the client sleeps past the server's patience, and
// nobody answers it either.
const char* const late = R"(program late;
var req, ping: channel of integer;
    missed: integer;

process server;
var x: integer;
begin
  select
    req ? x;
  or
    timeout 2;
    missed := missed + 1
  end
end;

process helper;
begin
  ping ! 1
end;

process client;
var y: integer;
begin
  select
    ping ? y;
  or
    timeout 1
  end;
  sleep(3);
  select
    req ! y;
  or
    timeout 3;
    missed := missed + 1
  end
end;

begin
  missed := 0;
  cobegin server; helper; client coend;
  writeln(10 div (2 - missed))
end.
)";

// The clock wakes b while a computes, at a slow rate of virtual time:
// whether a sees the flag depends on who runs then.
const char* const wake = R"(program wake;
var flag: boolean;

process a;
var k: integer;
begin
  for k := 1 to 1000 do ;
  if flag then writeln('late') else writeln('early')
end;

process b;
begin
  sleep(1);
  flag := true
end;

begin
  flag := false;
  cobegin a; b coend
end.
)";

// Peterson's algorithm, each process checking that it is alone inside.
const char* const peterson = R"(program peterson;
var flag: array [0..1] of boolean;
    turn, inside, k: integer;

process type worker(me: integer);
var other, round, check: integer;
begin
  other := 1 - me;
  for round := 1 to 2 do
  begin
    flag[me] := true;
    turn := other;
    while flag[other] and (turn = other) do ;
    inside := inside + 1;
    check := 1 div (2 - inside);
    inside := inside - 1;
    flag[me] := false
  end
end;

var w: array [0..1] of worker;
begin
  flag[0] := false; flag[1] := false; turn := 0; inside := 0;
  cobegin
    for k := 0 to 1 do w[k](k)
  coend;
  writeln('done')
end.
)";

// Peterson's algorithm with the turn given away before the flag is raised.
std::string broken() {
  std::string s = std::regex_replace(peterson, std::regex("program peterson"), "program broken");
  return std::regex_replace(s, std::regex("    flag\\[me\\] := true;\n    turn := other;\n"),
                            "    turn := other;\n    flag[me] := true;\n");
}

// Compiles source (or the example of that name) in d; the object's name.
std::string compiled(const tempdir& d, const std::string& name, const std::string& source = "") {
  return veltra_test::compiled_object(d, name, source.empty() ? slurp(examples / (name + ".vlt")) : source);
}

// The explanations in a text: from each "explained:" line to the replay
// line that ends it, without the indentation of the first, the object's
// directory taken out.
std::vector<std::string> explanations(const std::string& text, const tempdir& d) {
  std::vector<std::string> found;
  std::string cur, indent;
  for (const std::string& l : veltra_test::lines_of(text)) {
    const size_t at = l.find("explained:");
    if (cur.empty() && at != std::string::npos) indent = l.substr(0, at);
    if (cur.empty() && at == std::string::npos) continue;
    std::string line = l.substr(std::min(indent.size(), l.size()));
    for (size_t p; (p = line.find(d.path + "/")) != std::string::npos;) line.erase(p, d.path.size() + 1);
    cur += line + "\n";
    if (line.compare(0, 10, "  replay: ") == 0) {
      found.push_back(cur);
      cur.clear();
    }
  }
  return found;
}

// The schedule in a story's replay command.
std::string schedule_of(const std::string& story) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(story, m, std::regex("--schedule='([^']*)'"))) << story;
  return m[1].str();
}

// The lines of a report that say where each process waits or where the run halted.
std::set<std::string> waits(const std::string& report, const tempdir& d) {
  std::set<std::string> s;
  static const std::regex wait(R"(^\s*(\S+: \S+ waits on .*|\S+\.vlt(:\S*)?: abnormal halt.*)$)");
  for (std::string l : veltra_test::lines_of(report)) {
    for (size_t p; (p = l.find(d.path + "/")) != std::string::npos;) l.erase(p, d.path.size() + 1);
    std::smatch m;
    if (std::regex_match(l, m, wait)) s.insert(m[1].str());
  }
  return s;
}

// The stories of small programs, compared whole, each with the number of
// preemptions its failure needs; and each story's schedule, replayed,
// ends the run as the explored run it explains ended.
TEST(Explain, TheStoriesOfSmallPrograms) {
  tempdir d;
  const struct {
    const char* name;
    std::string source;
    std::vector<std::string> args;
    int status;
    std::string story;
  } cases[] = {
      {"forks", "", {"-x2000", "--explain-runs=3000", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "   1. main program, lines 29-34: starts phil[1], phil[2], phil[3], phil[4] and phil[5]; waits at its coend "
       "(line 34) for the processes it started\n"
       "   2. phil[1], lines 14-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes fork[1]; "
       "switched out before its wait on fork[2] (line 18), although it could go on\n"
       "   3. phil[2], lines 14-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes fork[2]; "
       "switched out before its wait on fork[3] (line 18), although it could go on\n"
       "   4. phil[3], lines 14-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes fork[3]; "
       "switched out before its wait on fork[4] (line 18), although it could go on\n"
       "   5. phil[4], lines 14-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes fork[4]; "
       "switched out before its wait on fork[5] (line 18), although it could go on\n"
       "   6. phil[5], lines 14-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes fork[5]; "
       "waits on fork[1]: fork[1] is 0\n"
       "   7. phil[1], line 18: waits on fork[2]: fork[2] is 0\n"
       "   8. phil[2], line 18: waits on fork[3]: fork[3] is 0\n"
       "   9. phil[3], line 18: waits on fork[4]: fork[4] is 0\n"
       "  10. phil[4], line 18: waits on fork[5]: fork[5] is 0\n"
       "  outcome: deadlock\n"
       "  fewest found: 4 preemptions (not proved minimal)\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 phil[1]:18 =0 phil[2]:18 =0 phil[3]:18 =0 phil[4]:18 =0 "
       "phil[5]:19 =0 phil[1]:* phil[2]:* phil[3]:* phil[4]:*' forks\n"},
      {"race", "", {"-x2000", "--explain-runs=3000", "--explain"}, 7,
       "explained: with the fewest preemptions, a schedule whose output is not that of the schedule without "
       "preemptions, step by step:\n"
       "  1. main program, lines 16-20: starts a and b; waits at its coend (line 20) for the processes it started\n"
       "  2. a, line 11: switched out before it writes count (line 11), although it could go on\n"
       "  3. b, lines 11-12: ends\n"
       "  4. a, lines 11-12: ends\n"
       "  5. main program, lines 21-22: prints \"count = 100\"; ends the program\n"
       "  outcome: normal end\n"
       "  fewest: 1 preemption\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 a:590 b:* a:*' race\n"},
      {"nosignal", nosignal, {"-x", "--preemptions=2", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "  1. main program, lines 21-22, 36-37: starts consumer and producer; waits at its coend (line 37) for the "
       "processes it started\n"
       "  2. producer, lines 11-14, 33: (calls buffer.put; resumes buffer.notempty (nobody waits on it)) 2 times; "
       "calls buffer.put; delays on buffer.notfull\n"
       "  3. consumer, lines 17-19, 27: calls buffer.get (3 times); delays on buffer.notempty\n"
       "  outcome: deadlock\n"
       "  fewest: 0 preemptions\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 producer:* consumer:*' nosignal\n"},
      {"wakeup", wakeup, {"-x", "--preemptions=2", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "  1. main program, lines 27-28: starts consumer and producer; waits at its coend (line 28) for the "
       "processes it started\n"
       "  2. consumer, lines 8-10: switched out before it writes sleeping (line 10), although it could go on\n"
       "  3. producer, lines 18-19, 24: ends\n"
       "  4. consumer, lines 10-11: waits on wake: wake is 0\n"
       "  outcome: deadlock\n"
       "  fewest: 1 preemption\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 consumer:6 producer:* consumer:*' wakeup\n"},
      {"channels", channels, {"-x", "--preemptions=2", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "  1. main program, line 19: starts a and b; waits at its coend (line 19) for the processes it started\n"
       "  2. a, line 7: waits to send on ab\n"
       "  3. b, line 14: waits to send on ba\n"
       "  outcome: deadlock\n"
       "  fewest: 0 preemptions\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 a:* b:*' channels\n"},
      {"entries", entries, {"-x", "--preemptions=2", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "  1. main program, line 17: starts one and two; waits at its coend (line 17) for the processes it started\n"
       "  2. one, line 12: calls two.ping and waits for it to be accepted\n"
       "  3. two, line 12: calls one.ping and waits for it to be accepted\n"
       "  outcome: deadlock\n"
       "  fewest: 0 preemptions\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 one:* two:*' entries\n"},
      // A wait the clock ends while no other process runs stays in its
      // step; a select tells the alternative it takes before the message.
      {"late", late, {"-x", "--preemptions=1", "--explain"}, 3,
       "explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
       "  1. main program, lines 39-40: starts server, helper and client; waits at its coend (line 40) for the "
       "processes it started\n"
       "  2. server, lines 8-11: waits in its select\n"
       "  3. helper, line 18: waits to send on ping\n"
       "  4. client, lines 24-29: takes its select's alternative on ping (line 25); receives from ping, sent by "
       "helper; releases helper; sleeps until the clock reaches 3\n"
       "  5. helper, line 19: ends\n"
       "  6. server, lines 12-14: takes its select's timeout alternative (line 12); ends\n"
       "  7. client, lines 30-36: waits in its select; takes its select's timeout alternative (line 34); ends\n"
       "  8. main program, line 41: halts: division by 0\n"
       "  outcome: abnormal halt in the main program at line 41: division by 0\n"
       "  fewest: 0 preemptions\n"
       "  replay: vlt2int -1 --schedule='v1 rate=3000000 server:* helper:* client:* helper:* server:* client:* "
       "client:*' late\n"},
      // Running the process the clock has just woken is no preemption.
      {"wake", wake, {"-x", "-v100", "--preemptions=1", "--explain"}, 7,
       "explained: with the fewest preemptions, a schedule whose output is not that of the schedule without "
       "preemptions, step by step:\n"
       "  1. main program, lines 18-19: starts a and b; waits at its coend (line 19) for the processes it started\n"
       "  2. b, line 13: sleeps until the clock reaches 1\n"
       "  3. a, line 7: switched out after line 7 when the clock woke b\n"
       "  4. b, lines 14-15: ends\n"
       "  5. a, lines 7-9: prints \"late\"; ends\n"
       "  6. main program, line 20: ends the program\n"
       "  outcome: normal end\n"
       "  fewest: 0 preemptions\n"
       "  replay: vlt2int -1 -v100 --schedule='v1 rate=100 b:* a:85 b:* a:*' wake\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string obj = compiled(d, c.name, c.source);
    std::vector<std::string> args = c.args;
    args.push_back(obj);
    const outcome o = run(args);
    EXPECT_EQ(c.status, o.status);
    const std::vector<std::string> stories = explanations(o.out, d);
    ASSERT_EQ(1u, stories.size()) << o.out;
    EXPECT_EQ(c.story, stories[0]);
    // The story's schedule ends its run as the exploration's run ended.
    const outcome replayed = run({"-1", "--schedule=" + schedule_of(stories[0]), obj});
    EXPECT_EQ(c.status == 7 ? 0 : 3, replayed.status) << replayed.err;
    if (c.status == 3) {
      EXPECT_EQ(waits(o.out, d), waits(replayed.err, d)) << o.out << replayed.err;
    } else {
      // The output the story ends with.
      std::smatch printed;
      ASSERT_TRUE(std::regex_search(stories[0], printed, std::regex("prints \"([^\"]*)\"; ends")));
      EXPECT_NE(std::string::npos, replayed.out.find("\n" + printed[1].str() + "\n")) << replayed.out;
    }
  }
}

// The forks deadlock explained after a single run: on standard error after
// the diagnostics and the replay line of the run itself.
TEST(Explain, ASingleRunAfterItsDiagnostics) {
  tempdir d;
  const std::string obj = compiled(d, "forks");
  const outcome o = run({"-1", "-v", "-s3207341745674855747", "--explain", "--explain-runs=3000", obj});
  EXPECT_EQ(3, o.status);
  const size_t replay = o.err.find("replay: vlt2int -1 -v -s3207341745674855747 ");
  const size_t story = o.err.find("explained: with the fewest preemptions, a schedule that ends so, step by step:\n");
  ASSERT_NE(std::string::npos, replay) << o.err;
  ASSERT_NE(std::string::npos, story) << o.err;
  EXPECT_LT(o.err.find("abnormal halt: deadlock"), replay);
  EXPECT_LT(replay, story);
  EXPECT_NE(std::string::npos, o.err.find("\n  10. phil[4], line 18: waits on fork[5]: fork[5] is 0\n  outcome: deadlock\n"));
  // A run that ends normally has nothing to explain.
  const outcome fine = run({"-1", "--explain", compiled(d, "wakeup", wakeup)});
  EXPECT_EQ(0, fine.status) << fine.err;
  EXPECT_EQ("", fine.err);
}

// A deadlock at a wait inside a procedure that each process calls twice,
// for its left fork and then its right: the search runs each process up to
// that wait called from where it waits in the deadlock, its second call,
// not the first, and so finds the deadlock with few runs.
TEST(Explain, ADeadlockAtAWaitInAProcedureCalledTwice) {
  tempdir d;
  const std::string obj = compiled(d, "forkp", R"(program forkp;
const n = 5;
var fork: array [1..n] of semaphore;
    i: integer;

procedure take(f: integer);
begin
  wait(fork[f])
end;

process type philosopher(id: integer);
var m: integer;
begin
  for m := 1 to 3 do
  begin
    sleep(random(3));
    take(id);
    take(id mod n + 1);
    signal(fork[id mod n + 1]);
    signal(fork[id])
  end
end;

var phil: array [1..n] of philosopher;
begin
  for i := 1 to n do initial(fork[i], 1);
  cobegin
    for i := 1 to n do phil[i](i)
  coend
end.
)");
  const outcome o = run({"-1", "-v", "-s7933599477197907581", "--explain", "--explain-runs=200", obj});
  EXPECT_EQ(3, o.status);
  const std::vector<std::string> stories = explanations(o.err, d);
  ASSERT_EQ(1u, stories.size()) << o.err;
  EXPECT_EQ("explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
            "   1. main program, lines 26-29: starts phil[1], phil[2], phil[3], phil[4] and phil[5]; waits at its "
            "coend (line 29) for the processes it started\n"
            "   2. phil[1], lines 8-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes "
            "fork[1]; switched out before its wait on fork[2] (line 8), although it could go on\n"
            "   3. phil[2], lines 8-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes "
            "fork[2]; switched out before its wait on fork[3] (line 8), although it could go on\n"
            "   4. phil[3], lines 8-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes "
            "fork[3]; switched out before its wait on fork[4] (line 8), although it could go on\n"
            "   5. phil[4], lines 8-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes "
            "fork[4]; switched out before its wait on fork[5] (line 8), although it could go on\n"
            "   6. phil[5], lines 8-18: random(3) gives 0; gives up the processor at line 16 and runs on; takes "
            "fork[5]; waits on fork[1]: fork[1] is 0\n"
            "   7. phil[1], line 8: waits on fork[2]: fork[2] is 0\n"
            "   8. phil[2], line 8: waits on fork[3]: fork[3] is 0\n"
            "   9. phil[3], line 8: waits on fork[4]: fork[4] is 0\n"
            "  10. phil[4], line 8: waits on fork[5]: fork[5] is 0\n"
            "  outcome: deadlock\n"
            "  fewest found: 4 preemptions (not proved minimal)\n"
            "  replay: vlt2int -1 --schedule='v1 rate=3000000 phil[1]:26 =0 phil[2]:26 =0 phil[3]:26 =0 phil[4]:26 "
            "=0 phil[5]:27 =0 phil[1]:* phil[2]:* phil[3]:* phil[4]:*' forkp\n",
            stories[0]);
}

// A halt that every schedule reaches, after a random run of many
// preemptions: the schedule without preemptions is tried first, so that a
// search of three runs proves it needs none, instead of taking the run's
// preemptions out one by one until its runs are spent.
TEST(Explain, AFailureThatNeedsNoPreemptionWithFewRuns) {
  tempdir d;
  const std::string obj = compiled(d, "stuck", R"(program stuck;
var count, zero: integer;

process type adder;
var i: integer;
begin
  for i := 1 to 20 do count := count + 1;
  count := count div zero
end;

var a, b: adder;
begin
  count := 0;
  zero := 0;
  cobegin a; b coend
end.
)");
  const outcome o = run({"-1", "-v", "-s5", "--explain", "--explain-runs=3", obj});
  EXPECT_EQ(3, o.status);
  const std::vector<std::string> stories = explanations(o.err, d);
  ASSERT_EQ(1u, stories.size()) << o.err;
  EXPECT_EQ("explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
            "  1. main program, lines 13-15: starts a and b; waits at its coend (line 15) for the processes it "
            "started\n"
            "  2. a, lines 7-8: halts: division by 0\n"
            "  outcome: abnormal halt in a at line 8: division by 0\n"
            "  fewest: 0 preemptions\n"
            "  replay: vlt2int -1 --schedule='v1 rate=3000000 a:*' stuck\n",
            stories[0]);
}

// A step that did more than a story keeps: what it did before the things
// left out and what after are told apart, never counted as one run of
// repeats across them (which would have it take s twice in a row).
TEST(Explain, AStepThatDidTooMuchToKeep) {
  tempdir d;
  const std::string obj = compiled(d, "many", R"(program many;
var s, never: semaphore;

process a;
var i: integer;
begin
  signal(s);
  for i := 1 to 700 do
  begin
    wait(s);
    signal(s)
  end;
  wait(never)
end;

begin
  initial(s, 0);
  initial(never, 0);
  cobegin a coend
end.
)");
  const outcome o = run({"-1", "--explain", "--explain-runs=10", obj});
  EXPECT_EQ(3, o.status);
  const std::vector<std::string> stories = explanations(o.err, d);
  ASSERT_EQ(1u, stories.size()) << o.err;
  EXPECT_EQ("explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
            "  1. main program, lines 17-19: starts a; waits at its coend (line 19) for the processes it started\n"
            "  2. a, lines 7-13: (signals s (nobody waits on it); takes s) 250 times; and 401 more; (takes s; signals s "
            "(nobody waits on it)) 250 times; waits on never: never is 0\n"
            "  outcome: deadlock\n"
            "  fewest: 0 preemptions\n"
            "  replay: vlt2int -1 --schedule='v1 rate=3000000 a:*' many\n",
            stories[0]);
}

// When the schedule without preemptions does not end normally and the
// normal ends differ, the first of them is told with its own output,
// after the story of each abnormal end.
TEST(Explain, TheNormalEndsWhenTheScheduleWithoutPreemptionsFails) {
  tempdir d;
  const std::string obj = compiled(d, "orders", R"(program orders;
var turn, last: integer;
    s: semaphore;

process first;
begin
  turn := turn + 1;
  if turn = 1 then wait(s);
  last := 1
end;

process second;
var k: integer;
begin
  turn := turn + 2;
  if turn = 2 then k := 1 div 0;
  last := 2
end;

begin
  turn := 0; initial(s, 0);
  cobegin first; second coend;
  writeln('last = ', last:1)
end.
)");
  const outcome o = run({"-x", "--preemptions=2", "--explain", obj});
  EXPECT_EQ(3, o.status);
  const std::vector<std::string> stories = explanations(o.out, d);
  ASSERT_EQ(3u, stories.size()) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("\n    | last = 1\n    explained: ")) << o.out;
  EXPECT_EQ("explained: with the fewest preemptions, a schedule that ends so, step by step:\n"
            "  1. main program, lines 21-22: starts first and second; waits at its coend (line 22) for the processes it "
            "started\n"
            "  2. first, line 7: switched out before it reads turn (line 8), although it could go on\n"
            "  3. second, lines 15-18: ends\n"
            "  4. first, lines 8-10: ends\n"
            "  5. main program, lines 23-24: prints \"last = 1\"; ends the program\n"
            "  outcome: normal end\n"
            "  fewest: 1 preemption\n"
            "  replay: vlt2int -1 --schedule='v1 rate=3000000 first:5 second:* first:*' orders\n",
            stories[2]);
}

// A search that finds no schedule says what it spent.
TEST(Explain, WhatASearchThatFoundNoneSpent) {
  tempdir d;
  const outcome o = run({"-x200", "--explain", "--explain-runs=1", compiled(d, "wakeup", wakeup)});
  EXPECT_EQ(3, o.status);
  EXPECT_NE(std::string::npos, o.out.find("\n    explained: no schedule that ends so was found in 1 run\noutcome 2: "))
      << o.out;
}

// With -r the steps tell the reads and writes of the racing variables,
// every element of an array, with their values.
TEST(Explain, TheRacingVariablesWithTheirValues) {
  tempdir d;
  const std::string obj = compiled(d, "broken", broken());
  const outcome o = run({"-1", "-r", "--schedule=v1 rate=3000000 w[0]:56 w[1]:82 w[0]:*", "--explain", obj});
  EXPECT_EQ(3, o.status);
  const std::vector<std::string> stories = explanations(o.err, d);
  ASSERT_EQ(1u, stories.size()) << o.err;
  EXPECT_NE(std::string::npos,
            stories[0].find("\n  1. main program, lines 23-26: writes flag[0] = false; writes flag[1] = false; writes turn = 0; "
                            "writes inside = 0; starts w[0] and w[1]; waits at its coend (line 26) for the processes it "
                            "started\n"))
      << stories[0];
  EXPECT_NE(std::string::npos,
            stories[0].find("\n  4. w[0], lines 12-15: writes flag[0] = true; reads flag[1] = true; reads turn = 0; "
                            "reads inside = 1; writes inside = 2; reads inside = 2; halts: division by 0\n"
                            "  outcome: abnormal halt in w[0] at line 15: division by 0\n"
                            "  fewest: 2 preemptions\n"
                            "  replay: vlt2int -1 -r --schedule='v1 rate=3000000 w[0]:56 w[1]:82 w[0]:*' broken\n"))
      << stories[0];
}

// Every schedule within two preemptions: the correct buffer and algorithm
// proved clean, their broken versions caught; a search cut short says so;
// the number of threads changes nothing.
TEST(Preemptions, ProveOrFind) {
  tempdir d;
  const struct {
    const char* name;
    std::string source;
    int status;
    std::string summary;
  } cases[] = {
      {"buffer", buffer(), 0,
       "Every schedule ended normally with the same output: no failure in any schedule with at most 2 preemptions "
       "(160 schedules).\n"},
      {"peterson", peterson, 0,
       "Every schedule ended normally with the same output: no failure in any schedule with at most 2 preemptions "
       "(1114 schedules).\n"},
      {"nosignal", nosignal, 3,
       "22 of 127 schedules (17.3%) halted abnormally; every schedule with at most 2 preemptions was run.\n"},
      {"broken", broken(), 3,
       "24 of 1038 schedules (2.3%) halted abnormally; every schedule with at most 2 preemptions was run.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string obj = compiled(d, c.name, c.source);
    const outcome o = run({"-x", "--preemptions=2", obj});
    EXPECT_EQ(c.status, o.status) << o.err;
    ASSERT_GT(o.out.size(), c.summary.size());
    EXPECT_EQ("\n" + c.summary, o.out.substr(o.out.size() - c.summary.size() - 1)) << o.out;
    EXPECT_EQ(o.out, run({"-x", "-j4", "--preemptions=2", obj}).out);
  }
  const std::string obj = compiled(d, "broken", broken());
  const outcome o = run({"-x", "--preemptions=2", obj});
  EXPECT_NE(std::string::npos, o.out.find("outcome 1: 24 runs (2.3%), first run 118: " + d / "broken.vlt" +
                                          ":15:16: abnormal halt in process w[0]: division by 0\n    replay: vlt2int -1 "
                                          "--schedule='v1 rate=3000000 w[0]:56 w[1]:82 w[0]:*' " + obj + "\n"))
      << o.out;
  // The JSON document: schedules in place of seeds, and the explanations.
  const outcome json = run({"-x", "--preemptions=1", "--json", "--explain", compiled(d, "wakeup", wakeup)});
  EXPECT_EQ(3, json.status);
  for (const char* field : {"\"strategy\": \"every schedule with at most 1 preemption\",\n", "\"seed\": null,\n",
                            "\"schedule\": \"v1 rate=3000000 consumer:6 producer:* consumer:*\",\n",
                            "\"explanation\": \"    explained: with the fewest preemptions, a schedule that ends so, step by "
                            "step:\\n      1. main program, lines 27-28: ",
                            "\"explanation\": null,\n"})
    EXPECT_NE(std::string::npos, json.out.find(field)) << field << "\n" << json.out;
  const outcome cut = run({"-x", "--preemptions=2", "--explain-runs=50", compiled(d, "peterson", peterson)});
  EXPECT_EQ(0, cut.status);
  EXPECT_NE(std::string::npos, cut.out.find("Explored 50 schedules of " + d / "peterson" +
                                            " (every schedule with at most 2 preemptions), bound not exhausted: 1 outcome\n"))
      << cut.out;
  EXPECT_NE(std::string::npos,
            cut.out.find("\nEvery schedule run ended normally with the same output; bound not exhausted after 50 schedules.\n"))
      << cut.out;
}

// A loaded program, for recording the schedules of seeded runs.
struct loaded {
  std::unique_ptr<vlt::program_tables> t = std::make_unique<vlt::program_tables>();
  std::unique_ptr<vlt::objorder[]> code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
  explicit loaded(const std::string& obj) {
    EXPECT_EQ(vlt::loaded, vlt::readobject(obj + ".obj", *t, code.get(), nullptr, nullptr));
  }
};

// A stop (or the seconds) cuts a systematic exploration short, and its
// table says so; the runs running out does not.
TEST(Preemptions, CutShortAndSaidSo) {
  tempdir d;
  loaded p(compiled(d, "peterson", peterson));
  vlt::sourcemap none;
  vlt::schedule_runner r(*p.t, p.code.get(), "", vlt::run_settings{}, none);
  std::atomic<bool> stop{false};
  vlt::search_limits limits;
  limits.stop = &stop;
  bool cut = false;
  uint64_t seen = 0;
  EXPECT_FALSE(vlt::every_schedule(r, 2, limits, [&](uint64_t i, const vlt::prefix_plan&) { seen++, stop = i == 4; }, &cut));
  EXPECT_TRUE(cut);
  EXPECT_EQ(5u, seen);
  limits.stop = nullptr;
  limits.runs = 5;
  EXPECT_FALSE(vlt::every_schedule(r, 2, limits, [](uint64_t, const vlt::prefix_plan&) {}, &cut));
  EXPECT_FALSE(cut);

  vlt::exploration e;
  e.bound = 2;
  e.runs = 5;
  e.classes.resize(1);
  e.stopped = true;
  EXPECT_EQ("Every schedule run ended normally with the same output; bound not exhausted after 5 schedules (stopped "
            "short at its seconds or when asked to).",
            vlt::explore_summary(e));
  e.stopped = false;
  EXPECT_EQ("Every schedule run ended normally with the same output; bound not exhausted after 5 schedules.",
            vlt::explore_summary(e));
}

// A seeded run in virtual time and the run its recorded schedule makes
// are the same, byte for byte, on standard output and in the post-mortem
// report, and their diagnostics differ only in the replay line.
TEST(Schedule, ReplaysTheRunByteForByte) {
  tempdir d;
  for (const auto& [name, source] : {std::pair<std::string, std::string>{"forks", ""}, {"race", ""},
                                     {"wakeup", wakeup}, {"nosignal", nosignal}}) {
    SCOPED_TRACE(name);
    const std::string obj = compiled(d, name, source);
    loaded p(obj);
    vlt::program_facts facts(*p.t);
    vlt::run_settings set;
    set.virtual_time = true;
    vlt::trial tr(*p.t, p.code.get(), "", set);
    for (uint64_t i = 0; i < 6; i++) {
      const uint64_t seed = vlt::run_seed(vlt::first_seed, i);
      vlt::rule_follower rules(facts, set.virtual_rate);
      tr.run(seed, nullptr, &rules);
      const std::string text = vlt::schedule_text(rules.recorded());
      fs::remove(obj + ".pmd");
      const outcome seeded = run({"-1", "-v", "-s" + std::to_string(seed), obj});
      const std::string pmd = slurp(obj + ".pmd");
      fs::remove(obj + ".pmd");
      const outcome replayed = run({"-1", "--schedule=" + text, obj});
      EXPECT_EQ(seeded.status, replayed.status) << text;
      EXPECT_EQ(seeded.out, replayed.out) << text;
      EXPECT_EQ(pmd, slurp(obj + ".pmd")) << text;
      const std::regex replay_line("\nreplay: [^\n]*\n");
      EXPECT_EQ(std::regex_replace(seeded.err, replay_line, "\n"), std::regex_replace(replayed.err, replay_line, "\n"));
      if (seeded.status == 3) {
        EXPECT_NE(std::string::npos, replayed.err.find("\nreplay: vlt2int -1 --schedule='" + text + "' "));
      }
    }
  }
}

// A schedule that does not fit is found in a silent run first: the banner
// alone on standard output, one line on standard error, and exit 5.
TEST(Schedule, WhereItStopsFitting) {
  tempdir d;
  const std::string forks = compiled(d, "forks"), gate = compiled(d, "wakeup", wakeup);
  const std::string phil = "phil[1]:18 =0 phil[2]:18 =0 phil[3]:18 =0 phil[4]:18 =0 phil[5]:19 =0 ";
  const struct {
    std::string obj;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {forks, {"--schedule=v1 rate=3000000 phil[9]:4"}, "item 1, \"phil[9]:4\": no process is named phil[9]"},
      {forks, {"--schedule=v1 rate=3000000 main:4"},
       "item 1, \"main:4\": the main program runs whenever it can, and no stretch runs it"},
      {forks, {"--schedule=v1 rate=3000000 phil[1]:40"},
       "item 1, \"phil[1]:40\": phil[1] waits at line 16 after 7 of its 40 instructions"},
      {forks, {"--schedule=v1 rate=3000000 " + phil + "phil[1]:* phil[2]:* phil[3]:* phil[4]:* phil[4]:*"},
       "item 15, \"phil[4]:*\": the run ends before it"},
      {forks, {"--schedule=v1 rate=3000000 " + phil + "phil[1]:* phil[1]:3"},
       "item 12, \"phil[1]:3\": phil[1] is not ready: it waits at line 18"},
      {forks, {"--schedule=v1 rate=3000000 phil[1]:* =3"}, "item 2, \"=3\": random(3) at line 16 cannot return 3"},
      {forks, {"--schedule=v1 rate=3000000 phil[1]:* >phil[2]"}, "item 2, \">phil[2]\": a random value comes here, not a release"},
      {forks, {"--schedule=v1 rate=3000000 phil[1]:3 =1"}, "item 2, \"=1\": a decision of who runs comes here, not a random value"},
      {forks, {"--schedule=v1 rate=3000000 =1"}, "item 1, \"=1\": a decision of who runs comes here, not a random value"},
      {gate, {"--schedule=v1 rate=3000000 consumer:6 producer:1 =2"},
       "item 3, \"=2\": a decision of who runs comes here, not a random value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.obj);
    const outcome o = run(args);
    EXPECT_EQ(5, o.status) << c.err;
    EXPECT_EQ("- Interpreter Version rx-" + vlt::version_text() + "\nCompiler version: " + vlt::version_text() + "\n",
              o.out);
    EXPECT_EQ("vlt2int: error: --schedule stops fitting " + c.obj + " at " + c.err + "\n", o.err);
  }
  // Another version, another rate.
  const outcome v2 = run({"-1", "--schedule=v2 rate=3000000 a:1", forks});
  EXPECT_EQ(5, v2.status);
  EXPECT_EQ("vlt2int: error: --schedule: the schedule is of version 2, and this vlt2int reads version 1\n", v2.err);
  const outcome rate = run({"-1", "-v500", "--schedule=v1 rate=3000000 phil[1]:*", forks});
  EXPECT_EQ(5, rate.status);
  EXPECT_EQ("vlt2int: error: --schedule: its rate=3000000 is not this run's rate of virtual time, 500 (-v3000000 "
            "runs at its rate)\n",
            rate.err);
  EXPECT_FALSE(fs::exists(d / "forks.pmd"));
}

// The options that do not go together, and bad values: one line, exit 5, nothing run.
TEST(Schedule, BadOptions) {
  tempdir d;
  const std::string prog = compiled(d, "forks");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--schedule=v1 rate=5 a:x", prog}, "--schedule: item 1, \"a:x\": the count of a stretch is a whole number from 1, or *"},
      {{"--schedule=v1 rate=5 a:1", prog}, "--schedule: a schedule makes one run: give -1 with it"},
      {{"-x10", "--schedule=v1 rate=5 a:1", prog},
       "--schedule: a schedule makes one run, and -x explores many: give -1 with it, without -x"},
      {{"-x10", "--preemptions=2", prog}, "-x10: with --preemptions, -x takes no count: --explain-runs bounds the search"},
      {{"-1", "--preemptions=2", prog},
       "--preemptions=2: --preemptions bounds a systematic exploration: give -x with it, without a count"},
      {{"-x", "--preemptions=101", prog}, "--preemptions=101: the bound of preemptions is a whole number from 0 to 100"},
      {{"--explain", prog}, "--explain: --explain explains one run (-1) or the outcomes of an exploration (-x)"},
      {{"-1", "--explain-runs=5", prog},
       "--explain-runs=5: this bounds a search of schedules: give --explain or -x --preemptions=<k> with it"},
      {{"-1", "--explain", "--explain-runs=0", prog},
       "--explain-runs=0: the number of runs is not a whole number from 1 to 1000000000"},
      {{"-1", "--explain", "--explain-seconds=x", prog},
       "--explain-seconds=x: the seconds are a whole number from 1 to 1000000"},
      {{"-x", "--preemptions=2", "-t", prog},
       "-t: explored runs are not traced; trace one of them by its replay command"},
  };
  for (const auto& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(5, o.status) << c.line;
    EXPECT_EQ("", o.out) << c.line;
    EXPECT_EQ("vlt2int: error: " + c.line + "\n", o.err);
  }
}

}  // namespace
