// The timeline: the stretches, marks, hand-offs, holds and clock gaps recorded from runs with known
// schedules; merging long runs for the page; the page's files and the options that ask for them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "analysis/timeline.h"
#include "analysis/timeline_page.h"
#include "common/opcodes.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/options.h"
#include "tests/test_support.h"

using namespace vlt;

namespace {

using veltra_test::slurp;
using veltra_test::tempdir;

// The timeline of one run of the compiled program s: unfair mode, or fair
// mode from seed; in virtual time when asked.
timeline record(compiler_state& s, bool fair = false, uint64_t seed = 1, bool virtual_time = false) {
  EXPECT_TRUE(s.success) << s.errors;
  auto code = std::make_unique<objorder[]>(cmax + 1);
  for (int i = 0; i < s.t.ncode; i++) EXPECT_TRUE(translate(s.code[i], code[i]));
  string_console con;
  timeline_recorder rec;
  auto m = std::make_unique<machine>();
  m->prog = &s.t;
  m->code = code.get();
  m->con = &con;
  m->set.fair = fair;
  m->set.virtual_time = virtual_time;
  m->rng = seed;
  m->obs = &rec;
  interpret(*m);
  return rec.recorded();
}

timeline record(const std::string& source, bool fair = false, uint64_t seed = 1, bool virtual_time = false) {
  return record(*compile_text(source), fair, seed, virtual_time);
}

std::string object_of(const timeline& tl, int32_t k) {
  return k >= 0 && size_t(k) < tl.objects.size() ? " " + tl.objects[size_t(k)] : "";
}

// The timeline as lines: each lane's stretches in order, then the marks,
// the hand-offs, the holds and the gaps, each with its places.
std::string text_of(const timeline& tl) {
  std::string s;
  const page_timeline pt = prepare_page(tl);
  for (size_t l = 0; l < pt.lanes.size(); l++) {
    s += tl.lanes[l] + ":";
    for (const bar& b : pt.lanes[l]) {
      s += ' ';
      s += activity_name(b.s.what);
      s += object_of(tl, b.s.object) + " " + std::to_string(b.s.from) + "-" + std::to_string(b.s.to) + ",";
    }
    s.back() = '\n';
  }
  for (const mark& k : tl.marks)
    s += mark_name(k.what) + object_of(tl, k.object) + " " + tl.lanes[k.lane] + " " + std::to_string(k.t) + "\n";
  for (const handoff& a : tl.arrows)
    s += tl.lanes[a.from] + " -> " + tl.lanes[a.to] + object_of(tl, a.object) + " " + std::to_string(a.t) + "\n";
  for (const hold& h : tl.holds)
    s += tl.lanes[h.lane] + (h.monitor ? " in" : " took") + object_of(tl, h.object) + " " + std::to_string(h.from) +
         "-" + std::to_string(h.to) + "\n";
  for (const clock_gap& g : tl.gaps)
    s += "gap " + std::to_string(g.t) + ": clock " + std::to_string(g.from) + " -> " + std::to_string(g.to) + "\n";
  return s + "end " + std::to_string(tl.end) + (tl.reason.empty() ? "" : " " + tl.reason) + "\n";
}

// Small programs run once in unfair mode and virtual time, and what each
// of their processes did, when, and who let whom go on.
const struct {
  const char* what;
  const char* source;
  const char* expected;
} recorded_runs[] = {
    {"a waits on s until b signals it, b on t until a signals it; the last to end lets the main program go on",
     "program pingpong;\n"
     "var s, t: semaphore;\n"
     "process a; begin wait(s); signal(t) end;\n"
     "process b; begin signal(s); wait(t) end;\n"
     "begin cobegin a; b coend end.\n",
     "main program: running 0-10, coend 10-20, running 20-21\n"
     "a: ready 5-10, running 10-12, semaphore s 12-14, ready 14-16, running 16-19\n"
     "b: ready 9-12, running 12-16, semaphore t 16-18, ready 18-19, running 19-20\n"
     "start a 5\nstart b 9\nsignal s b 14\nsignal t a 18\nend a 19\nend b 20\n"
     "b -> a s 14\na -> b t 18\nb -> main program 20\n"
     "a took s 14-19\nb took t 18-20\n"
     "end 21\n"},
    {"every process sleeps: each idle clock jump is a gap, and the clock goes to the earliest wake time",
     "program sleepers;\n"
     "process a; begin sleep(3); sleep(2) end;\n"
     "process b; begin sleep(4) end;\n"
     "begin cobegin a; b coend end.\n",
     "main program: running 0-10, coend 10-18, running 18-19\n"
     "a: ready 5-10, running 10-12, sleep until clock 3 12-14, running 14-16, sleep until clock 5 16-17, running 17-18\n"
     "b: ready 9-12, running 12-14, sleep until clock 4 14-16, running 16-17\n"
     "start a 5\nstart b 9\nend b 17\nend a 18\n"
     "a -> main program 18\n"
     "gap 14: clock 0 -> 3\ngap 16: clock 3 -> 4\ngap 17: clock 4 -> 5\n"
     "end 19\n"},
    {"a receives first and waits; the message is a mark on both lanes, and b's send releases a",
     "program relay;\n"
     "var ch: channel of integer;\n"
     "process a; var x: integer; begin ch ? x end;\n"
     "process b; begin ch ! 1 end;\n"
     "begin cobegin a; b coend end.\n",
     "main program: running 0-10, coend 10-18, running 18-19\n"
     "a: ready 5-10, running 10-13, receive ch 13-16, ready 16-17, running 17-18\n"
     "b: ready 9-13, running 13-17\n"
     "start a 5\nstart b 9\nsend ch b 16\nreceive ch a 16\nend b 17\nend a 18\n"
     "b -> a ch 16\na -> main program 18\n"
     "end 19\n"},
    {"a delays inside the monitor; b's resume hands the monitor to a and waits for it; a's exit hands it back",
     "program buffers;\n"
     "monitor buffer;\n"
     "  export get, put;\n"
     "  var notempty: condition; full: boolean;\n"
     "  procedure get; begin if not full then delay(notempty); full := false end;\n"
     "  procedure put; begin full := true; resume(notempty) end;\n"
     "end;\n"
     "process a; begin buffer.get end;\n"
     "process b; begin buffer.put end;\n"
     "begin cobegin a; b coend end.\n",
     "main program: running 0-10, coend 10-37, running 37-38\n"
     "a: ready 5-10, running 10-19, condition buffer.notempty 19-28, running 28-34\n"
     "b: ready 9-19, running 19-28, resume buffer 28-33, ready 33-34, running 34-37\n"
     "start a 5\nstart b 9\nend a 34\nend b 37\n"
     "b -> a buffer.notempty 28\na -> b buffer 33\nb -> main program 37\n"
     "a in buffer 12-19\nb in buffer 21-28\na in buffer 28-33\nb in buffer 33-36\n"
     "end 38\n"},
    {"a ends without signalling what it took: b waits on t at the very end, a deadlock marked on its lane",
     "program crossed;\n"
     "var s, t: semaphore;\n"
     "process a; begin wait(s); wait(t) end;\n"
     "process b; begin wait(t); wait(s) end;\n"
     "begin initial(s, 1); initial(t, 1); cobegin a; b coend end.\n",
     "main program: running 0-18, coend 18-25\n"
     "a: ready 13-18, running 18-23\n"
     "b: ready 17-23, running 23-25\n"
     "start a 13\nstart b 17\nend a 23\ndeadlock t b 25\n"
     "a took s 20-23\na took t 22-23\n"
     "end 25 deadlock\n"},
    {"b waits to enter the resource that a is inside, waiting on s; a's exit lets it in",
     "program vault;\n"
     "var s: semaphore;\n"
     "resource box;\n"
     "  export put;\n"
     "  procedure put; begin wait(s) end;\n"
     "end;\n"
     "process a; begin box.put end;\n"
     "process b; begin box.put end;\n"
     "process c; begin signal(s); signal(s) end;\n"
     "begin cobegin a; b; c coend end.\n",
     "main program: running 0-14, coend 14-41, running 41-42\n"
     "a: ready 5-14, running 14-20, semaphore s 20-24, ready 24-26, running 26-31\n"
     "b: ready 9-20, running 20-22, resource entry box 22-29, ready 29-31, running 31-40\n"
     "c: ready 13-22, running 22-26, ready 26-40, running 40-41\n"
     "start a 5\nstart b 9\nstart c 13\nsignal s c 24\nsignal s c 26\nend a 31\nend b 40\nend c 41\n"
     "c -> a s 24\na -> b box 29\nc -> main program 41\n"
     "a in box 16-29\na took s 24-31\nb in box 29-38\nb took s 35-40\n"
     "end 42\n"},
    {"a halt is marked on the lane of the process that halted",
     "program zero;\n"
     "var n: integer;\n"
     "process a; begin n := 0; n := 1 div n end;\n"
     "begin cobegin a coend end.\n",
     "main program: running 0-6, coend 6-13\n"
     "a: ready 5-6, running 6-13\n"
     "start a 5\nhalt a 13\n"
     "end 13 division by 0\n"},
};

TEST(Timeline, RecordsWhatEachProcessDid) {
  for (const auto& c : recorded_runs) EXPECT_EQ(c.expected, text_of(record(c.source, false, 1, true))) << c.what;
}

// A process's start stands at the statement of the main program that
// started it, its end at the end of its body, past its own procedures.
TEST(Timeline, MarksStandAtTheirLines) {
  auto s = compile_text(
      "program marks;\n"
      "process type worker(k: integer);\n"
      "var i: integer;\n"
      "procedure idle; begin i := k end;\n"
      "begin\n"
      "  idle\n"
      "end;\n"
      "var w: array [1..2] of worker; i: integer;\n"
      "begin\n"
      "  cobegin\n"
      "    for i := 1 to 2 do w[i](i)\n"
      "  coend\n"
      "end.\n");
  const timeline tl = record(*s);
  std::string lines;
  for (const mark& k : tl.marks)
    lines += std::string(mark_name(k.what)) + " " + tl.lanes[k.lane] + " " +
             std::to_string(k.at >= 0 ? s->place[k.at].line : 0) + "\n";
  EXPECT_EQ("start w[1] 11\nstart w[2] 11\nend w[1] 7\nend w[2] 7\n", lines);
}

}  // namespace

