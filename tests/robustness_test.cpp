// Damaged code never crashes the machine: random programs run to a halt and leave a report.
#include <gtest/gtest.h>

#include <random>

#include "asm_helper.h"
#include "interpreter/postmortem.h"

using namespace vlt;
using namespace vlt::testing;

// Random instructions with random operands, in tables with one of each kind
// of entry. Whatever check_program accepts must run to some halt within the
// statement limit and give a report, without a fault that the sanitizers see.
// (sleep is left out: a long timed wait is no fault, only slow.)
TEST(Robustness, RandomProgramsHaltCleanly) {
  std::mt19937 gen(12345);
  const int interesting[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 21, 22, 23, 24, 25, 26,
                             27, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 52, 58, 59, 61, 71, 72,
                             98, 104, 105, 107, 140, 144, 4, 5};
  int ran = 0;
  for (int trial = 0; trial < 400; trial++) {
    asmprog p;
    p.global("g", ints, 3);
    int b = p.block(0, 6, 9);
    p.enter("f", funktion, ints, 0, 2, b, 1);
    p.array(ints, ints, -2, 5, 1);
    p.real(1.5);
    p.string("abcdef");
    int n = 1 + int(gen() % 60);
    for (int i = 0; i < n; i++) {
      int op = interesting[gen() % (sizeof interesting / sizeof interesting[0])];
      int x = int(gen() % 9) - 1;
      int y;
      switch (gen() % 4) {
        case 0: y = int(gen() % 70000) - 35000; break;
        case 1: y = int(gen() % (n + 2)); break;
        case 2: y = int(gen() % 8); break;
        default: y = int(gen() % 30) - 10;
      }
      if (op == oc_mrkstk) y = 1 + int(gen() % 2);
      if (op == oc_ixary || op == oc_ldcon_r) y = 1;
      if (op == oc_mrkstk || op == oc_callsub) x = int(gen() % 2);
      p.emit(op, x, y);
    }
    p.t->tab[2].adr = int16_t(gen() % n);
    if (!check_program(*p.t, p.code.get(), nullptr)) continue;
    vm v(p, "12 3.5e2 x\n16#ff\n");
    v.m.stmtlimit = 5000;
    v.run();
    EXPECT_NE(running, v.m.status);
    if (!v.ok) {
      EXPECT_FALSE(report_text(v.m).empty());
    }
    ran++;
  }
  EXPECT_GT(ran, 200);
}
