// The timeline: the stretches, marks, hand-offs, holds and clock gaps recorded from runs with known
// schedules; merging long runs for the page; the page's files and the options that ask for them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "analysis/timeline.h"
#include "analysis/timeline_page.h"
#include "common/opcodes.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "tests/test_support.h"

using namespace vlt;

namespace {

using veltra_test::slurp;
using veltra_test::tempdir;

// The timeline of one run of source: unfair mode, or fair mode from seed;
// in virtual time when asked.
timeline record(const std::string& source, bool fair = false, uint64_t seed = 1, bool virtual_time = false) {
  auto s = compile_text(source);
  EXPECT_TRUE(s->success) << s->errors;
  auto code = std::make_unique<objorder[]>(cmax + 1);
  for (int i = 0; i < s->t.ncode; i++) EXPECT_TRUE(translate(s->code[i], code[i]));
  string_console con;
  timeline_recorder rec;
  auto m = std::make_unique<machine>();
  m->prog = &s->t;
  m->code = code.get();
  m->con = &con;
  m->set.fair = fair;
  m->set.virtual_time = virtual_time;
  m->rng = seed;
  m->obs = &rec;
  interpret(*m);
  return rec.recorded();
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

}  // namespace
