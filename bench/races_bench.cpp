// What the race check costs a run: runs with it against the same runs without, in turn in one process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/races.h"
#include "bench/targets.h"
#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

namespace fs = std::filesystem;
using namespace vlt;

namespace {

// Ten processes compute on their own variables and leave each its result
// in a shared array, which the main program adds up after coend.
const char* const compute10 =
    "program compute10;\n"
    "const n = 10;\n"
    "var result: array [1..n] of integer;\n"
    "    i, total: integer;\n"
    "process type worker(id: integer);\n"
    "var j, k, s: integer;\n"
    "begin\n"
    "  for j := 1 to 12 do\n"
    "  begin\n"
    "    k := 0; s := 0;\n"
    "    while k < 3000 do begin k := k + 1; s := k - s end\n"
    "  end;\n"
    "  result[id] := s\n"
    "end;\n"
    "var w: array [1..n] of worker;\n"
    "begin\n"
    "  cobegin\n    for i := 1 to n do w[i](i)\n  coend;\n"
    "  total := 0;\n"
    "  for i := 1 to n do total := total + result[i];\n"
    "  writeln(total)\n"
    "end.\n";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program compiled once and loaded.
struct program {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  bool ok = false;

  program(const std::string& name, const std::string& source) {
    fs::path dir = fs::temp_directory_path() / "veltra_bench";
    fs::create_directories(dir);
    std::string base = (dir / ("races_" + name)).string();
    std::ofstream(base + ".vlt") << source;
    if (run_compiler({base + ".vlt", base + ".lst", base + ".obj"}, [](std::string_view) {},
                     [](std::string_view) {}) != 0)
      return;
    ok = readobject(base + ".obj", *t, code.get(), nullptr, nullptr) == loaded;
  }
};

// Runs of one program in virtual time from one seed, without a statement
// limit to speak of, with the race check or without any observer: the
// seconds of `repeat` runs.
struct timed_runs {
  const program& p;
  string_console con;
  machine m;
  sourcemap none;
  race_detector races;
  timed_runs(const program& prog) : p(prog), races(*prog.t, prog.code.get(), none) {
    m.prog = p.t.get();
    m.code = p.code.get();
    m.con = &con;
    m.set.virtual_time = true;
  }
  double operator()(bool checked, int repeat, bool& normal) {
    m.obs = checked ? &races : nullptr;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < repeat; k++) {
      con.clear_output();
      m.rng = first_seed;
      m.stmtlimit = INT32_MAX;
      normal = interpret(m) && normal;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The time of a run with -r over the time of the same run without, the
// two in turn in every iteration; short programs run many times for each.
void races_over_plain(benchmark::State& state, const program& p, int repeat) {
  if (!p.ok) return state.SkipWithError("the program does not compile");
  timed_runs runs(p);
  std::vector<double> ratios;
  for (auto _ : state) {
    bool normal = true;
    double plain = runs(false, repeat, normal);
    double checked = runs(true, repeat, normal);
    if (!normal) return state.SkipWithError("a run did not end normally");
    ratios.push_back(checked / plain);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["races"] = double(runs.races.races().size());
}

void BM_races_race(benchmark::State& state) {
  static const program p("race", slurp(fs::path(VELTRA_EXAMPLES_DIR) / ".." / "doc" / "examples" / "race.vlt"));
  races_over_plain(state, p, 200);
}
BENCHMARK(BM_races_race)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_races_philosophers(benchmark::State& state) {
  static const program p("philosophers", slurp(fs::path(VELTRA_BENCH_PROGRAMS_DIR) / "philosophers.vlt"));
  races_over_plain(state, p, 100);
}
BENCHMARK(BM_races_philosophers)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_races_compute10(benchmark::State& state) {
  static const program p("compute10", compute10);
  races_over_plain(state, p, 1);
}
BENCHMARK(BM_races_compute10)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const bool races_targets = [] {
  for (const char* name : {"race", "philosophers", "compute10"}) {
    const std::string bench = std::string("BM_races_") + name + "/min_time:1.000";
    vlt_bench::add_target({18, std::string("race check (-r) of ") + name + ": checked run / plain run",
                           [=](const vlt_bench::results& r) { return r.counter(bench, "ratio"); }, 3, true});
  }
  return true;
}();

}  // namespace
