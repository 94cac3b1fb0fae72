// Nanoseconds per executed instruction of a compute-bound loop, end-of-instruction steps included.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/loop_program.h"
#include "common/opcodes.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

using namespace vlt;
using vlt_bench::loop_program;

namespace {

void BM_interpret_loop(benchmark::State& state) {
  loop_program p(int(state.range(0)));
  string_console con;
  machine m;
  m.prog = p.t.get();
  m.code = p.code.get();
  m.con = &con;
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
BENCHMARK(BM_interpret_loop)->Arg(20)->Unit(benchmark::kMillisecond);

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
