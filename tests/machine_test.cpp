// The machine core: data movement, addressing, control, calls, the start of a run and its halts.
#include <gtest/gtest.h>

#include "asm_helper.h"
#include "interpreter/postmortem.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// write(v) of an integer on top, then a line end.
void write_int(asmprog& p) {
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_wrlin);
}

}  // namespace

TEST(Machine, LoadsStoresAndAddressing) {
  asmprog p;
  int x = p.t->tab[p.global("x", ints)].adr;
  int y = p.t->tab[p.global("y", ints)].adr;
  int r = p.t->tab[p.global("r", ints)].adr;
  p.emit(oc_ldaddr, 1, x);  // x := 7
  p.emit(oc_ldcon_i, 0, 7);
  p.emit(oc_store);
  p.emit(oc_ldaddr, 1, r);  // r := address of x
  p.emit(oc_ldaddr, 1, x);
  p.emit(oc_store);
  p.emit(oc_ldaddr, 1, y);  // y := r^ + 3
  p.emit(oc_ldind, 1, r);
  p.emit(oc_ldcon_i, 0, 3);
  p.emit(oc_add_i);
  p.emit(oc_store);
  p.emit(oc_ldval, 1, y);
  write_int(p);
  p.emit(oc_ldaddr, 1, r);  // repadr: the cell addressed by r, i.e. x
  p.emit(oc_repadr);
  p.emit(oc_repadr);
  write_int(p);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("10\n7\n", v.run());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(finished, v.m.status);
  EXPECT_EQ(7, v.cell(5).ival());
}

TEST(Machine, StartOfRunLinesAndDelay) {
  asmprog p("hello");
  p.emit(oc_stop);
  vm v(p);
  v.m.set.delay = 1;
  interpret(v.m);
  EXPECT_EQ("\nProgram helloExecution begins ...\nDelaying p-code 1 microseconds\n\n\n\n", v.con.output());
}

TEST(Machine, ForLoopsCaseAndJumps) {
  asmprog p;
  int i = p.t->tab[p.global("i", ints)].adr;
  int n = p.t->tab[p.global("n", ints)].adr;
  // for i := 32760 to 32767 do n := n + 1
  p.emit(oc_ldaddr, 1, i);
  p.emit(oc_ldcon_i, 0, 32760);
  p.emit(oc_ldcon_i, 0, 32767);
  int f1 = p.emit(oc_for1up);
  int body = p.emit(oc_ldaddr, 1, n);
  p.emit(oc_ldval, 1, n);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_add_i);
  p.emit(oc_store);
  p.emit(oc_for2up, 0, body);
  p.patch(f1, p.here());
  p.emit(oc_ldval, 1, n);
  write_int(p);
  // for i := 2 to 1: skipped, the three cells gone
  p.emit(oc_ldaddr, 1, i);
  p.emit(oc_ldcon_i, 0, 2);
  p.emit(oc_ldcon_i, 0, 1);
  int f2 = p.emit(oc_for1up);
  p.emit(oc_stop);  // the body is never reached
  p.patch(f2, p.here());
  // case 3 of 1: ..., 3: write(33)
  p.emit(oc_ldcon_i, 0, 3);
  p.emit(oc_ldcon_i, 0, 1);
  int c1 = p.emit(oc_case1);
  p.emit(oc_ldcon_i, 0, 3);
  int c3 = p.emit(oc_case1);
  p.emit(oc_case2);
  p.patch(c1, p.emit(oc_stop));
  p.patch(c3, p.emit(oc_ldcon_i, 0, 33));
  write_int(p);
  p.emit(oc_ldcon_i, 0, 0);  // jmpiz on false jumps, on true falls through
  int j = p.emit(oc_jmpiz);
  p.emit(oc_stop);
  p.patch(j, p.here());
  p.emit(oc_ldcon_i, 0, 7);  // a selector without a label
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_case1, 0, 0);
  p.emit(oc_case2);
  vm v(p);
  EXPECT_EQ("8\n33\n", v.run());
  EXPECT_EQ(nocase, v.m.status);
  EXPECT_EQ(32767, v.cell(i).ival());
  EXPECT_EQ(7, v.cell(v.top()).ival());
  EXPECT_EQ(7, v.top());  // two globals, then the selector alone
  EXPECT_EQ("label of 7 not found in case", reason_text(v.m));
}

