// The trace (-t) written to a file, in lines per second, and one trace line formatted against the old way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/loop_program.h"
#include "bench/targets.h"
#include "common/opcodes.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "tests/trace_layout.h"

namespace fs = std::filesystem;
using namespace vlt;

namespace {

// A run of the loop program with the trace on, its output through the real
// console into a file, emptied before each run. The rate counts trace lines.
void BM_trace_to_file(benchmark::State& state) {
  vlt_bench::loop_program p(1);
  const std::string name = (fs::temp_directory_path() / ("veltra_bench_trace." + std::to_string(getpid()))).string();
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot create the trace file");
    return;
  }
  machine m;
  m.prog = p.t.get();
  m.code = p.code.get();
  m.stmtlimit = INT32_MAX;
  m.set.trace = true;
  int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      state.SkipWithError("cannot empty the trace file");
      break;
    }
    state.ResumeTiming();
    posix_console con(-1, fd, 2);
    m.con = &con;
    bool ok = interpret(m);
    con.flush();
    if (!ok || con.output_error() != 0) {
      state.SkipWithError("the traced run did not end normally");
      break;
    }
    lines += m.stmtcount;
  }
  ::close(fd);
  ::unlink(name.c_str());
  state.counters["lines_per_second"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_trace_to_file)->Unit(benchmark::kMillisecond)->UseRealTime();

// Formatting alone, over the loop program's instructions: 0 the old way (with printf), 1 the new.
void BM_trace_format(benchmark::State& state) {
  vlt_bench::loop_program p(1);
  const bool fresh = state.range(0) != 0;
  int64_t lines = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int pc = 0; pc < p.n; pc++) {
      const objorder& o = p.code[pc];
      if (fresh) {
        char line[trace_line_max];
        bytes += format_trace_line(line, pc, o.op, o.x, o.y);
        benchmark::DoNotOptimize(line);
      } else {
        bytes += layout_line(pc, o.op, o.x, o.y).size();
      }
    }
    lines += p.n;
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["ns_per_line"] =
      benchmark::Counter(double(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_trace_format)->Arg(0)->Arg(1);

const bool trace_targets =
    vlt_bench::add_target({4, "-t to a file, million lines/s",
                           [](const vlt_bench::results& r) {
                             return r.counter("BM_trace_to_file/real_time", "lines_per_second") / 1e6;
                           },
                           10, false});

}  // namespace