// ---- merging a long run for the page ----

// A lane that alternates running and ready in stretches of 3 instructions,
// with a long wait in the middle, and a signal mark in each stretch.
timeline alternating(int stretches) {
  timeline tl;
  tl.lanes = {"main program"};
  tl.objects = {"s"};
  int32_t t = 0;
  for (int k = 0; k < stretches; k++, t += 3) {
    if (k == stretches / 2) {
      tl.spans.push_back(span{t, t + 1000, 0, waiting_on(wait_kind::semaphore), -1, 0});
      t += 1000;
    }
    tl.spans.push_back(span{t, t + 3, 0, k % 2 ? activity::ready : activity::running, -1, -1});
    tl.marks.push_back(mark{t + 1, 0, mark_kind::signalled, -1, 0});
  }
  tl.end = t;
  return tl;
}

TEST(Timeline, LongRunsAreMergedToFitThePage) {
  // Within the bound nothing is merged; stretches of no length are left out
  // and two of the same kind in a row are one.
  timeline tl = alternating(10);
  tl.spans.push_back(span{tl.end, tl.end, 0, activity::running, -1, -1});
  tl.spans.push_back(span{tl.end, tl.end + 2, 0, activity::running, -1, -1});
  tl.spans.push_back(span{tl.end + 2, tl.end + 4, 0, activity::running, -1, -1});
  page_timeline pt = prepare_page(tl, 100);
  EXPECT_EQ(0, pt.quantum);
  ASSERT_EQ(12u, pt.lanes[0].size());
  EXPECT_EQ(tl.end, pt.lanes[0].back().s.from);
  EXPECT_EQ(tl.end + 4, pt.lanes[0].back().s.to);
  EXPECT_EQ(2, pt.lanes[0].back().count);

  // Beyond it, the short stretches on either side of the wait become two
  // turns bars with what they ran; the marks inside them are left out.
  tl = alternating(1000);
  pt = prepare_page(tl, 100);
  EXPECT_EQ(4, pt.quantum);
  ASSERT_EQ(3u, pt.lanes[0].size());
  EXPECT_EQ(activity::turns, pt.lanes[0][0].s.what);
  EXPECT_EQ(500, pt.lanes[0][0].count);
  EXPECT_EQ(750, pt.lanes[0][0].ran);
  EXPECT_EQ(waiting_on(wait_kind::semaphore), pt.lanes[0][1].s.what);
  EXPECT_EQ(500, pt.lanes[0][2].count);
  EXPECT_EQ(1001u, pt.stretches);
  EXPECT_EQ(3u, pt.bars);
  EXPECT_EQ(1000u, pt.marks_left);
  EXPECT_TRUE(pt.marks.empty());
}