// function fact(k: integer): integer; recursive, called from a procedure.
TEST(Machine, CallsAndReturns) {
  asmprog p;
  int r = p.t->tab[p.global("r", ints)].adr;
  int fb = p.block(0, 6, 6);
  int fact = p.enter("fact", funktion, ints, 0, 2, fb, 1);
  p.enter("k", variable, ints, 5, fb, 0, 2);
  int start = p.emit(oc_jmp);
  // fact: if k = 0 then fact := 1 else fact := k * fact(k - 1)
  p.t->tab[fact].adr = int16_t(p.here());
  p.emit(oc_ldval, 2, 5);
  p.emit(oc_ldcon_i, 0, 0);
  p.emit(oc_relequ_i);
  int jz = p.emit(oc_jmpiz);
  p.emit(oc_ldaddr, 2, 0);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_store);
  p.emit(oc_retfunc);
  p.patch(jz, p.here());
  p.emit(oc_ldaddr, 2, 0);
  p.emit(oc_ldval, 2, 5);
  p.emit(oc_mrkstk, 0, fact);
  p.emit(oc_ldval, 2, 5);
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_sub_i);
  p.emit(oc_callsub, 0, 5);
  p.emit(oc_mul_i);
  p.emit(oc_store);
  p.emit(oc_retfunc);
  p.patch(start, p.here());
  p.emit(oc_ldaddr, 1, r);
  p.emit(oc_mrkstk, 0, fact);
  p.emit(oc_ldcon_i, 0, 7);
  p.emit(oc_callsub, 0, 5);
  p.emit(oc_store);
  p.emit(oc_ldval, 1, r);
  write_int(p);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("5040\n", v.run());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(5, v.top());
}

TEST(Machine, HaltsOfTheCore) {
  struct {
    const char* what;
    void (*build)(asmprog&);
    int32_t status;
  } cases[] = {
      {"main frame too large", [](asmprog& p) { p.t->btab[2].varsize = 5002; p.emit(oc_stop); }, stackfull},
      {"main frame below its mark cells",
       [](asmprog& p) {
         p.t->btab[2].varsize = -100;
         p.emit(oc_ldcon_i, 0, 1);
         p.emit(oc_stop);
       },
       stackfull},
      {"push beyond the segment",
       [](asmprog& p) {
         p.emit(oc_ldcon_i, 0, 1);
         p.emit(oc_jmp, 0, 0);
       },
       stackfull},
      {"store outside the stack",
       [](asmprog& p) {
         p.emit(oc_ldcon_i, 0, 20000);
         p.emit(oc_ldcon_i, 0, 1);
         p.emit(oc_store);
         p.emit(oc_stop);
       },
       stackfull},
      {"load through a negative address",
       [](asmprog& p) {
         p.emit(oc_ldcon_i, 0, -3);
         p.emit(oc_repadr);
         p.emit(oc_stop);
       },
       stackfull},
      {"pops below the stack",
       [](asmprog& p) {
         for (int k = 0; k < 5; k++) p.emit(oc_jmpiz, 0, 0);
         p.emit(oc_stop);
       },
       stackfull},
      {"jump past the code", [](asmprog& p) { p.emit(oc_jmp, 0, 3999); }, badcode},
      {"array index", [](asmprog& p) {
         int a = p.array(ints, ints, 1, 3);
         p.emit(oc_ldaddr, 1, 5);
         p.emit(oc_ldcon_i, 0, 4);
         p.emit(oc_ixary, 0, a);
         p.emit(oc_stop);
       }, badindex},
  };
  for (auto& c : cases) {
    asmprog p;
    c.build(p);
    vm v(p);
    v.run();
    EXPECT_EQ(c.status, v.m.status) << c.what;
    EXPECT_FALSE(v.ok) << c.what;
  }
}

TEST(Machine, StatementLimitOverridesStop) {
  asmprog p;
  p.emit(oc_ldcon_i, 0, 3);  // max_statements(3): the stop is the third instruction
  p.emit(oc_maxst);
  p.emit(oc_stop);
  vm v(p);
  v.run();
  EXPECT_EQ(steplimit, v.m.status);
  EXPECT_EQ("statement limit of 3 reached (possible livelock)", reason_text(v.m));
  // The limit survives a rerun: now it stops the run at maxst itself.
  p.patch(0, 2);
  v.run();
  EXPECT_EQ(steplimit, v.m.status);
  EXPECT_EQ(2, v.m.stmtcount);
}

