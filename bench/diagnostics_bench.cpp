// What the diagnostics' observer costs a run: semaphore hand-offs and scheduling decisions with it (the
// default) and without it (-q). The per-instruction loop never calls it; only the out-of-line paths do.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"

namespace fs = std::filesystem;

namespace {

// Two processes hand a token back and forth 4000 times: every iteration
// is a wait that blocks, a signal that releases, and scheduling decisions.
const char* const pingpong =
    "program pingpong;\n"
    "var ping, pong: semaphore; n: integer;\n"
    "process a; var i: integer;\n"
    "begin for i := 1 to 4000 do begin wait(ping); n := n + 1; signal(pong) end end;\n"
    "process b; var i: integer;\n"
    "begin for i := 1 to 4000 do begin signal(ping); wait(pong) end end;\n"
    "begin n := 0; cobegin a; b coend; writeln(n) end.\n";

std::string compiled() {
  fs::path dir = fs::temp_directory_path() / "veltra_bench";
  fs::create_directories(dir);
  std::string src = (dir / "pingpong.vlt").string();
  std::ofstream(src) << pingpong;
  std::string obj = (dir / "pingpong.obj").string();
  vlt::run_compiler({src, (dir / "pingpong.lst").string(), obj}, [](std::string_view) {},
                    [](std::string_view) {});
  return obj;
}

void run_pingpong(benchmark::State& state, bool quiet) {
  const std::string obj = compiled();
  std::vector<std::string> args{"-1", obj};
  if (quiet) args.insert(args.begin(), "-q");
  for (auto _ : state) {
    vlt::string_console con;
    if (vlt::run_interpreter(args, con) != 0) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(con.output().size());
  }
}

void BM_pingpong_observed(benchmark::State& state) { run_pingpong(state, false); }
BENCHMARK(BM_pingpong_observed)->Unit(benchmark::kMicrosecond);

void BM_pingpong_quiet(benchmark::State& state) { run_pingpong(state, true); }
BENCHMARK(BM_pingpong_quiet)->Unit(benchmark::kMicrosecond);

}  // namespace
