// Shared pieces of the fuzz targets: compiling to an object image, loading one, and a bounded run.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/postmortem.h"
#include "interpreter/ticks.h"

namespace vlt::fuzz {

// Turns source text or object bytes into a loaded_program and runs it under a statement limit.
// compile_to_image and load_image fill the caller's tables and code array, which bounded_run then
// hands to a machine it makes for that call; compile_files takes the longer way through files on
// disk and ends in load_image. A false return means that the input was refused, an ordinary
// outcome, while a broken expectation goes to finding, which prints and aborts, so no caller has
// to handle it.
void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool load_image(const std::vector<uint8_t>& image, loaded_program& p) {
  std::string versionline, problem;
  // The load checks read the tables and code that decoding fills in, so they must wait for a
  // complete decode.
  if (decodeobject(image, *p.t, p.code.get(), &versionline, &problem) != loaded) return false;
  return check_program(*p.t, p.code.get(), &problem);
}

bool compile_to_image(const std::string& source, std::vector<uint8_t>& image, loaded_program& p) {
  std::unique_ptr<compiler_state> s = compile_text(source);
  if (!s->success) return false;
  std::string warnings, problem;
  if (!encodeobject(s->t, s->code, image, &warnings, &problem)) finding(problem);
  std::string versionline;
  // Filling p from the image, not from the compiler's own tables, makes a later run use what
  // survived the encoding. The two steps of load_image are repeated here so that each failure is
  // reported apart, with its problem text.
  read_result r = decodeobject(image, *p.t, p.code.get(), &versionline, &problem);
  if (r != loaded) finding("the compiler's object image does not decode: " + problem);
  if (!check_program(*p.t, p.code.get(), &problem))
    finding("the compiler's object image fails the load checks: " + problem);
  return true;
}

// A program's position is its number, so reordering changes what a stored input selects. In the
// first, outer(2) calls outer(1), then outer(0), whose n > 0 fails, and inner(0) divides 10 by 0.
// In the second, the sleeps let each process take its first semaphore before either asks for the
// other's.
const char* const halting_programs[] = {
    "program nested;\n"
    "{ d\xc3\xa9j\xc3\xa0 vu: a comment in UTF-8 }\n"
    "var r: integer;\n"
    "procedure inner(d: integer);\n"
    "begin\n"
    "\tr := 10 div d\n"
    "end;\n"
    "procedure outer(n: integer);\n"
    "begin\n"
    "  if n > 0 then outer(n - 1) else\tinner(n)\n"
    "end;\n"
    "begin\n"
    "  outer(2)\n"
    "end.\n",

    "program crossed;\n"
    "var left, right: semaphore;\n"
    "process first;\n"
    "begin\n"
    "  wait(left); sleep(3); wait(right);\n"
    "  signal(right); signal(left)\n"
    "end;\n"
    "process second;\n"
    "begin\n"
    "  wait(right); sleep(6); wait(left);\n"
    "  signal(left); signal(right)\n"
    "end;\n"
    "begin\n"
    "  initial(left, 1); initial(right, 1);\n"
    "  cobegin first; second coend\n"
    "end.\n",

    "program stuck;\n"
    "type link = channel of integer;\n"
    "var pipe: link;\n"
    "    inbox: array [1..2] of link;\n"
    "process producer;\n"
    "begin\n"
    "  pipe ! 1\n"
    "end;\n"
    "process stage;\n"
    "var k, v: integer;\n"
    "begin\n"
    "  for k := 1 to 2 do pipe ? v\n"
    "end;\n"
    "process server;\n"
    "entry req(x: integer);\n"
    "var i, v: integer;\n"
    "begin\n"
    "  repeat\n"
    "    select\n"
    "      for i := 1 to 2 replicate inbox[i] ? v\n"
    "    or\n"
    "      terminate\n"
    "    end\n"
    "  forever\n"
    "end;\n"
    "process client;\n"
    "begin\n"
    "  sleep(3);\n"
    "  server.req(7)\n"
    "end;\n"
    "begin\n"
    "  cobegin producer; stage; server; client coend\n"
    "end.\n",

    "program spin;\n"
    "var gate: semaphore; i: integer;\n"
    "process waiter;\n"
    "begin\n"
    "  wait(gate)\n"
    "end;\n"
    "process spinner;\n"
    "begin\n"
    "  while true do i := (i + 1) mod 7\n"
    "end;\n"
    "begin\n"
    "  max_statements(500);\n"
    "  initial(gate, 0); i := 0;\n"
    "  cobegin waiter; spinner coend\n"
    "end.\n",
};
static_assert(sizeof halting_programs / sizeof halting_programs[0] == nhalting);

namespace {

std::string read_all(const std::string& name) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream f(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

void compile_files(const std::string& source, const std::string& dir, const std::string& name,
                   compiled_files& out) {
  const std::string base = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the source is on disk before the
  // compiler opens it.
  std::ofstream(base + ".vlt", std::ios::binary) << source;
  std::string console;
  auto sink = [&](std::string_view t) { console += t; };
  if (run_compiler({base + ".vlt", base + ".lst", base + ".obj"}, sink, sink) != 0)
    finding("a halting program does not compile: " + console);
  out.object = read_all(base + ".obj");
  out.listing = read_all(base + ".lst");
  out.map = read_all(base + ".vmap");
  if (!load_image(std::vector<uint8_t>(out.object.begin(), out.object.end()), out.prog))
    finding("a halting program's object file does not load");
}

run_settings settings_for(size_t size) {
  run_settings set;
  // The two tests are independent: size 7 traces in fair mode, size 10 runs unfair without
  // tracing, and size 35 does both.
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
  // The machine keeps plain pointers to the clock and console, so both are declared before it and
  // outlive it.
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
    // Both texts are built from the machine's halted state, so they must come before the next pass
    // runs it again.
    std::string message = halt_message(*m);
    std::string report = report_text(*m);
    if (message.empty() || report.empty()) finding("an abnormal halt without a message or report");
  }
  return m->status;
}

}  // namespace vlt::fuzz
