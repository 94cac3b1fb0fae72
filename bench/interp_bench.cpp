// Nanoseconds per executed instruction of a compute-bound loop, end-of-instruction steps included.
#include <benchmark/benchmark.h>

#include <memory>

#include "common/opcodes.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

using namespace vlt;

namespace {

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

// The default loop; with Virtual, the loop of virtual time, whose clock
// counts instructions instead of reading the time of day.
template <bool Virtual>
void BM_interpret_loop(benchmark::State& state) {
  loop_program p(int(state.range(0)));
  string_console con;
  machine m;
  m.prog = p.t.get();
  m.code = p.code.get();
  m.con = &con;
  m.set.virtual_time = Virtual;
  m.stmtlimit = INT32_MAX;
  int64_t instructions = 0;
  for (auto _ : state) {
    con.clear_output();
    bool ok = interpret(m);
    if (!ok) { state.SkipWithError(("the loop did not end normally: status " + std::to_string(m.status) + " at " + std::to_string(m.stmtcount)).c_str()); break; }
    instructions += m.stmtcount;
  }
  state.counters["ns_per_instruction"] =
      benchmark::Counter(double(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_interpret_loop<false>)->Name("BM_interpret_loop")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interpret_loop<true>)->Name("BM_interpret_loop_virtual_time")->Arg(20)->Unit(benchmark::kMillisecond);

// The floor: a bare switch over the same code with the same stack of cells,
// without any end-of-instruction step, overflow check or bounds check.
void BM_bare_switch(benchmark::State& state) {
  loop_program p(int(state.range(0)));
  std::unique_ptr<stackrec[]> cells(new stackrec[stacksize + 1]);
  stackrec* S = cells.get();
  int64_t instructions = 0;
  for (auto _ : state) {
    int pc = 0, top = 7;
    int64_t count = 0;
    for (;;) {
      const objorder ir = p.code[pc++];
      count++;
      switch (ir.op) {
        case oc_ldaddr: S[++top].set_ival(ir.y); break;
        case oc_ldval: S[++top] = S[ir.y]; break;
        case oc_ldcon_i: S[++top].set_ival(ir.y); break;
        case oc_store: S[S[top - 1].ival()] = S[top]; top -= 2; break;
        case oc_add_i: top--; S[top].set_ival(S[top].ival() + S[top + 1].ival()); break;
        case oc_sub_i: top--; S[top].set_ival(S[top].ival() - S[top + 1].ival()); break;
        case oc_rellt_i: top--; S[top].set_ival(S[top].ival() < S[top + 1].ival()); break;
        case oc_jmpiz: if (S[top--].ival() == 0) pc = ir.y; break;
        case oc_jmp: pc = ir.y; break;
        case oc_for1up: {
          int a = S[top - 2].ival(), init = S[top - 1].ival();
          if (S[top].ival() >= init) S[a].set_ival(init);
          else { top -= 3; pc = ir.y; }
          break;
        }
        case oc_for2up: {
          int a = S[top - 2].ival();
          int v = S[a].ival() + 1;
          if (S[top].ival() >= v) { S[a].set_ival(v); pc = ir.y; }
          else top -= 3;
          break;
        }
        case oc_stop: goto done;
        default: break;
      }
    }
  done:
    instructions += count;
    benchmark::DoNotOptimize(S[7].v);
  }
  state.counters["ns_per_instruction"] =
      benchmark::Counter(double(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_bare_switch)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
