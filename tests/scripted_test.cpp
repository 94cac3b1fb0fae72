// Schedules of runs: recorded from runs by the machine's rules, replayed exactly, and where they stop fitting.
#include <gtest/gtest.h>

#include "analysis/explore.h"
#include "analysis/priorities.h"
#include "analysis/scripted.h"
#include "common/objfile.h"
#include "tests/test_support.h"

namespace {

using veltra_test::tempdir;

// A loaded program.
struct loaded {
  // The trials below are built on these tables and this code, so an object of this type has to be
  // declared before them and outlive them.
  std::unique_ptr<vlt::program_tables> t = std::make_unique<vlt::program_tables>();
  std::unique_ptr<vlt::objorder[]> code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
  // Compiles the source inside the temporary directory and reads the object file back; the helper
  // returns the path without its extension. The status is written vlt::loaded because the plain
  // name means this struct here. A constructor cannot use the ASSERT macros, which return from the
  // function, so a failed load is recorded and the test carries on.
  loaded(const tempdir& d, const std::string& name, const std::string& source) {
    const std::string obj = veltra_test::compiled_object(d, name, source);
    EXPECT_EQ(vlt::loaded, vlt::readobject(obj + ".obj", *t, code.get(), nullptr, nullptr));
  }
};

// Programs that make every kind of decision: who runs, which waiter a
// signal releases, which guard queue gets the resource, which select
// alternative is taken (with a partner, and between timeouts), and what
// random returns; with sleeps, a monitor and an entry.
const char* const programs[][2] = {
    {"race", R"(program race;
var count: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 30 do count := count + 1
end;
var a, b: adder;
begin
  count := 0;
  cobegin a; b coend;
  writeln('count = ', count:1)
end.
)"},
    {"forks", R"(program forks;
const n = 4;
var fork: array [1..n] of semaphore;
    meals, i: integer;
process type philosopher(id: integer);
var m: integer;
begin
  for m := 1 to 2 do
  begin
    sleep(random(3));
    wait(fork[id]);
    wait(fork[id mod n + 1]);
    meals := meals + 1;
    signal(fork[id mod n + 1]);
    signal(fork[id])
  end
end;
var phil: array [1..n] of philosopher;
begin
  for i := 1 to n do initial(fork[i], 1);
  meals := 0;
  cobegin
    for i := 1 to n do phil[i](i)
  coend;
  writeln(meals:1, ' meals eaten')
end.
)"},
    {"gate", R"(program gate;
var gate: semaphore;
    order: integer;
process type waiter(id: integer);
begin
  wait(gate);
  order := order * 10 + id
end;
process opener;
var k: integer;
begin
  for k := 1 to 3 do signal(gate)
end;
var w: array [1..3] of waiter;
begin
  initial(gate, 0);
  order := 0;
  cobegin w[1](1); w[2](2); w[3](3); opener coend;
  writeln(order:1)
end.
)"},
    {"pool", R"(program pool;
resource counter;
  export take, give;
  var free: integer;
  guarded procedure take when free > 0;
  begin free := free - 1 end;
  guarded procedure give when free < 2;
  begin free := free + 1 end;
begin
  free := 1
end;
process type user(id: integer);
var k: integer;
begin
  for k := 1 to 3 do
  begin
    counter.take;
    writeln('user ', id:1, ' has it');
    counter.give
  end
end;
var u: array [1..3] of user;
begin
  cobegin u[1](1); u[2](2); u[3](3) coend
end.
)"},
    {"pipes", R"(program pipes;
var a, b: channel of integer;
    t: integer;
process left;
var k: integer;
begin
  for k := 1 to 3 do a ! k
end;
process right;
var k: integer;
begin
  for k := 1 to 3 do b ! 10 * k
end;
process merger;
var k, v: integer;
begin
  for k := 1 to 7 do
    select
      a ? v; writeln('a ', v:1)
    or
      b ? v; writeln('b ', v:1)
    or
      timeout 2; writeln('quiet')
    or
      timeout 2; writeln('still quiet')
    end
end;
begin
  cobegin left; right; merger coend
end.
)"},
    {"buffer", R"(program buffer;
monitor box;
  export put, get;
  var item: integer; full: boolean; nonempty, nonfull: condition;
  procedure put(x: integer);
  begin
    if full then delay(nonfull);
    item := x; full := true;
    resume(nonempty)
  end;
  procedure get(var x: integer);
  begin
    if not full then delay(nonempty);
    x := item; full := false;
    resume(nonfull)
  end;
begin
  full := false
end;
process producer;
var k: integer;
begin
  for k := 1 to 4 do box.put(k * random(5))
end;
process consumer;
var k, v: integer;
begin
  for k := 1 to 4 do
  begin
    box.get(v);
    writeln(v:1)
  end
end;
begin
  cobegin producer; consumer coend
end.
)"},
};

// Runs by the machine's rules (fair, unfair, and the priority strategy)
// repeat exactly when they are recorded, and their schedules, written and
// read back, replay them byte for byte: the output, and the state they
// end in.
TEST(Schedules, RecordedRunsReplayExactly) {
  tempdir d;
  vlt::run_settings fair, unfair, priorities;
  unfair.fair = false;
  // A depth other than 0 is what makes the loop below hand a priority strategy to the rule
  // follower.
  priorities.priority_depth = 3;
  priorities.priority_steps = 40;
  for (const auto& [name, source] : programs) {
    for (vlt::run_settings set : {fair, unfair, priorities}) {
      loaded p(d, name, source);
      vlt::program_facts facts(*p.t);
      // Sleeps and timeouts must depend on the instructions executed and not on the time of day,
      // or two runs of one seed could differ. The loop variable is a copy, so this leaves the
      // three settings above as they were.
      set.virtual_time = true;
      // All three trials share the program and settings and are reused for all 60 seeds. The first
      // runs without a follower, the second is recorded, and the third follows the schedule taken
      // from the second.
      vlt::trial plain(*p.t, p.code.get(), "", set), recorded(*p.t, p.code.get(), "", set),
          replayed(*p.t, p.code.get(), "", set);
      vlt::sourcemap none;
      for (uint64_t i = 0; i < 60; i++) {
        const uint64_t seed = vlt::run_seed(vlt::first_seed, i);
        plain.run(seed);
        // The follower gets a pointer to this strategy, so it is declared first and outlives the
        // follower. Both are made anew for each seed, so nothing recorded in one run reaches the
        // next.
        vlt::priority_strategy prio;
        vlt::rule_follower rules(facts, set.virtual_rate, set.priority_depth != 0 ? &prio : nullptr);
        recorded.run(seed, nullptr, &rules);
        // Recording must not change the run. The statement count is compared as well because two
        // runs can print the same output and halt alike after taking different paths.
        ASSERT_EQ(plain.output(), recorded.output()) << name << " seed " << seed;
        ASSERT_EQ(plain.state().status, recorded.state().status) << name << " seed " << seed;
        ASSERT_EQ(plain.state().stmtcount, recorded.state().stmtcount) << name << " seed " << seed;

        // The replay gets its schedule only through the text, so a decision lost in writing or
        // parsing shows up as a different run.
        const std::string text = vlt::schedule_text(rules.recorded());
        vlt::script s;
        std::string problem;
        ASSERT_TRUE(vlt::parse_schedule(text, s, &problem)) << problem;
        vlt::scripted script(facts, s, none);
        // The exclusive or with a nonzero constant gives a seed that differs from the recorded one
        // every time. A decision still drawn from the generator, and not taken from the script, is
        // then likely to make the replay diverge.
        replayed.run(seed ^ 0x5555, nullptr, &script);
        // This check does not stop the test, so the comparisons after it still show how a replay
        // that did not fit differs from the plain run.
        EXPECT_EQ("", script.misfit(replayed.state())) << name << ": " << text;
        ASSERT_EQ(plain.output(), replayed.output()) << name << ": " << text;
        ASSERT_EQ(plain.state().status, replayed.state().status) << name << ": " << text;
        ASSERT_EQ(plain.state().stmtcount, replayed.state().stmtcount) << name << ": " << text;
        EXPECT_EQ(rules.preemptions(), script.preemptions()) << name << ": " << text;
        // The script records while it is being followed, and what it records must be the very text
        // it was given: replaying a schedule yields that schedule again, with the stretches
        // divided in the same way.
        EXPECT_EQ(text, vlt::schedule_text(script.recorded())) << name;
      }
    }
  }
}

}  // namespace
