// Exploration: runs per second on one core and on many, virtual time for sleeping programs,
// and the runs each strategy needs to find the first failure of small faulty programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "bench/targets.h"
#include "common/objfile.h"
#include "compiler/driver.h"
#include "analysis/explore.h"
#include "analysis/sourcemap.h"

namespace fs = std::filesystem;
using namespace vlt;

namespace {

// bench/programs/NAME.vlt, compiled once and loaded.
struct program {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  sourcemap map;
  bool ok = false;

  explicit program(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / "veltra_bench";
    fs::create_directories(dir);
    std::string src = (fs::path(VELTRA_BENCH_PROGRAMS_DIR) / name).string() + ".vlt";
    std::string base = (dir / name).string();
    if (run_compiler({src, base + ".lst", base + ".obj"}, [](std::string_view) {}, [](std::string_view) {}) != 0)
      return;
    std::string bytes;
    ok = readobject(base + ".obj", *t, code.get(), nullptr, nullptr, &bytes) == loaded;
    if (ok) map = find_sourcemap({base + ".obj", object_hash(bytes), src}, *t, code.get(), nullptr);
  }
};

const program& loaded_program(const std::string& name) {
  static std::map<std::string, std::unique_ptr<program>> cache;
  auto& p = cache[name];
  if (!p) p = std::make_unique<program>(name);
  return *p;
}

int cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

double runs_per_second(const program& p, uint64_t runs, int jobs) {
  explore_settings s;
  s.runs = runs;
  s.jobs = jobs;
  exploration e = explore(*p.t, p.code.get(), p.map, "", s);
  return double(e.runs) / e.seconds;
}

// Runs per second of the ~100-line dining philosophers (5 philosophers, 3
// meals each) on one thread, on min(8, cores) threads and on every core,
// side by side. Targets: at least 5000 runs/s on one core, and a speed-up
// of at least 0.8 times the number of threads, up to 8.
void BM_explore_philosophers(benchmark::State& state) {
  const program& p = loaded_program("philosophers");
  if (!p.ok) return state.SkipWithError("philosophers does not compile");
  const int eight = std::min(8, cores());
  double one = 0, some = 0, all = 0;
  for (auto _ : state) {
    one = runs_per_second(p, 10000, 1);
    some = runs_per_second(p, 40000, eight);
    all = runs_per_second(p, 60000, cores());
  }
  state.counters["runs_per_s_1_thread"] = one;
  state.counters["threads"] = eight;
  state.counters["runs_per_s_threads"] = some;
  state.counters["speedup_threads"] = some / one;
  state.counters["cores"] = cores();
  state.counters["runs_per_s_cores"] = all;
  state.counters["speedup_cores"] = all / one;
}
BENCHMARK(BM_explore_philosophers)->Iterations(1)->Unit(benchmark::kMillisecond);

const bool explore_targets = [] {
  const char* b = "BM_explore_philosophers/iterations:1";
  vlt_bench::add_target({10, "schedules: explored philosophers runs/s on one core",
                         [=](const vlt_bench::results& r) { return r.counter(b, "runs_per_s_1_thread"); }, 5000,
                         false});
  vlt_bench::add_target({10, "schedules: speed-up on min(8, cores) threads / 0.8 x threads",
                         [=](const vlt_bench::results& r) {
                           return r.counter(b, "speedup_threads") / (0.8 * r.counter(b, "threads"));
                         },
                         1, false});
  vlt_bench::add_target({11, "schedules: virtual-time run of 10 minutes of sleeps, ms",
                         [](const vlt_bench::results& r) {
                           return r.ns_per_iteration("BM_virtual_time_sleepers") / 1e6;
                         },
                         10, true});
  return true;
}();

// One run in virtual time of processes that sleep ten minutes in all.
// Target: under 10 ms.
void BM_virtual_time_sleepers(benchmark::State& state) {
  const program& p = loaded_program("sleepers");
  if (!p.ok) return state.SkipWithError("sleepers does not compile");
  trial tr(*p.t, p.code.get(), "", run_settings{});
  for (auto _ : state) {
    tr.run(first_seed);
    if (tr.state().status != finished) state.SkipWithError("the run did not end normally");
  }
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_virtual_time_sleepers)->Unit(benchmark::kMillisecond);

// ---- strategies ----

// A run fails when it halts, except at the statement limit, or prints a
// line with FAIL. (The statement limit is counted apart: strict priorities
// let a busy-waiting process starve the others, which is no fault of the
// program's.)
bool failed(const trial& tr) {
  int32_t st = tr.state().status;
  return (st != finished && st != steplimit) || tr.output().find("\nFAIL") != std::string::npos;
}

// For one program and one strategy: over 40 base seeds, the runs until the
// first failure (from the base seed's run 0 on, at most 2000 runs), their
// mean and the share of bases that found one; and over the first 1000 runs
// of the first base, the share of runs that fail and that reach the
// statement limit.
void BM_first_failure(benchmark::State& state, const char* name, int depth) {
  const program& p = loaded_program(name);
  if (!p.ok) return state.SkipWithError("the program does not compile");
  const int bases = 40;
  const uint64_t cap = 2000;
  double found = 0, total = 0, failing = 0, limits = 0;
  for (auto _ : state) {
    found = total = failing = limits = 0;
    for (int b = 0; b < bases; b++) {
      uint64_t base = run_seed(20101, uint64_t(b));
      run_settings set;
      set.priority_depth = depth;
      if (depth) set.priority_steps = priority_steps(*p.t, p.code.get(), "", set, base);
      trial tr(*p.t, p.code.get(), "", set);
      uint64_t until = b == 0 ? 1000 : cap;
      bool seen = false;
      for (uint64_t i = 0; i < until; i++) {
        tr.run(run_seed(base, i));
        bool f = failed(tr);
        if (b == 0) {
          failing += f;
          limits += tr.state().status == steplimit;
        }
        if (f && !seen) {
          seen = true;
          found++;
          total += double(i + 1);
          if (b != 0) break;
        }
      }
    }
  }
  state.counters["runs_to_first_failure"] = found ? total / found : 0;
  state.counters["found_share"] = found / bases;
  state.counters["failing_share"] = failing / 1000;
  state.counters["statement_limit_share"] = limits / 1000;
}

const char* const faulty[] = {"lostupdate", "peterson", "philosophers", "missingsignal", "lostwakeup", "overrun"};

const int registered = [] {
  for (const char* name : faulty)
    for (int depth : {0, 2, 3}) {
      std::string label = std::string("BM_first_failure/") + name + (depth ? "/priorities_d" + std::to_string(depth) : "/random_slices");
      benchmark::RegisterBenchmark(label.c_str(), BM_first_failure, name, depth)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  return 0;
}();

}  // namespace
