// Seeded runs and their replay: -s, the replay line after a halt, and runs that repeat byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "analysis/replay.h"
#include "tests/test_support.h"

namespace {

using veltra_test::outcome;
using veltra_test::tempdir;
const auto compile = veltra_test::compiled_object;

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

// Two adders without a lock: the total tells the schedule. A total that is
// a multiple of 3 ends the run with a division by zero.
const char* const racy = R"(program racy;
var count, z: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 40 do count := count + 1
end;
var a, b: adder;
begin
  count := 0;
  cobegin a; b coend;
  writeln('count = ', count:1);
  z := count mod 3;
  writeln(100 div z)
end.
)";

// Processes that sleep, time out in a select, and read the clock.
const char* const timed = R"(program timed;
var ch: channel of integer;
    t: integer;
process sleeper;
begin
  sleep(40);
  ch ! 7
end;
process waiter;
var v, k: integer;
begin
  for k := 1 to 3 do
    select
      ch ? v;
      writeln('got ', v:1, ' at ', clock:1);
    or
      timeout 15;
      writeln('timeout at ', clock:1)
    end
end;
begin
  t := clock;
  cobegin sleeper; waiter coend;
  while clock < t + 100 do ;
  writeln('polled until ', clock:1);
  writeln(10 div (clock - clock))
end.
)";

// The replay commands that standard error shows, one per halted run.
std::vector<std::string> replay_commands(const std::string& err) {
  std::vector<std::string> cmds;
  std::regex line("replay: (vlt2int [^\n]*)");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
    cmds.push_back((*it)[1]);
  return cmds;
}

// The arguments of a replay command (words separated by blanks, no quoting
// needed for the names used here), without "vlt2int".
std::vector<std::string> words_of(const std::string& cmd) {
  std::vector<std::string> w;
  std::istringstream in(cmd);
  for (std::string s; in >> s;) w.push_back(s);
  w.erase(w.begin());
  return w;
}

// The part of a driver's output that one run printed: from its start lines to its halt message.
std::vector<std::string> runs_of(const std::string& out) {
  std::vector<std::string> runs;
  const std::string start = "\nProgram ";
  for (size_t at = out.find(start); at != std::string::npos;) {
    size_t next = out.find(start, at + 1);
    std::string r = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    size_t prompt = r.find("\n(r)erun");
    runs.push_back(r.substr(0, prompt));
    at = next;
  }
  return runs;
}

}  // namespace

// Every rerun that halts names the command that replays it alone, from the
// generator's state at its start. (The first run of a command line without
// -s or -v is replayed by that command line with -1, and is not named.)
TEST(Replay, EveryHaltedRunReplaysAlone) {
  tempdir d;
  std::string prog = compile(d, "racy", racy);
  // Reruns until one ends normally, at most 20 runs.
  outcome o = run({prog}, std::string(20, 'r'));
  std::vector<std::string> runs = runs_of(o.out);
  std::vector<std::string> cmds = replay_commands(o.err);
  ASSERT_GE(runs.size(), 3u) << o.out;
  int halted = 0;
  std::set<std::string> outputs;
  for (size_t i = 0, c = 0; i < runs.size(); i++) {
    outputs.insert(runs[i]);
    if (i == 0 || runs[i].find("Reason:") == std::string::npos) continue;
    halted++;
    ASSERT_LT(c, cmds.size()) << o.err;
    std::vector<std::string> args = words_of(cmds[c++]);
    EXPECT_EQ("-1", args[0]);
    EXPECT_EQ(prog, args.back());
    outcome replayed = run(args);
    ASSERT_EQ(1u, runs_of(replayed.out).size());
    EXPECT_EQ(runs[i], runs_of(replayed.out)[0]) << "run " << i + 1 << ": " << cmds[c - 1];
    EXPECT_EQ(3, replayed.status);
  }
  EXPECT_EQ(size_t(halted), cmds.size());
  EXPECT_GE(halted, 2);
  EXPECT_GE(outputs.size(), 3u);  // the reruns took other schedules
}

// -s sets the generator's state: the same seed gives the same run, the
// fixed start-up seed is the run without -s, other seeds interleave otherwise.
TEST(Replay, SeedsChooseTheSchedule) {
  tempdir d;
  std::string prog = compile(d, "racy", racy);
  std::string plain = run({"-1", prog}).out;
  EXPECT_EQ(plain, run({"-1", "-s" + std::to_string(vlt::first_seed), prog}).out);
  std::set<std::string> seen;
  for (int s = 1; s <= 8; s++) {
    std::string a = run({"-1", "-s" + std::to_string(s), prog}).out;
    EXPECT_EQ(a, run({"-S" + std::to_string(s), "-1", prog}).out);
    seen.insert(a);
  }
  EXPECT_GE(seen.size(), 3u);
}

