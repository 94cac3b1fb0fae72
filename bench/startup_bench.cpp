// Start-up: vlt2int -1 and vlt2comp on a hello program against /bin/true, and what parts of a start cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/targets.h"
#include "compiler/driver.h"
#include "compiler/errors.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const hello_source = "program hello;\nbegin\n  writeln('Hello, world')\nend.\n";

// A directory holding hello.vlt and its compiled hello.obj, removed at exit.
struct hello_files {
  fs::path dir = fs::temp_directory_path() / ("veltra_bench_start." + std::to_string(getpid()));
  hello_files() {
    fs::create_directories(dir);
    std::ofstream(dir / "hello.vlt") << hello_source;
    vlt::run_compiler({(dir / "hello.vlt").string(), (dir / "hello.lst").string(), (dir / "hello.obj").string()},
                      [](std::string_view) {}, [](std::string_view) {});
  }
  ~hello_files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& hello_dir() {
  static const hello_files files;
  return files.dir;
}

// Runs a program with its standard streams on /dev/null and waits for it;
// returns the wall time in microseconds, or NaN when it did not exit with 0.
double run_us(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int e = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return NAN;
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return NAN;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// /bin/true, vlt2int -1 hello.obj and vlt2comp hello.vlt, in turn in every
// iteration so that the machine's load weighs on all three alike. The
// counters are the medians of the three wall times and their ratios.
void BM_start_up(benchmark::State& state) {
  const fs::path& d = hello_dir();
  const std::string bin = VELTRA_BIN_DIR;
  const std::vector<std::string> truth{"/bin/true"};
  const std::vector<std::string> interp{bin + "/vlt2int", "-1", (d / "hello.obj").string()};
  const std::vector<std::string> comp{bin + "/vlt2comp", (d / "hello.vlt").string(),
                                      (d / "out.lst").string(), (d / "out.obj").string()};
  std::vector<double> t0, t1, t2;
  for (auto _ : state) {
    double a = run_us(truth), b = run_us(interp), c = run_us(comp);
    if (std::isnan(a) || std::isnan(b) || std::isnan(c)) {
      state.SkipWithError("a program did not start or did not end with status 0");
      break;
    }
    t0.push_back(a);
    t1.push_back(b);
    t2.push_back(c);
  }
  double m0 = median(t0), m1 = median(t1), m2 = median(t2);
  state.counters["true_us"] = m0;
  state.counters["vlt2int_us"] = m1;
  state.counters["vlt2comp_us"] = m2;
  state.counters["vlt2int_x"] = m1 / m0;
  state.counters["vlt2comp_x"] = m2 / m0;
}
BENCHMARK(BM_start_up)->Unit(benchmark::kMillisecond);

// The compiler's parse runs on a thread of its own with a large stack: the
// cost of starting and joining such a thread around an empty body.
void BM_parse_thread(benchmark::State& state) {
  for (auto _ : state) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, vlt::parse_stack_size);
    pthread_t thread;
    pthread_create(&thread, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
  }
}
BENCHMARK(BM_parse_thread)->Unit(benchmark::kMicrosecond);

// Replacing a small file through a temporary one and a rename, as the
// object and the listing are, with (1) and without (0) an fsync before the
// rename, in the directory the start-up runs write to.
void BM_replace_file(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const std::string target = (hello_dir() / "replaced.obj").string();
  const std::string temp = (hello_dir() / ".replaced.obj.tmp").string();
  const std::string bytes(2000, 'x');
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || (sync && fsync(fd) != 0)) {
      state.SkipWithError("cannot write the temporary file");
      break;
    }
    ::close(fd);
    std::rename(temp.c_str(), target.c_str());
  }
}
BENCHMARK(BM_replace_file)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The compilation of hello itself, in this process, without files.
void BM_compile_hello(benchmark::State& state) {
  for (auto _ : state) {
    auto s = vlt::compile_text(hello_source);
    benchmark::DoNotOptimize(s->t.ncode);
  }
}
BENCHMARK(BM_compile_hello)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The start-up before it was worked on, as BM_start_up's ratios to
// /bin/true: 2026-12-22, on the 15-core AMD EPYC virtual machine under a
// load of about 9, medians of 1000 starts, in three runs 2.81 to 2.88
// (vlt2int, 2.0 to 2.7 ms) and 4.56 to 4.99 (vlt2comp, 3.2 to 4.4 ms),
// against 0.70 to 0.93 ms for /bin/true. Both programs were linked
// dynamically with libstdc++, and vlt2comp synchronised each of its two
// output files to the disk.
constexpr double before_vlt2int_x = 2.85;
constexpr double before_vlt2comp_x = 4.7;

const bool start_targets =
    vlt_bench::add_target({5, "vlt2int -1 hello start-up, now/before (each against /bin/true)",
                           [](const vlt_bench::results& r) {
                             return r.counter("BM_start_up", "vlt2int_x") / before_vlt2int_x;
                           },
                           0.7, true}) &&
    vlt_bench::add_target({5, "vlt2comp hello start-up, now/before (each against /bin/true)",
                           [](const vlt_bench::results& r) {
                             return r.counter("BM_start_up", "vlt2comp_x") / before_vlt2comp_x;
                           },
                           0.7, true});

}  // namespace
