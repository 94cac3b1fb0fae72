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

}  // namespace