// ---- the options and the files ----

const char* const forks =
    "program forks;\n"
    "var fork: array [0..4] of semaphore; i: integer;\n"
    "process type phil(k: integer);\n"
    "begin wait(fork[k]); wait(fork[(k + 1) mod 5]); signal(fork[k]); signal(fork[(k + 1) mod 5]) end;\n"
    "var p: array [0..4] of phil;\n"
    "begin\n"
    "  for i := 0 to 4 do initial(fork[i], 1);\n"
    "  cobegin for i := 0 to 4 do p[i](i) coend\n"
    "end.\n";

TEST(Timeline, OptionsOutsideOneRunAreRefused) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "forks", forks);
  const std::string page = d / "run.html";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--timeline=" + page, obj},
       "vlt2int: error: --timeline=" + page +
           ": a timeline is drawn of one run (-1), or of the schedules that -x --explain tells\n"},
      {{"-x10", "--trace-json=t.json", obj},
       "vlt2int: error: --trace-json=t.json: explored runs are not drawn, only the schedules that --explain tells; "
       "draw one of them by its replay command\n"},
      {{"-x", "--preemptions=1", "--timeline=" + page, obj},
       "vlt2int: error: --timeline=" + page +
           ": explored runs are not drawn, only the schedules that --explain tells; draw one of them by its replay "
           "command\n"},
      {{"-1", "--timeline=", obj}, "vlt2int: error: --timeline=: the timeline needs a file, as in --timeline=run.html\n"},
      {{"-1", "--trace-json=", obj}, "vlt2int: error: --trace-json=: the trace needs a file, as in --trace-json=run.json\n"},
  };
  for (const auto& c : cases) {
    veltra_test::outcome r = veltra_test::run_vlt2int(c.args);
    EXPECT_EQ(exit_usage, r.status) << c.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("", r.out);
  }
  EXPECT_FALSE(std::filesystem::exists(page));
}

