// Whole-program timings: compiling a large source, and compiling and running example programs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/driver.h"

namespace fs = std::filesystem;

namespace {

// A program of many procedures and statements, near the code table's size.
std::string large_source() {
  std::string src = "program large;\nvar a: array [1..100] of integer; i, s: integer; r: real;\n";
  for (int p = 0; p < 40; p++) {
    src += "procedure p" + std::to_string(p) + "(n: integer; var t: integer);\nvar k: integer;\nbegin\n";
    src += "  for k := 1 to n do\n    if odd(k) then t := t + a[k] * 2 else t := t - k div 3;\n";
    src += "  r := r + n / 7.5;\n  writeln('p', n:4, t:8, r:10:3)\nend;\n";
  }
  src += "begin\n  s := 0; r := 0;\n  for i := 1 to 100 do a[i] := i;\n";
  for (int p = 0; p < 40; p++) src += "  p" + std::to_string(p) + "(" + std::to_string(p + 1) + ", s);\n";
  return src + "  writeln(s)\nend.\n";
}

void BM_compile_large(benchmark::State& state) {
  const std::string src = large_source();
  for (auto _ : state) {
    auto s = vlt::compile_text(src);
    if (!s->success) state.SkipWithError("the program does not compile");
    benchmark::DoNotOptimize(s->t.ncode);
  }
}
BENCHMARK(BM_compile_large)->Unit(benchmark::kMicrosecond);

// Compiles examples/NAME.vlt once, then loads and runs it with vlt2int -1.
void run_example(benchmark::State& state, const char* name) {
  fs::path dir = fs::temp_directory_path() / "veltra_bench";
  fs::create_directories(dir);
  std::string src = (fs::path(VELTRA_EXAMPLES_DIR) / name).string() + ".vlt";
  std::string obj = (dir / name).string() + ".obj";
  std::string lst = (dir / name).string() + ".lst";
  if (vlt::run_compiler({src, lst, obj}, [](std::string_view) {}, [](std::string_view) {}) != 0) {
    state.SkipWithError("the example does not compile");
    return;
  }
  for (auto _ : state) {
    vlt::string_console con;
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
