// Damaged code never crashes the machine: random programs run to a halt and leave a report.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// The same for the synchronisation and rendezvous instructions, whose
// operands are addresses read from the stack. Each is preceded by pushes of
// the operands it expects, mostly addresses of the main frame's first cells,
// so that the instructions meet each other's queues, channels and entries;
// now and then a value is a mark, a zero or off the stack. Processes are
// started between cobegin and coend. (Small values keep select timeouts short.)
TEST(Robustness, RandomSynchronisationHaltsCleanly) {
  std::mt19937 gen(4242);
  auto pick = [&](int n) { return int(gen() % unsigned(n)); };
  int halts[32] = {};
  for (int trial = 0; trial < 600; trial++) {
    asmprog p;
    p.global("g", ints, 40);  // cells 5..44
    int b = p.block(0, 5, 12);
    int w = p.enter("w", type1, procs, 0, 2, b, 1);
    auto value = [&] {
      int r = pick(50);
      return r == 0 ? -1 : r == 1 ? 0 : r == 2 ? -30000 : r < 7 ? pick(4) : 5 + pick(40);
    };
    auto push = [&](int v) { p.emit(oc_ldcon_i, 0, v); };
    auto size = [&] {  // a size operand, now and then a damaged one
      int r = pick(40);
      return r == 0 ? -1 - pick(40) : r == 1 ? 20000 : pick(3);
    };
    auto addr = [&] { push(value()); };
    int groups = 1 + pick(30);
    std::vector<int> jumps;
    if (pick(2)) {  // start up to three processes first
      p.emit(oc_cobeg);
      for (int k = pick(4); k > 0; k--) {
        p.emit(oc_mrkstk, 1, w);
        p.emit(oc_ldaddr, 1, 5 + pick(40));
        p.emit(oc_procv);
        p.emit(oc_callsub, 1, 4);
      }
      p.emit(oc_coend);
    }
    for (int g = 0; g < groups; g++) {
      switch (pick(14)) {
        case 0: addr(); p.emit(pick(2) ? oc_wait : oc_signal); break;
        case 1: addr(); push(pick(3)); p.emit(oc_sinit); break;
        case 2: addr(); p.emit(pick(2) ? oc_delay : oc_resum); break;
        case 3: addr(); p.emit(oc_enmon); break;
        case 4: p.emit(pick(2) ? oc_exmon : oc_prtex, pick(2)); break;
        case 5: jumps.push_back(p.emit(oc_prtjmp)); break;
        case 6: jumps.push_back(p.emit(oc_prtcnd)); addr(); p.emit(pick(2) ? oc_prtsel : oc_prtslp); break;
        case 7: addr(); push(value()); p.emit(oc_chanwr, pick(2), size()); break;
        case 8: addr(); addr(); p.emit(oc_chanrd, 0, size()); break;
        case 9: {
          int y = pick(3);
          addr();
          push(pick(8));
          for (int k = 0; k < y; k++) push(value());
          p.emit(oc_ecall, 0, pick(10) == 0 ? size() : y);
          break;
        }
        case 10: addr(); p.emit(pick(2) ? oc_acpt1 : oc_acpt2, 0, size()); break;
        case 11: {
          push(-1);
          for (int d = pick(4); d > 0; d--) {
            int kind = pick(5);
            push(pick(4) == 0 ? 0 : value());
            push(value());
            push(kind);
            push(pick(3));
            jumps.push_back(p.emit(oc_ldcon_i));
            push(value());
          }
          p.emit(oc_selec0, pick(2), pick(3));
          break;
        }
        case 12: p.emit(oc_rep1c, 1, pick(45)); addr(); jumps.push_back(p.emit(oc_rep2c)); break;
        default: jumps.push_back(p.emit(pick(2) ? oc_jmp : oc_retproc)); break;
      }
    }
    p.emit(oc_stop);
    for (int j : jumps) p.patch(j, pick(p.here()));  // continuations and jump targets
    p.t->tab[w].adr = int16_t(pick(p.here()));
    ASSERT_TRUE(check_program(*p.t, p.code.get(), nullptr));
    vm v(p);
    v.m.stmtlimit = 3000;
    v.run();
    EXPECT_NE(running, v.m.status);
    if (!v.ok) {
      EXPECT_FALSE(report_text(v.m).empty());
    }
    if (v.m.status >= 0 && v.m.status < 32) halts[v.m.status]++;
  }
  // The programs reach the halts of the synchronisation instructions.
  for (int32_t h : {deadlock, chanerror, closedguards, deadentry, seminit, steplimit}) EXPECT_GT(halts[h], 0) << h;
}