// A file that cannot be written stops vlt2int before the run; one whose
// writing fails after the run gives the output status, and a file that
// was there stays as it was.
TEST(Timeline, FilesThatCannotBeWritten) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "forks", forks);
  veltra_test::outcome r = veltra_test::run_vlt2int({"-1", "--timeline=" + d / "no/run.html", obj});
  EXPECT_EQ(exit_output, r.status);
  EXPECT_EQ("vlt2int: error: cannot write " + d / "no/run.html" + ": No such file or directory\n", r.err);
  EXPECT_EQ(std::string::npos, r.out.find("Execution begins")) << r.out;

  std::ofstream(d / "old.json") << "old";
  chmod((d / "old.json").c_str(), 0444);
  r = veltra_test::run_vlt2int({"-1", "--timeline=" + d / "run.html", "--trace-json=" + d / "old.json", obj});
  if (access((d / "old.json").c_str(), W_OK) != 0) {  // not as root, who may write it anyway
    EXPECT_EQ(exit_output, r.status);
    EXPECT_EQ("vlt2int: error: cannot write " + d / "old.json" + ": Permission denied\n", r.err);
    EXPECT_FALSE(std::filesystem::exists(d / "run.html"));
    EXPECT_EQ("old", slurp(d / "old.json"));
  }

  r = veltra_test::run_vlt2int({"-1", "-q", "--timeline=/dev/full", obj});
  EXPECT_EQ(exit_output, r.status);
  EXPECT_EQ("vlt2int: error: cannot write /dev/full: No space left on device\n", r.err);
}

// A page or trace file named like a file of the program, or like each
// other, is refused before anything runs, and the file stays as it was.
TEST(Timeline, FilesOfTheProgramAreNeverReplaced) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "forks", forks);
  std::ofstream(d / "forks.pmd") << "report";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-1", "--timeline=" + d / "forks.pmd", obj},
       "the timeline " + d / "forks.pmd" + " is the post-mortem report " + d / "forks.pmd"},
      {{"-1", "--trace-json=" + d / "forks.vlt", obj},
       "the trace file " + d / "forks.vlt" + " is the source file " + d / "forks.vlt"},
      {{"-1", "--timeline=" + d / "./forks.obj", obj},
       "the timeline " + d / "./forks.obj" + " is the object file " + d / "forks.obj"},
      {{"-1", "--timeline=" + d / "forks.vmap", obj},
       "the timeline " + d / "forks.vmap" + " is the map file " + d / "forks.vmap"},
      {{"-1", "--timeline=" + d / "forks.pmd.in", obj},
       "the timeline " + d / "forks.pmd.in" + " is the kept input " + d / "forks.pmd.in"},
      {{"-1", "--timeline=" + d / "t.html", "--trace-json=" + d / "t.html", obj},
       "the timeline " + d / "t.html" + " and the trace file " + d / "t.html" + " are the same file"},
      {{"-x20", "--explain", "--timeline=" + d / "t.html", "--trace-json=" + d / "t.html", obj},
       "the timeline " + d / "t-1.html" + " and the trace file " + d / "t-1.html" + " are the same file"},
  };
  for (const auto& c : cases) {
    veltra_test::outcome r = veltra_test::run_vlt2int(c.args);
    EXPECT_EQ(exit_usage, r.status) << c.err;
    EXPECT_EQ("vlt2int: error: " + c.err + "; nothing was written\n", r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Execution begins")) << r.out;
  }
  EXPECT_EQ("report", slurp(d / "forks.pmd"));
  EXPECT_FALSE(std::filesystem::exists(d / "t.html"));
  EXPECT_FALSE(std::filesystem::exists(d / "t-1.html"));
}

