// A compute-bound loop of object code, built directly into the tables.
#pragma once

#include <memory>

#include "common/opcodes.h"
#include "common/tables.h"

namespace vlt_bench {

using namespace vlt;

// for j := 1 to outer do begin i := 0; s := 0; while i < 30000 do begin i := i + 1; s := i - s end end
// Globals: j at 5, i at 6, s at 7. Fifteen instructions per inner iteration.
struct loop_program {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  int n = 0;
  int emit(int op, int x = 0, int y = 0) {
    code[n] = objorder{op, int8_t(x), int16_t(y)};
    return n++;
  }
  explicit loop_program(int outer) {
    t->progname = make_alfa("bench");
    t->ntab = 1;
    t->tab[1].name = make_alfa("_main");
    t->tab[1].object = prozedure;
    t->tab[1].ref = 2;
    t->mainidx = 1;
    t->nbtab = 2;
    t->btab[1] = btabrec{1, 1, 0, 0, 0};
    t->btab[2] = btabrec{0, 1, 5, 8, 1};
    emit(oc_ldaddr, 1, 5);
    emit(oc_ldcon_i, 0, 1);
    emit(oc_ldcon_i, 0, int16_t(outer));
    int f1 = emit(oc_for1up);
    int body = emit(oc_ldaddr, 1, 6);
    emit(oc_ldcon_i, 0, 0);
    emit(oc_store);
    emit(oc_ldaddr, 1, 7);
    emit(oc_ldcon_i, 0, 0);
    emit(oc_store);
    int cond = emit(oc_ldval, 1, 6);
    emit(oc_ldcon_i, 0, 30000);
    emit(oc_rellt_i);
    int jz = emit(oc_jmpiz);
    emit(oc_ldaddr, 1, 6);
    emit(oc_ldval, 1, 6);
    emit(oc_ldcon_i, 0, 1);
    emit(oc_add_i);
    emit(oc_store);
    emit(oc_ldaddr, 1, 7);
    emit(oc_ldval, 1, 6);
    emit(oc_ldval, 1, 7);
    emit(oc_sub_i);
    emit(oc_store);
    emit(oc_jmp, 0, cond);
    code[jz].y = int16_t(n);
    emit(oc_for2up, 0, body);
    code[f1].y = int16_t(n);
    emit(oc_stop);
    t->ncode = n;
  }
};

}  // namespace vlt_bench
