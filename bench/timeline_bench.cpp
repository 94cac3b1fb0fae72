// What recording a timeline costs a run of 2,000,000 instructions (five processes in fair mode
// passing a semaphore): the run alone, the run recorded, and the page made from the recording.
// Without a recorder the run has no observer: the loop is the one the other benchmarks measure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "analysis/sourcemap.h"
#include "analysis/timeline.h"
#include "analysis/timeline_page.h"
#include "bench/targets.h"
#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

namespace fs = std::filesystem;
using namespace vlt;

namespace {

// bench/programs/workers.vlt, compiled and loaded.
struct workers {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  sourcemap map;
  bool ok = false;

  workers() {
    fs::path dir = fs::temp_directory_path() / "veltra_bench";
    fs::create_directories(dir);
    const std::string src = (fs::path(VELTRA_BENCH_PROGRAMS_DIR) / "workers.vlt").string();
    const std::string base = (dir / "workers").string();
    if (run_compiler({src, base + ".lst", base + ".obj"}, [](std::string_view) {}, [](std::string_view) {}) != 0)
      return;
    std::string bytes;
    ok = readobject(base + ".obj", *t, code.get(), nullptr, nullptr, &bytes) == loaded;
    if (ok) map = find_sourcemap({base + ".obj", object_hash(bytes), src}, *t, code.get(), nullptr);
  }

  // One run in virtual time from the same seed, observed by o (or not); its seconds.
  double run(observer* o) const {
    string_console con;
    auto m = std::make_unique<machine>();
    m->prog = t.get();
    m->code = code.get();
    m->con = &con;
    m->set.virtual_time = true;
    m->rng = 7;
    m->obs = o;
    const auto start = std::chrono::steady_clock::now();
    interpret(*m);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Side by side in each iteration, so that both meet the same machine load.
void BM_timeline_cost(benchmark::State& state) {
  static const workers w;
  if (!w.ok) return state.SkipWithError("workers does not compile");
  double plain = 0, recorded = 0, page = 0;
  size_t bytes = 0, stretches = 0;
  int n = 0;
  for (auto _ : state) {
    plain += w.run(nullptr);
    timeline_recorder rec;
    recorded += w.run(&rec);
    const auto start = std::chrono::steady_clock::now();
    const page_timeline pt = prepare_page(rec.recorded());
    page_facts f;
    f.program = "workers";
    const std::string html = timeline_html(timeline_json(rec.recorded(), pt, w.map, f), f);
    page += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = html.size();
    stretches = pt.stretches;
    benchmark::DoNotOptimize(html.data());
    n++;
  }
  state.counters["plain_ms"] = 1e3 * plain / n;
  state.counters["recorded_ms"] = 1e3 * recorded / n;
  state.counters["page_ms"] = 1e3 * page / n;
  state.counters["recorded_over_plain"] = recorded / plain;
  state.counters["page_MB"] = double(bytes) / 1e6;
  state.counters["stretches"] = double(stretches);
}
BENCHMARK(BM_timeline_cost)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const bool targets = [] {
  const std::string b = "BM_timeline_cost/min_time:2.000";
  vlt_bench::add_target({20, "timeline: recorded run / plain run, 2,000,000 instructions",
                         [=](const vlt_bench::results& r) { return r.counter(b, "recorded_over_plain"); }, 2, true});
  vlt_bench::add_target({20, "timeline: its page for that run, MB",
                         [=](const vlt_bench::results& r) { return r.counter(b, "page_MB"); }, 20, true});
  return true;
}();

}  // namespace