// A run drawn is the run without the drawing: the same output, standard
// error, report and exit status, for a deadlock and for a normal end.
TEST(Timeline, DrawingARunLeavesItAsItWas) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "forks", forks);
  int deadlocks = 0;
  for (const char* seed : {"-s1", "-s2", "-s13", "-s39"}) {
    std::filesystem::remove(d / "forks.pmd");
    const veltra_test::outcome plain = veltra_test::run_vlt2int({"-1", "-v", seed, obj});
    const std::string pmd = slurp(d / "forks.pmd");
    std::filesystem::remove(d / "forks.pmd");
    const veltra_test::outcome drawn = veltra_test::run_vlt2int(
        {"-1", "-v", seed, "--timeline=" + d / "run.html", "--trace-json=" + d / "run.json", obj});
    EXPECT_EQ(plain.status, drawn.status) << seed;
    EXPECT_EQ(plain.out, drawn.out) << seed;
    EXPECT_EQ(plain.err, drawn.err) << seed;
    EXPECT_EQ(pmd, slurp(d / "forks.pmd")) << seed;
    deadlocks += plain.status == exit_abnormal;

    // The page holds its data and its script, and loads nothing.
    const std::string html = slurp(d / "run.html");
    EXPECT_EQ(0u, html.find("<!doctype html>\n")) << seed;
    EXPECT_NE(std::string::npos, html.find("<script type=\"application/json\" id=\"timeline-data\">{\"format\": 1"));
    EXPECT_NE(std::string::npos, html.find("\"lanes\": [\"main program\", \"p[0]\", \"p[1]\", \"p[2]\", \"p[3]\", \"p[4]\"]"));
    for (const char* outside : {"src=", "http:", "https:", "@import", "url(http", "fetch(", "import("})
      EXPECT_EQ(std::string::npos, html.find(outside)) << outside;
    const std::string json = slurp(d / "run.json");
    EXPECT_EQ(0u, json.find("{\"displayTimeUnit\": \"ns\", \"otherData\": {\"program\": \"forks\""));
    EXPECT_NE(std::string::npos, json.find("\"args\": {\"name\": \"p[4]\"}"));
  }
  EXPECT_GT(deadlocks, 0) << "no seed of these ends in a deadlock";
  EXPECT_LT(deadlocks, 4) << "every seed of these ends in a deadlock";
}

TEST(Timeline, NumberedNames) {
  const struct {
    const char* name;
    int k;
    const char* numbered;
  } cases[] = {
      {"run.html", 2, "run-2.html"}, {"out/run", 1, "out/run-1"}, {"a.b/run", 3, "a.b/run-3"},
      {"./run.x.html", 1, "./run.x-1.html"}, {".hidden", 1, ".hidden-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.numbered, numbered_name(c.name, c.k)) << c.name;
}

// With -r, each race is marked on the lane of the access that found it.
TEST(Timeline, RacesAreMarkedOnTheirLanes) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "race",
                                                       "program race;\n"
                                                       "var count: integer;\n"
                                                       "process a; begin count := count + 1 end;\n"
                                                       "process b; begin count := count + 1 end;\n"
                                                       "begin count := 0; cobegin a; b coend end.\n");
  veltra_test::outcome r = veltra_test::run_vlt2int({"-1", "-u", "-r", "-q", "--timeline=" + d / "run.html", obj});
  EXPECT_EQ(exit_ok, r.status) << r.err;
  const std::string html = slurp(d / "run.html");
  const size_t at = html.find("\"races\": [");
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ("\"races\": [\n{\"lane\": 2, \"t\": ", html.substr(at, 28));
  EXPECT_NE(std::string::npos,
            html.find("\"text\": \"reads count; a wrote it before at line 3, and no synchronisation orders the two\"}]"))
      << html.substr(at, 300);
}

