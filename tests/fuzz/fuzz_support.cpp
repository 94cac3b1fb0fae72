// Shared pieces of the fuzz targets: compiling to an object image, loading one, and a bounded run.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/postmortem.h"
#include "interpreter/ticks.h"

namespace vlt::fuzz {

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
  // The clock stands still while the program runs and steps once for each
  // tick waited for when every process waits: no run waits in real time,
  // and an input runs the same way every time.
  stepping_ticks ticks;
  string_console con(input);
  auto m = std::make_unique<machine>();
  m->ticks = &ticks;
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
