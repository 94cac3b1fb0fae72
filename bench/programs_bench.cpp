// Whole-program timings: compiling a large source, and compiling and running example programs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/large_source.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"

namespace fs = std::filesystem;

namespace {

void BM_compile_large(benchmark::State& state) {
  // Built once outside the loop, so the timing covers the compilation and not the assembly of the
  // source text.
  const std::string src = vlt_bench::large_source();
  for (auto _ : state) {
    auto s = vlt::compile_text(src);
    if (!s->success) state.SkipWithError("the program does not compile");
    // Using the code size as a result keeps the optimiser from discarding the work that produced
    // it.
    benchmark::DoNotOptimize(s->t.ncode);
  }
}
BENCHMARK(BM_compile_large)->Unit(benchmark::kMicrosecond);

// Compiles examples/NAME.vlt once, then loads and runs it with vlt2int -1.
void run_example(benchmark::State& state, const char* name) {
  fs::path dir = fs::temp_directory_path() / "veltra_bench";
  // Succeeds as well when the directory is already there, as after an earlier run.
  fs::create_directories(dir);
  std::string src = (fs::path(VELTRA_EXAMPLES_DIR) / name).string() + ".vlt";
  std::string obj = (dir / name).string() + ".obj";
  std::string lst = (dir / name).string() + ".lst";
  // Compiled before the loop and so not timed; the two empty callbacks drop the text they are
  // handed. A failure returns before any iteration starts.
  if (vlt::run_compiler({src, lst, obj}, [](std::string_view) {}, [](std::string_view) {}) != 0) {
    state.SkipWithError("the example does not compile");
    return;
  }
  for (auto _ : state) {
    // A new console each time keeps the output of one run from piling up on the next; its
    // construction is part of the measured time.
    vlt::string_console con;
    // The object file is named anew in each iteration, so the figure includes loading it as well
    // as executing it.
    if (vlt::run_interpreter({"-1", obj}, con) != 0) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(con.output().size());
  }
}

void BM_run_sieve(benchmark::State& state) { run_example(state, "sieve"); }
BENCHMARK(BM_run_sieve)->Unit(benchmark::kMicrosecond);

void BM_run_sortrecords(benchmark::State& state) { run_example(state, "sortrecords"); }
BENCHMARK(BM_run_sortrecords)->Unit(benchmark::kMicrosecond);

// Twelve processes passing numbers along channels: the rendezvous path.
void BM_run_primes(benchmark::State& state) { run_example(state, "primes"); }
BENCHMARK(BM_run_primes)->Unit(benchmark::kMicrosecond);

}  // namespace