// ---- explained schedules ----

namespace {

// The data of a page, as the script element holds it.
std::string page_data(const std::string& html) {
  const std::string open = "id=\"timeline-data\">";
  const size_t from = html.find(open);
  const size_t to = html.find("</script>", from);
  EXPECT_NE(std::string::npos, to) << html.substr(0, 400);
  return from == std::string::npos || to == std::string::npos ? "" : html.substr(from + open.size(), to - from - open.size());
}

// The part of a page's data from one key to the next: "\"bars\": [...],\n".
std::string section(const std::string& data, const std::string& key, const std::string& next) {
  const size_t from = data.find("\"" + key + "\": ");
  const size_t to = data.find("\n\"" + next + "\": ", from);
  EXPECT_NE(std::string::npos, to) << key;
  return from == std::string::npos || to == std::string::npos ? "" : data.substr(from, to - from);
}

struct drawn_step {
  int lane;
  int32_t from, to;
  std::string text;
};

std::vector<drawn_step> steps_of(const std::string& data) {
  std::vector<drawn_step> steps;
  static const std::regex step(R"re(\{"lane": (\d+), "from": (\d+), "to": (\d+), "line": -?\d+, "text": "((?:[^"\\]|\\.)*)"\})re");
  const std::string s = section(data, "steps", "races");
  for (std::sregex_iterator i(s.begin(), s.end(), step), end; i != end; ++i) {
    std::string text = (*i)[4].str();
    for (size_t p; (p = text.find("\\\"")) != std::string::npos;) text.erase(p, 1);
    steps.push_back({std::stoi((*i)[1]), std::stoi((*i)[2]), std::stoi((*i)[3]), text});
  }
  return steps;
}

// Each lane's running stretches, from..to, read from its bars (activity,
// distance, length, object, line; a merged bar has six numbers).
std::vector<std::vector<std::pair<int32_t, int32_t>>> running_of(const std::string& data) {
  std::vector<std::vector<std::pair<int32_t, int32_t>>> lanes;
  const std::string s = section(data, "bars", "marks");
  for (size_t at = s.find("\n["); at != std::string::npos; at = s.find("\n[", at + 1)) {
    std::vector<int32_t> v;
    for (size_t p = at + 2; p < s.size() && s[p] != ']';) {
      size_t used = 0;
      v.push_back(std::stoi(s.substr(p), &used));
      p += used + (s[p + used] == ',');
    }
    lanes.emplace_back();
    int32_t t = 0;
    for (size_t k = 0; k + 4 < v.size(); k += v[k] == int(activity::turns) ? 6 : 5) {
      t += v[k + 1];
      if (v[k] == int(activity::running)) lanes.back().emplace_back(t, t + v[k + 2]);
      t += v[k + 2];
    }
  }
  return lanes;
}

// The lines of an explanation in a table from its first numbered step, and
// the lines that follow its replay command, the indentation taken out.
void story_lines(const std::string& table, std::vector<std::string>& steps, std::vector<std::string>& after) {
  bool in = false, done = false;
  for (const std::string& l : veltra_test::lines_of(table)) {
    const size_t text = l.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    const std::string t = l.substr(text);
    if (t.compare(0, 10, "explained:") == 0 && !done) in = true;
    else if (in && std::isdigit((unsigned char)t[0])) steps.push_back(t.substr(t.find(". ") + 2));
    else if (in && t.compare(0, 8, "replay: ") == 0) in = false, done = true;
    else if (done && (t.compare(0, 10, "timeline: ") == 0 || t.compare(0, 7, "trace: ") == 0)) after.push_back(t);
    else if (done) break;
  }
}

}  // namespace

// The schedule an explanation tells, drawn: a page named with -1, named in
// the table after the story's replay command, whose numbered steps stand
// on the lanes of their processes, each over a stretch its process ran,
// with its text as the story tells it. The page is the one that the
// story's replay command draws, step numbers aside, and with -r the
// explained run's races are marked in it as in the replay's.
TEST(Timeline, ExplainedSchedulesAreDrawnWithTheirNumberedSteps) {
  tempdir d;
  const std::string examples = std::string(VELTRA_SOURCE_DIR) + "/doc/examples/";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<int> lanes;  // of the steps, in order
    bool races;
  } cases[] = {
      {"forks", {"-x2000", "--explain-runs=3000"}, exit_abnormal, {0, 1, 2, 3, 4, 5, 1, 2, 3, 4}, false},
      {"race", {"-x2000", "-r"}, exit_outputs_differ, {0, 1, 2, 1, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string obj = veltra_test::compiled_object(d, name, slurp(examples + name + ".vlt"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--explain", "--timeline=" + d / name + ".html", "--trace-json=" + d / name + ".json", obj});
    const veltra_test::outcome o = veltra_test::run_vlt2int(args);
    EXPECT_EQ(c.status, o.status) << o.err;
    std::vector<std::string> told, named;
    story_lines(o.out, told, named);
    EXPECT_EQ((std::vector<std::string>{"timeline: " + d / name + "-1.html", "trace: " + d / name + "-1.json"}), named)
        << o.out;
    EXPECT_FALSE(std::filesystem::exists(d / name + ".html"));
    EXPECT_FALSE(std::filesystem::exists(d / name + "-2.html"));

    const std::string data = page_data(slurp(d / name + "-1.html"));
    const std::vector<drawn_step> steps = steps_of(data);
    ASSERT_EQ(c.lanes.size(), steps.size()) << data;
    ASSERT_EQ(told.size(), steps.size()) << o.out;
    const auto running = running_of(data);
    for (size_t k = 0; k < steps.size(); k++) {
      const drawn_step& s = steps[k];
      EXPECT_EQ(c.lanes[k], s.lane) << "step " << k + 1;
      EXPECT_EQ(told[k], s.text) << "step " << k + 1;
      ASSERT_LT(size_t(s.lane), running.size());
      // Every instruction of the step lies in a stretch its lane ran.
      int32_t t = s.from;
      for (const auto& [from, to] : running[size_t(s.lane)])
        if (from <= t && t < to) t = std::min(to, s.to);
      EXPECT_EQ(s.to, t) << "step " << k + 1 << " from " << s.from << " to " << s.to;
      EXPECT_LT(s.from, s.to);
    }
    const std::string trace = slurp(d / name + "-1.json");
    for (size_t k = 1; k <= steps.size() + 1; k++)
      EXPECT_EQ(k <= steps.size(), trace.find("{\"name\": \"step " + std::to_string(k) + "\", \"cat\": \"step\"") !=
                                        std::string::npos)
          << "step " << k;

    // The story's replay command, drawn: the same run.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, std::regex("\n +replay: vlt2int -1 [^\n]*--schedule='([^']*)'")));
    std::vector<std::string> replay = {"-1", "-q", "--schedule=" + m[1].str(), "--timeline=" + d / "replay.html", obj};
    if (c.races) replay.push_back("-r");
    veltra_test::run_vlt2int(replay);
    const std::string replayed = page_data(slurp(d / "replay.html"));
    EXPECT_EQ(section(replayed, "command", "title"), section(data, "command", "title"));
    EXPECT_EQ(section(replayed, "bars", "merged"), section(data, "bars", "merged"));
    EXPECT_EQ(section(replayed, "races", "lines"), section(data, "races", "lines"));
    EXPECT_EQ(c.races, section(data, "races", "lines") != "\"races\": [],") << section(data, "races", "lines");
  }
}

// Two abnormal classes, each explained and drawn on a page of its own,
// numbered in the table's order; the first page is opened before the
// runs, and one that cannot be written leaves the others and gives the
// output status.
TEST(Timeline, EachExplainedClassOnAPageOfItsOwn) {
  tempdir d;
  const std::string obj = veltra_test::compiled_object(d, "two",
                                                       "program two;\n"
                                                       "var s: semaphore; x: integer;\n"
                                                       "process a; begin x := 1; x := 0 end;\n"
                                                       "process b; begin if x = 1 then wait(s) end;\n"
                                                       "process c; begin if x = 1 then x := x div 0 end;\n"
                                                       "begin x := 0; cobegin a; b; c coend end.\n");
  const std::vector<std::string> explore = {"-x", "--preemptions=1", "--explain", obj};
  auto with = [&](const std::string& option) {
    std::vector<std::string> args = explore;
    args.insert(args.begin(), option);
    return veltra_test::run_vlt2int(args);
  };
  // The story's last lines: its replay command, then where it was drawn.
  auto drawn_after = [](const std::string& out) {
    std::vector<std::string> lines;
    static const std::regex drawn(R"(\n      replay: [^\n]*\n((?:      timeline: [^\n]*\n)?)(outcome|\n))");
    for (std::sregex_iterator i(out.begin(), out.end(), drawn), end; i != end; ++i) lines.push_back((*i)[1].str());
    return lines;
  };
  veltra_test::outcome r = with("--timeline=" + d / "two.html");
  EXPECT_EQ(exit_abnormal, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"      timeline: " + d / "two-1.html\n", "      timeline: " + d / "two-2.html\n"}),
            drawn_after(r.out))
      << r.out;
  EXPECT_NE(std::string::npos, page_data(slurp(d / "two-1.html")).find("\"title\": \"two: abnormal halt in c at line 5: division by 0, in 4 steps with 1 preemption (fewest)\""));
  EXPECT_NE(std::string::npos, page_data(slurp(d / "two-2.html")).find("\"title\": \"two: deadlock, in 5 steps with 1 preemption (fewest)\""));
  EXPECT_FALSE(std::filesystem::exists(d / "two.html"));
  EXPECT_FALSE(std::filesystem::exists(d / "two-3.html"));

  // The JSON document names each class's files, null where none was drawn.
  std::vector<std::string> args = {"--json", "--timeline=" + d / "two.html", "--trace-json=" + d / "two.json"};
  args.insert(args.end(), explore.begin(), explore.end());
  r = veltra_test::run_vlt2int(args);
  EXPECT_EQ(exit_abnormal, r.status) << r.err;
  std::vector<std::string> files;
  static const std::regex named(R"("timeline": ([^\n]*),\n *"trace": ([^\n]*)\n)");
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), named), end; i != end; ++i)
    files.push_back((*i)[1].str() + " " + (*i)[2].str());
  EXPECT_EQ((std::vector<std::string>{"\"" + d / "two-1.html\" \"" + d / "two-1.json\"",
                                      "\"" + d / "two-2.html\" \"" + d / "two-2.json\"", "null null"}),
            files)
      << r.out;

