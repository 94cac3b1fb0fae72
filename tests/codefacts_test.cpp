// The code analysis of the wait-for graph: what each routine's code can do to which objects.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/codefacts.h"
#include "common/opcodes.h"
#include "compiler/driver.h"
#include "compiler/listing.h"
#include "tests/test_support.h"

using namespace vlt;
namespace fs = std::filesystem;

namespace {

// A program compiled in memory: its tables and object code.
struct compiled {
  std::unique_ptr<compiler_state> s;
  std::vector<objorder> code;
  bool ok = false;
};

compiled compile(const std::string& source) {
  compiled c;
  c.s = compile_text(source);
  if (!c.s->success) return c;
  write_tables(*c.s);
  c.code.resize(size_t(c.s->t.ncode) + 1);
  for (int i = 0; i < c.s->t.ncode; i++)
    if (!translate(c.s->code[i], c.code[size_t(i)])) return c;
  c.ok = true;
  return c;
}

// "signal s", "receive c[2]": each action of the program on a global variable's cells, in code order.
std::vector<std::string> described(const compiled& c, const std::vector<action>& acts) {
  const program_tables& t = c.s->t;
  static const char* const verbs[] = {"signal", "resume", "enter", "leave", "send", "receive", "accept", "call"};
  std::vector<std::string> out;
  for (const action& a : acts) {
    std::string what = verbs[int(a.what)];
    std::string obj = a.obj.base == cellset::any ? "?" : a.obj.base == cellset::own ? "own" : "";
    for (int i = t.btab[2].lastid; a.obj.base == cellset::global && i > 0; i = t.tab[i].link) {
      const tabrec& v = t.tab[i];
      if (v.object != variable || a.obj.lo < v.adr) continue;
      obj = v.name.str();
      if (v.type == arrays) {
        const atabrec& at = t.atab[v.ref];
        int first = (a.obj.lo - v.adr) / at.elemsize + at.low;
        obj += '[';
        obj += std::to_string(first);
        if (a.obj.count > 1) {
          obj += "..";
          obj += std::to_string(first + (a.obj.count - 1) * a.obj.stride / at.elemsize);
        }
        obj += ']';
      } else if (a.obj.lo != v.adr) {
        obj += '+';
        obj += std::to_string(a.obj.lo - v.adr);
      }
      break;
    }
    if (a.obj.base == cellset::own) {
      obj += '+';
      obj += std::to_string(a.obj.lo);
    }
    out.push_back(what + " " + obj);
  }
  return out;
}

// Every program of the cases and the examples is followed with a
// consistent stack: an instruction that found fewer cells than it takes,
// or two paths that met with different depths, would mean the analysis
// misreads the code the compiler makes.
TEST(Codefacts, EveryCompiledProgramIsFollowedConsistently) {
  int programs = 0;
  for (const char* dir : {VELTRA_CASES_DIR, VELTRA_EXAMPLES_DIR})
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".vlt") continue;
      compiled c = compile(veltra_test::slurp(e.path()));
      if (!c.ok) continue;
      codefacts f(c.s->t, c.code.data());
      f.everywhere();
      EXPECT_TRUE(f.consistent()) << e.path();
      programs++;
    }
  EXPECT_GT(programs, 40);
}

// Code that the load checks pass but no compiler made (operands changed,
// instructions swapped) is followed without faults: the analysis reads
// operands as the machine does, as indices it must not trust.
TEST(Codefacts, DamagedCodeIsFollowedSafely) {
  compiled c = compile(veltra_test::slurp(fs::path(VELTRA_EXAMPLES_DIR) / "boundedbuffer.vlt"));
  ASSERT_TRUE(c.ok);
  uint64_t z = 12345;
  auto next = [&](int n) {
    z = z * 6364136223846793005ull + 1442695040888963407ull;
    return int((z >> 33) % uint64_t(n));
  };
  int followed = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<objorder> code = c.code;
    for (int k = 0; k < 4; k++) {
      objorder& o = code[size_t(next(c.s->t.ncode))];
      switch (next(3)) {
        case 0: o.y = int16_t(next(600) - 100); break;
        case 1: o.x = int8_t(next(10) - 2); break;
        default: std::swap(o, code[size_t(next(c.s->t.ncode))]); break;
      }
    }
    if (!check_program(c.s->t, code.data(), nullptr)) continue;
    codefacts f(c.s->t, code.data());
    f.everywhere();
    followed++;
  }
  EXPECT_GT(followed, 100);
}

