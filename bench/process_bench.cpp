// Code in processes against the same code in the main program, and semaphore hand-offs against plain instructions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/targets.h"
#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

namespace fs = std::filesystem;
using namespace vlt;

namespace {

// The loop that every program here computes with: 15 instructions a turn
// of the inner loop, on variables of the frame it runs in.
std::string compute_loop(const std::string& outer) {
  return "  for j := 1 to " + outer +
         " do\n"
         "  begin\n"
         "    k := 0; s := 0;\n"
         "    while k < 3000 do begin k := k + 1; s := k - s end\n"
         "  end\n";
}

// The loop in the main program, 120 turns of the outer loop.
std::string main_source() {
  return "program inmain;\nvar j, k, s: integer;\nbegin\n" + compute_loop("120") + "end.\n";
}

// The same loop in n processes (n dividing 120), each making its share of
// the 120 turns on variables of its own.
std::string process_source(int n) {
  return "program inprocs;\nconst n = " + std::to_string(n) +
         ";\nvar i: integer;\n"
         "process type worker(outer: integer);\nvar j, k, s: integer;\nbegin\n" +
         compute_loop("outer") +
         "end;\n"
         "var w: array [1..n] of worker;\n"
         "begin\n  cobegin\n    for i := 1 to n do w[i](120 div n)\n  coend\nend.\n";
}

// n processes in a ring, each waiting on its own semaphore and signalling
// the next one's, ring_handoffs hand-offs in all (n divides it): every
// signal releases the one process that waits, and every wait blocks until
// it does. A hand-off takes 13 instructions: the wait and the signal, and
// 11 plain ones that index the semaphores and count the turns.
constexpr int ring_handoffs = 20000;
std::string ring_source(int n) {
  return "program ring;\nconst n = " + std::to_string(n) + ";\nturns = " + std::to_string(ring_handoffs / n) +
         ";\nvar token: array [1..n] of semaphore;\n    i: integer;\n"
         "process type member(id: integer);\nvar k: integer;\nbegin\n"
         "  for k := 1 to turns do\n  begin\n    wait(token[id]);\n    signal(token[id mod n + 1])\n  end\n"
         "end;\n"
         "var m: array [1..n] of member;\n"
         "begin\n  for i := 1 to n do initial(token[i], 0);\n  initial(token[1], 1);\n"
         "  cobegin\n    for i := 1 to n do m[i](i)\n  coend\nend.\n";
}

// A program compiled once and loaded, by its source.
struct program {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  bool ok = false;

