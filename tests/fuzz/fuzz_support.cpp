// Shared pieces of the fuzz targets: compiling to an object image, loading one, and a bounded run.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/postmortem.h"

namespace vlt::fuzz {

namespace {

// FAKE CLOCK (interim). A fuzzed run must never wait in real time, but the
// machine's tick source cannot be replaced yet. The machine flushes its
// console at the start of its idle wait, when every process waits and the
// earliest timed wait is due at nextwake; this console moves the clock to
// nextwake there, so the idle wait ends at once, as if the time had passed.
// The process-wide timer still advances the clock while a program runs, so
// a run's timing is not exactly repeatable.
// TODO(fake clock): once the machine's tick source can be replaced, give
// each run a source that stands still until it is waited on (one step per
// wait) and drop this console: runs then no longer depend on real time.
class fake_clock_console : public string_console {
 public:
  fake_clock_console(std::string input, machine& m) : string_console(std::move(input)), m_(m) {}

  void flush() override {
    string_console::flush();
    if (m_.timedhead < 0 || m_.clock >= m_.nextwake) return;
    for (int p = 0; p <= m_.nproc; p++) {
      const procrec& r = m_.proctab[p];
      if (r.active && r.suspend == 0 && r.waketime == 0 && !r.termwait) return;  // one can run
    }
    m_.clock = m_.nextwake;
  }

 private:
  machine& m_;
};

}  // namespace

void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool load_image(const std::vector<uint8_t>& image, loaded_program& p) {
  std::string versionline, problem;
  if (decodeobject(image, *p.t, p.code.get(), &versionline, &problem) != loaded) return false;
  return check_program(*p.t, p.code.get(), &problem);
}

bool compile_to_image(const std::string& source, std::vector<uint8_t>& image, loaded_program& p) {
  std::unique_ptr<compiler_state> s = compile_text(source);
  if (!s->success) return false;
  std::string warnings, problem;
  if (!encodeobject(s->t, s->code, image, &warnings, &problem)) finding(problem);
  std::string versionline;
  read_result r = decodeobject(image, *p.t, p.code.get(), &versionline, &problem);
  if (r != loaded) finding("the compiler's object image does not decode: " + problem);
  if (!check_program(*p.t, p.code.get(), &problem))
    finding("the compiler's object image fails the load checks: " + problem);
  return true;
}

run_settings settings_for(size_t size) {
  run_settings set;
  set.trace = size % 7 == 0;
  set.fair = size % 5 != 0;
  return set;
}

int32_t bounded_run(const loaded_program& p, const std::string& input, const run_settings& set, int runs,
                    int32_t stmtlimit) {
  auto m = std::make_unique<machine>();
  fake_clock_console con(input, *m);
  m->prog = p.t.get();
  m->code = p.code.get();
  m->con = &con;
  m->set = set;
  m->stmtlimit = stmtlimit;
  for (int i = 0; i < runs; i++) {
    if (interpret(*m)) continue;
    std::string message = halt_message(*m);
    std::string report = report_text(*m);
    if (message.empty() || report.empty()) finding("an abnormal halt without a message or report");
  }
  return m->status;
}

}  // namespace vlt::fuzz
