// Nanoseconds per executed instruction of a compute-bound loop, end-of-instruction steps included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/loop_program.h"
#include "bench/targets.h"
#include "common/opcodes.h"
#include "interpreter/arith.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/ticks.h"

using namespace vlt;
using vlt_bench::loop_program;

namespace {

// The machine running the loop program: its main program, no processes.
struct machine_run {
  loop_program p;
  string_console con;
  machine m;
  explicit machine_run(int outer, bool virtual_time = false) : p(outer) {
    m.prog = p.t.get();
    m.code = p.code.get();
    m.con = &con;
    m.set.virtual_time = virtual_time;
    m.stmtlimit = INT32_MAX;
  }
  // One run; the number of instructions executed, or -1 after an abnormal end.
  int64_t operator()() {
    con.clear_output();
    return interpret(m) ? m.stmtcount : -1;
  }
};

// The floor: the same instructions, with the same checks, and the same
// end of instruction as the machine's loop (the clock read and its tick,
// the top check, the statement count and limit, the status test), but
// dispatched by a jump at the end of each handler (computed goto) and with
// the fetched instruction and all the hot state in locals. What the
// machine's loop costs beyond this is the loop's own shape: its switch, its
// spilled locals, its process-choice test at the top.
//
// One run of the program on a stack of stacksize cells; the number of
// instructions executed, or -1 after an abnormal end.
int64_t threaded_floor(const loop_program& p, stackrec* const S) {
  const objorder* const code = p.code.get();
  const unsigned ncode = unsigned(p.n);
  const std::atomic<uint32_t>& clk = system_ticks().count();
  void* handler[maxobjcode + 1];
  for (void*& h : handler) h = &&op_none;
  handler[oc_ldaddr] = &&op_ldaddr;
  handler[oc_ldval] = &&op_ldval;
  handler[oc_ldcon_i] = &&op_ldcon_i;
  handler[oc_store] = &&op_store;
  handler[oc_add_i] = &&op_add_i;
  handler[oc_sub_i] = &&op_sub_i;
  handler[oc_rellt_i] = &&op_rellt_i;
  handler[oc_jmpiz] = &&op_jmpiz;
  handler[oc_jmp] = &&op_jmp;
  handler[oc_for1up] = &&op_for1up;
  handler[oc_for2up] = &&op_for2up;
  handler[oc_stop] = &&op_stop;
  int16_t D[lmax + 2] = {};
  const int slimit = mainsize;
  int pc = 0, top = 7, status = running;
  int32_t count = 0;
  const int32_t limit = INT32_MAX;
  uint32_t lasttime = clk.load(std::memory_order_relaxed);
  int64_t clock = 0;
  objorder ir;
  auto valid = [](int a) { return unsigned(a - 1) < unsigned(stacksize); };

// The fetch with its pc check, and the dispatch.
#define VLT_FETCH                                                                \
  do {                                                                           \
    if (__builtin_expect(unsigned(pc) >= ncode, 0)) {                            \
      status = badcode;                                                          \
      goto done;                                                                 \
    }                                                                            \
    ir = code[pc++];                                                             \
    goto* (unsigned(ir.op) <= unsigned(maxobjcode) ? handler[ir.op] : &&op_none); \
  } while (0)
// The end of an instruction, then the next one.
#define VLT_NEXT                                                                       \
  do {                                                                                 \
    uint32_t now = clk.load(std::memory_order_relaxed);                                \
    if (__builtin_expect(now != lasttime, 0)) {                                        \
      lasttime = now;                                                                  \
      clock++;                                                                         \
    }                                                                                  \
    if (__builtin_expect(unsigned(top) > unsigned(stacksize), 0) && status == running) \
      status = stackfull;                                                              \
    if (__builtin_expect(++count >= limit, 0)) status = steplimit;                     \
    if (__builtin_expect(status != running, 0)) goto done;                             \
    VLT_FETCH;                                                                         \
  } while (0)

  VLT_FETCH;
op_ldaddr: {
  int v = D[ir.x] + ir.y;
  if (__builtin_expect(++top > slimit, 0)) status = stackfull;
  else S[top].set_ival(v);
  VLT_NEXT;
}
op_ldval: {
  int a = D[ir.x] + ir.y;
  if (__builtin_expect(++top > slimit, 0) || __builtin_expect(!valid(a), 0)) status = stackfull;
  else S[top] = S[a];
  VLT_NEXT;
}
op_ldcon_i:
  if (__builtin_expect(++top > slimit, 0)) status = stackfull;
  else S[top].set_ival(ir.y);
  VLT_NEXT;
op_store: {
  int a = S[top - 1].ival();
  if (__builtin_expect(!valid(a), 0)) {
    status = stackfull;
  } else {
    S[a] = S[top];
    top -= 2;
  }
  VLT_NEXT;
}
op_add_i: {
  top--;
  int r;
  if (__builtin_expect(!int_add(S[top].ival(), S[top + 1].ival(), r), 0)) status = overflow;
  else S[top].set_ival(r);
  VLT_NEXT;
}
op_sub_i: {
  top--;
  int r;
  if (__builtin_expect(!int_sub(S[top].ival(), S[top + 1].ival(), r), 0)) status = overflow;
  else S[top].set_ival(r);
  VLT_NEXT;
}
op_rellt_i:
  top--;
  S[top].set_ival(S[top].ival() < S[top + 1].ival() ? 1 : 0);
  VLT_NEXT;
op_jmpiz:
  if (S[top].ival() == 0) pc = ir.y;
  top--;
  VLT_NEXT;
op_jmp:
  pc = ir.y;
  VLT_NEXT;
op_for1up: {
  int a = S[top - 2].ival(), init = S[top - 1].ival();
  if (S[top].ival() >= init) {
    if (__builtin_expect(!valid(a), 0)) status = stackfull;
    else S[a].set_ival(init);
  } else {
    top -= 3;
    pc = ir.y;
  }
  VLT_NEXT;
}
op_for2up: {
  int a = S[top - 2].ival();
  if (__builtin_expect(!valid(a), 0)) {
    status = stackfull;
  } else {
    int v = S[a].ival() + 1;
    if (S[top].ival() >= v) {
      S[a].set_ival(v);
      pc = ir.y;
    } else {
      top -= 3;
    }
  }
  VLT_NEXT;
}
op_stop:
  status = finished;
  VLT_NEXT;
op_none:
  VLT_NEXT;
#undef VLT_NEXT
#undef VLT_FETCH
done:
  benchmark::DoNotOptimize(clock);
  return status == finished ? count : -1;
}

// Nanoseconds per instruction of one way of running the loop program.
template <class Run>
void per_instruction(benchmark::State& state, Run&& run) {
  int64_t instructions = 0;
  for (auto _ : state) {
    int64_t n = run();
    if (n < 0) {
      state.SkipWithError("the loop did not end normally");
      break;
    }
    instructions += n;
  }
  state.counters["ns_per_instruction"] =
      benchmark::Counter(double(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["instructions"] = benchmark::Counter(double(instructions), benchmark::Counter::kAvgIterations);
}

void BM_interpret_loop(benchmark::State& state) {
  machine_run run(int(state.range(0)));
  per_instruction(state, run);
}
BENCHMARK(BM_interpret_loop)->Arg(20)->Unit(benchmark::kMillisecond);

// The loop of virtual time, whose clock counts instructions instead of
// reading the time of day.
void BM_interpret_loop_virtual_time(benchmark::State& state) {
  machine_run run(int(state.range(0)), true);
  per_instruction(state, run);
}
BENCHMARK(BM_interpret_loop_virtual_time)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_threaded_floor(benchmark::State& state) {
  loop_program p(int(state.range(0)));
  std::unique_ptr<stackrec[]> cells(new stackrec[stacksize + 1]);
  per_instruction(state, [&] { return threaded_floor(p, cells.get()); });
}
BENCHMARK(BM_threaded_floor)->Arg(20)->Unit(benchmark::kMillisecond);

// The machine's loop over the floor, the two run in turn in every
// iteration so that the machine's load weighs on both alike; the ratio is
// the median of the iterations' ratios.
void BM_loop_over_floor(benchmark::State& state) {
  machine_run run(int(state.range(0)));
  std::unique_ptr<stackrec[]> cells(new stackrec[stacksize + 1]);
  std::vector<double> ratios;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = run();
    auto t1 = std::chrono::steady_clock::now();
    int64_t b = threaded_floor(run.p, cells.get());
    auto t2 = std::chrono::steady_clock::now();
    if (a < 0 || a != b) {
      state.SkipWithError("the two runs did not execute the same instructions");
      break;
    }
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_loop_over_floor)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const bool floor_target = vlt_bench::add_target(
    {1, "main-program loop per instruction / threaded floor",
     [](const vlt_bench::results& r) {
       return r.counter("BM_loop_over_floor/20/min_time:2.000", "ratio");
     },
     1.25, true});

}  // namespace