// In real time a run that used the clock repeats only as far as its timing
// does, and the replay line says so; in virtual time it repeats exactly,
// sleeps, timeouts and clock readings included, and passes in no time.
TEST(Replay, VirtualTimeReplaysRunsThatUseTheClock) {
  tempdir d;
  std::string prog = compile(d, "timed", timed);
  outcome real = run({"-1", "-s5", prog});
  EXPECT_EQ(3, real.status);
  std::vector<std::string> cmds = replay_commands(real.err);
  ASSERT_EQ(1u, cmds.size()) << real.err;
  EXPECT_NE(std::string::npos, real.err.find("(not exactly: this run used the clock in real time"));

  // At the default rate polling the clock for 100 ticks reaches the
  // statement limit, as in real time; at 5000 instructions a tick it
  // reaches the division by 0, and the replay keeps that rate.
  for (const char* fairness : {"", "-u"}) {
    for (const char* rate : {"-v", "-v5000"}) {
      SCOPED_TRACE(std::string(fairness) + " " + rate);
      std::vector<std::string> args{"-1", rate, "-s99", prog};
      if (*fairness) args.insert(args.begin(), fairness);
      outcome v = run(args);
      EXPECT_EQ(3, v.status);
      cmds = replay_commands(v.err);
      ASSERT_EQ(1u, cmds.size()) << v.err;
      EXPECT_EQ("replay: " + cmds[0] + "\n", v.err.substr(v.err.find("replay: ")));
      EXPECT_EQ(std::string("vlt2int -1 ") + (*fairness ? "-u " : "") + rate + " -s99 " + prog, cmds[0]);
      outcome again = run(words_of(cmds[0]));
      EXPECT_EQ(v.out, again.out);
      EXPECT_NE(std::string::npos, v.out.find("got 7 at 40\n")) << v.out;
      EXPECT_NE(std::string::npos, v.out.find("timeout at 15\n")) << v.out;
      bool polled = v.out.find("polled until 100\n") != std::string::npos;
      EXPECT_EQ(std::string(rate) == "-v5000", polled) << v.out;
      EXPECT_NE(std::string::npos, v.out.find(polled ? "division by 0" : "statement limit of 2000000")) << v.out;
    }
  }
}

// A run that asked for input replays with the same input: the line ends
// with "< FILE", and names the file when the console knows it, or the file
// that keeps it; random's own stream is named when it was given.
TEST(Replay, InputInTheCommand) {
  vlt::replay_facts f;
  f.objarg = "my prog";
  f.seed = 5;
  EXPECT_EQ("vlt2int -1 -s5 'my prog'", vlt::replay_command(f));
  f.read_input = true;
  EXPECT_EQ("replay: vlt2int -1 -s5 'my prog' < FILE  (FILE: the input this run read)\n", vlt::replay_line(f, false));
  f.input_name = "in.txt";
  f.set.fair = false;
  f.set.virtual_time = true;
  EXPECT_EQ("replay: vlt2int -1 -u -v -s5 'my prog' < in.txt\n", vlt::replay_line(f, true));
  f.set.virtual_rate = 12345;
  EXPECT_EQ("replay: vlt2int -1 -u -v12345 -s5 'my prog' < in.txt\n", vlt::replay_line(f, true));
  f.set.own_random = true;
  f.set.random_seed = 18446744073709551615ull;
  f.input_name = "my prog.pmd.in";
  f.input_kept = true;
  EXPECT_EQ("replay: vlt2int -1 -u -v12345 -s5 --random-seed=18446744073709551615 'my prog' < 'my prog.pmd.in'  "
            "(my prog.pmd.in: the input this run read)\n",
            vlt::replay_line(f, true));
  // Control characters in the names: the line stays one line, and the
  // shell reads each name back as it was.
  f.objarg = "a\nb'\x1b";
  f.input_name = "a\nb.pmd.in";
  EXPECT_EQ("replay: vlt2int -1 -u -v12345 -s5 --random-seed=18446744073709551615 'a'$'\\012''b'\\'''$'\\033''' < "
            "'a'$'\\012''b.pmd.in'  (a^Jb.pmd.in: the input this run read)\n",
            vlt::replay_line(f, true));
}

// A bad value of -s is one line on standard error naming the option, exit
// status 5, and nothing run.
TEST(Replay, BadSeeds) {
  tempdir d;
  std::string prog = compile(d, "racy", racy);
  for (const char* bad : {"-sabc", "-s", "-s-1", "-s+5", "-s18446744073709551616", "-s12x", "-s 3"}) {
    outcome o = run({"-1", bad, prog});
    EXPECT_EQ(5, o.status) << bad;
    EXPECT_EQ("", o.out) << bad;
    EXPECT_EQ("vlt2int: error: " + std::string(bad) +
                  ": the seed is not a whole number from 0 to 18446744073709551615\n",
              o.err);
  }
  EXPECT_NE(5, run({"-1", "-s18446744073709551615", prog}).status);
  // Without -s the first run is named by the fixed seed; a run that read
  // the clock in real time is said to repeat only as far as its timing does.
  outcome plain = run({"-1", compile(d, "timed", timed)});
  EXPECT_EQ(3, plain.status);
  EXPECT_NE(std::string::npos, plain.err.find("replay: vlt2int -1 -s" + std::to_string(vlt::first_seed) + " "));
  EXPECT_NE(std::string::npos, plain.err.find("(not exactly: this run used the clock in real time;"));
}