TEST(Machine, UnknownCodesCountAsInstructions) {
  asmprog p;
  for (int op : {16, 106, 200, -5, 96, 78, 4}) p.emit(op);
  p.emit(oc_stop);
  vm v(p);
  v.run();
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(8, v.m.stmtcount);
}

TEST(Machine, BlocksSetsAndConversions) {
  asmprog p;
  for (int k = 0; k < 6; k++) p.global("a", ints);
  for (int k = 0; k < 4; k++) {  // a[k] := k + 1
    p.emit(oc_ldaddr, 1, 5 + k);
    p.emit(oc_ldcon_i, 0, k + 1);
    p.emit(oc_store);
  }
  p.emit(oc_ldaddr, 1, 6);  // copy cells 5..8 to 6..9, upwards, cell by cell
  p.emit(oc_ldaddr, 1, 5);
  p.emit(oc_cpblk, 0, 4);
  p.emit(oc_ldaddr, 1, 5);  // push cells 5..7
  p.emit(oc_ldblk, 0, 3);
  p.emit(oc_add_i);
  p.emit(oc_add_i);
  write_int(p);
  int rr = p.real(2.5);
  p.emit(oc_ldcon_r, 0, rr);  // an empty set from ldcon.i 0 in a cell that held a real
  p.emit(oc_jmpiz, 0, p.here() + 1);  // pops the real
  p.emit(oc_ldcon_i, 0, 0);
  p.emit(oc_wrval, 0, 5);
  p.emit(oc_wrlin);
  p.emit(oc_ldcon_i, 0, 3);  // ifloat of the cell below the top
  p.emit(oc_ldcon_i, 0, 1);
  p.emit(oc_ifloat, 0, 1);
  p.emit(oc_jmpiz, 0, p.here() + 1);
  p.emit(oc_wrval, 0, 4);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("3\n00000000000000000\n 3.000000000000000E+000", v.run());
  EXPECT_EQ(1, v.cell(9).ival());
}

TEST(Machine, TraceLines) {
  asmprog p;
  p.emit(oc_ldcon_i, 0, -1);
  p.emit(oc_jmpiz, 0, 3);
  p.emit(oc_stop);
  p.emit(oc_stop);
  vm v(p);
  v.m.set.trace = true;
  EXPECT_EQ("[   0]      selec1    0   -1\n[   1]       jmpiz    0    3\n[   2]        stop    0    0\n",
            v.run());
}

TEST(Machine, CheckProgramRefusesOperandsOutOfRange) {
  struct {
    objorder o;
    const char* problem;
  } cases[] = {
      {{oc_ldval, 9, 5}, "instruction 0 (ldval) has the level 9"},
      {{oc_mrkstk, 0, 77}, "instruction 0 (mrkstk) has the identifier 77"},
      {{oc_ixary, 0, 1}, "instruction 0 (ixary) has the array 1"},
      {{oc_ldcon_r, 0, 101}, "instruction 0 (ldcon.r) has the real constant 101"},
  };
  for (auto& c : cases) {
    asmprog p;
    p.emit(c.o.op, c.o.x, c.o.y);
    std::string problem;
    EXPECT_FALSE(check_program(*p.t, p.code.get(), &problem));
    EXPECT_EQ(c.problem, problem);
  }
  // Frame sizes the machine builds frames from: at least the five linkage
  // cells (the main program's mark cells and variables start at cell 1).
  struct {
    int mainsize, blocksize;
    const char* problem;
  } sizes[] = {
      {-100, 5, "the main program's frame size -100 is below 5"},
      {4, 5, "the main program's frame size 4 is below 5"},
      {5, -3, "instruction 0 (mrkstk) has the frame size -3"},
      {5, 4, "instruction 0 (mrkstk) has the frame size 4"},
  };
  for (auto& c : sizes) {
    asmprog p;
    p.t->btab[2].varsize = vlt::index(c.mainsize);
    int b = p.block(0, 5, c.blocksize);
    int f = p.enter("f", prozedure, notyp, 0, 2, b);
    p.emit(oc_mrkstk, 0, f);
    std::string problem;
    EXPECT_FALSE(check_program(*p.t, p.code.get(), &problem));
    EXPECT_EQ(c.problem, problem);
  }
  asmprog good;
  good.emit(oc_ldval, 7, 5);
  EXPECT_TRUE(check_program(*good.t, good.code.get(), nullptr));
}