  explicit program(const std::string& source) {
    fs::path dir = fs::temp_directory_path() / "veltra_bench";
    fs::create_directories(dir);
    std::string base = (dir / ("procs" + std::to_string(std::hash<std::string>()(source)))).string();
    std::ofstream(base + ".vlt") << source;
    if (run_compiler({base + ".vlt", base + ".lst", base + ".obj"}, [](std::string_view) {},
                     [](std::string_view) {}) != 0)
      return;
    ok = readobject(base + ".obj", *t, code.get(), nullptr, nullptr) == loaded;
  }
};

const program& compiled(const std::string& source) {
  static std::map<std::string, std::unique_ptr<program>> cache;
  auto& p = cache[source];
  if (!p) p = std::make_unique<program>(source);
  return *p;
}

// Runs of a program on one machine, without an observer and without a
// statement limit to speak of; each run from the same seed.
struct machine_run {
  const program& p;
  string_console con;
  machine m;
  machine_run(const program& prog, bool fair) : p(prog) {
    m.prog = p.t.get();
    m.code = p.code.get();
    m.con = &con;
    m.set.fair = fair;
  }
  // Seconds per instruction of one run, or a negative value after an abnormal end.
  double operator()() {
    con.clear_output();
    m.rng = first_seed;
    m.stmtlimit = INT32_MAX;
    auto t0 = std::chrono::steady_clock::now();
    bool normal = interpret(m);
    auto t1 = std::chrono::steady_clock::now();
    return normal ? std::chrono::duration<double>(t1 - t0).count() / m.stmtcount : -1;
  }
};

// The median over the iterations of one figure per iteration.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per instruction, the loop in n processes over the loop in the main
// program, the two run in turn in every iteration.
void BM_processes_over_main(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool fair = state.range(1) != 0;
  const program& inmain = compiled(main_source());
  const program& inprocs = compiled(process_source(n));
  if (!inmain.ok || !inprocs.ok) return state.SkipWithError("a program does not compile");
  machine_run a(inmain, true), b(inprocs, fair);
  std::vector<double> ratios, per_instruction;
  for (auto _ : state) {
    double main_s = a(), procs_s = b();
    if (main_s < 0 || procs_s < 0) return state.SkipWithError("a run did not end normally");
    ratios.push_back(procs_s / main_s);
    per_instruction.push_back(procs_s);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["ns_per_instruction"] = median(per_instruction) * 1e9;
}
BENCHMARK(BM_processes_over_main)
    ->ArgsProduct({{1, 2, 10, 50}, {1, 0}})
    ->ArgNames({"procs", "fair"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Per instruction, the ring of n processes passing a token by semaphores
// over the loop in the main program, the two in turn in every iteration.
// Also the cost of the wait and the signal of a hand-off together, with
// the process switch they make, in plain instructions: the time of a
// hand-off less that of its plain instructions, over that of one.
void BM_handoff_over_plain(benchmark::State& state) {
  const int n = int(state.range(0));
  const program& inmain = compiled(main_source());
  const program& ring = compiled(ring_source(n));
  if (!inmain.ok || !ring.ok) return state.SkipWithError("a program does not compile");
  machine_run a(inmain, true), b(ring, true);
  std::vector<double> ratios;
  for (auto _ : state) {
    double plain_s = a(), ring_s = b();
    if (plain_s < 0 || ring_s < 0) return state.SkipWithError("a run did not end normally");
    ratios.push_back(ring_s / plain_s);
  }
  const double per_handoff = double(b.m.stmtcount) / ring_handoffs;
  state.counters["ratio"] = median(ratios);
  state.counters["sync_in_plain_instructions"] = per_handoff * median(ratios) - (per_handoff - 2);
}
BENCHMARK(BM_handoff_over_plain)->Arg(2)->Arg(50)->ArgName("procs")->Unit(benchmark::kMillisecond)->MinTime(1.0);

const bool process_targets = [] {
  for (int n : {1, 2, 10, 50})
    for (int fair : {1, 0}) {
      std::string name = "BM_processes_over_main/procs:" + std::to_string(n) + "/fair:" + std::to_string(fair) +
                         "/min_time:1.000";
      vlt_bench::add_target({2,
                             "loop in " + std::to_string(n) + (n == 1 ? " process, " : " processes, ") +
                                 (fair ? "fair" : "unfair") + " / main program, per instruction",
                             [=](const vlt_bench::results& r) { return r.counter(name, "ratio"); }, 1.3, true});
    }
  // Flat: each ratio is measured against the main program in turn with it.
  vlt_bench::add_target({2, "unfair: per instruction in 50 processes / in 1 process",
                         [](const vlt_bench::results& r) {
                           return r.counter("BM_processes_over_main/procs:50/fair:0/min_time:1.000", "ratio") /
                                  r.counter("BM_processes_over_main/procs:1/fair:0/min_time:1.000", "ratio");
                         },
                         1.1, true});
  for (int n : {2, 50}) {
    std::string name = "BM_handoff_over_plain/procs:" + std::to_string(n) + "/min_time:1.000";
    vlt_bench::add_target({3, "semaphore ring of " + std::to_string(n) + ": per instruction / plain instruction",
                           [=](const vlt_bench::results& r) { return r.counter(name, "ratio"); }, 3, true});
  }
  return true;
}();

}  // namespace