  // The second page cannot be written: the first is, and the table says which.
  std::filesystem::remove(d / "two-1.html");
  std::filesystem::remove(d / "two-2.html");
  std::filesystem::create_directory(d / "two-2.html");
  r = with("--timeline=" + d / "two.html");
  EXPECT_EQ(exit_output, r.status);
  EXPECT_EQ("vlt2int: error: cannot write " + d / "two-2.html" + ": Is a directory\n", r.err);
  EXPECT_EQ((std::vector<std::string>{"      timeline: " + d / "two-1.html\n", ""}), drawn_after(r.out)) << r.out;
  EXPECT_TRUE(std::filesystem::exists(d / "two-1.html"));

  // The first cannot be opened: nothing runs.
  r = with("--trace-json=" + d / "no/two.json");
  EXPECT_EQ(exit_output, r.status);
  EXPECT_EQ("vlt2int: error: cannot write " + d / "no/two-1.json" + ": No such file or directory\n", r.err);
  EXPECT_EQ(std::string::npos, r.out.find("Explored")) << r.out;
}

// After a single run, the page shows the schedule its explanation tells,
// with its steps, and the story names it; a run with nothing to explain is
// drawn itself.
TEST(Timeline, ASingleRunExplainedIsDrawnAsItsStory) {
  tempdir d;
  const std::string obj =
      veltra_test::compiled_object(d, "forks", slurp(std::string(VELTRA_SOURCE_DIR) + "/doc/examples/forks.vlt"));
  veltra_test::outcome r = veltra_test::run_vlt2int(
      {"-1", "-v", "-s3207341745674855747", "--explain", "--explain-runs=3000", "--timeline=" + d / "run.html", obj});
  EXPECT_EQ(exit_abnormal, r.status);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("\n  replay: (vlt2int -1 --schedule='[^']*' [^\n]*)\n  timeline: ([^\n]*)\n$")))
      << r.err;
  EXPECT_EQ(d / "run.html", m[2].str());
  std::string data = page_data(slurp(d / "run.html"));
  EXPECT_NE(std::string::npos, data.find("\n\"command\": \"" + m[1].str() + "\",\n")) << section(data, "command", "title");
  EXPECT_EQ(10u, steps_of(data).size());

  r = veltra_test::run_vlt2int({"-1", "-v", "-s1", "--explain", "--timeline=" + d / "run.html", obj});
  EXPECT_EQ(exit_ok, r.status) << r.err;
  data = page_data(slurp(d / "run.html"));
  EXPECT_NE(std::string::npos, data.find("\n\"command\": \"vlt2int -1 -v -s1 " + obj + "\",\n")) << section(data, "command", "title");
  EXPECT_NE(std::string::npos, data.find("\n\"steps\": [],\n"));
}