// The objects are named exactly where the code names them, an element of
// an array with a constant index exactly and every element otherwise, a
// var parameter through the address its caller passes, and a select's
// alternatives as the channels and entries they offer on.
TEST(Codefacts, ActionsNameTheirObjects) {
  compiled c = compile(
      "program facts;\n"
      "type link = channel of integer;\n"
      "var s: semaphore; f: array [1..3] of semaphore; c: array [1..2] of link; i, v: integer;\n"
      "monitor m;\n"
      "  export put;\n"
      "  var ok: condition;\n"
      "  procedure put;\n"
      "  begin resume(ok) end;\n"
      "end;\n"
      "procedure give(var t: semaphore);\n"
      "begin signal(t) end;\n"
      "process p;\n"
      "begin\n"
      "  signal(s); signal(f[2]); signal(f[i]); give(f[3]);\n"
      "  m.put;\n"
      "  c[1] ! 5;\n"
      "  select c[2] ? v; or for i := 1 to 2 replicate c[i] ! 1; or timeout 3 end\n"
      "end;\n"
      "begin cobegin p coend end.\n");
  ASSERT_TRUE(c.ok);
  codefacts f(c.s->t, c.code.data());
  const int p = [&] {
    for (int i = 0; i <= c.s->t.ntab; i++)
      if (c.s->t.tab[i].object == type1 && c.s->t.tab[i].type == procs) return i;
    return -1;
  }();
  // In code order: the monitor's procedure and give come before p's body.
  std::vector<std::string> want = {"resume m+2", "signal f[3]", "signal s", "signal f[2]", "signal f[1..3]",
                                   "enter m", "leave m", "send c[1]", "receive c[2]", "send c[1..2]"};
  EXPECT_EQ(want, described(c, f.body(p, 1000)));
  EXPECT_TRUE(f.consistent());
}

// A process's body is followed with the values of its parameters that it
// never changes, and integer arithmetic on constants is done: f[id] and
// f[id mod 3 + 1] are one element each; f[k], with k assigned, is any.
TEST(Codefacts, UnchangedParametersAreConstants) {
  compiled c = compile(
      "program params;\n"
      "var f: array [1..3] of semaphore;\n"
      "process type ph(id, k: integer);\n"
      "begin\n"
      "  signal(f[id]); signal(f[id mod 3 + 1]);\n"
      "  k := k + 1; signal(f[k])\n"
      "end;\n"
      "var a: ph;\n"
      "begin cobegin a(2, 1) coend end.\n");
  ASSERT_TRUE(c.ok);
  const program_tables& t = c.s->t;
  int type = -1;
  for (int i = 0; i <= t.ntab; i++)
    if (t.tab[i].object == type1 && t.tab[i].type == procs) type = i;
  ASSERT_GE(type, 0);
  machine m;
  m.prog = &t;
  m.code = c.code.data();
  const int base = 5001;
  for (int i = t.btab[t.tab[type].ref].owner + 1; i <= t.btab[t.tab[type].ref].lastparam; i++)
    m.stack[base + t.tab[i].adr].set_ival(t.tab[i].name.view() == "id" ? 2 : 1);
  codefacts f(t, c.code.data());
  EXPECT_EQ((std::vector<std::string>{"signal f[2]", "signal f[3]", "signal f[1..3]"}),
            described(c, f.body(type, base, &m)));
  // Without the frame's values, every element.
  EXPECT_EQ((std::vector<std::string>{"signal f[1..3]", "signal f[1..3]", "signal f[1..3]"}),
            described(c, f.body(type, base)));
}

}  // namespace
