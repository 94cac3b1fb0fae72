// Runs the benchmarks, then prints each target's figure next to its bound.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/targets.h"

namespace vlt_bench {

namespace {

// The vector is local to the function so that it is constructed on first use: targets are added
// while namespace-scope constants of other files are initialised, in an order between files that
// the language leaves open.
std::vector<target>& registered() {
  static std::vector<target> all;
  return all;
}

// The console report, keeping every run's figures for the targets. An
// aggregate "median" replaces the single runs it summarises.
class keeping_reporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only.
  keeping_reporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  results kept;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A failed run leaves no figures, so a target that finds none for its benchmark gets NaN and
      // prints as "not run".
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.str();
      // Once a median is kept, later single runs of that name cannot replace it; until then the
      // last single run wins.
      if (!median && medians.count(name)) continue;
      if (median) medians[name] = true;
      results::figures f;
      // The adjusted time is per iteration in the benchmark's own unit: 2.5 in microseconds is
      // kept as 2500 ns.
      f.ns = r.GetAdjustedRealTime() * ns_per_unit(r.time_unit);
      for (const auto& [key, c] : r.counters) f.counters[key] = c.value;
      kept.byname[name] = f;
    }
  }

 private:
  std::map<std::string, bool> medians;
  static double ns_per_unit(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }
};

void print_targets(const results& r) {
  std::vector<target>& all = registered();
  // Stable, so targets sharing a number stay in the order they were added.
  std::stable_sort(all.begin(), all.end(), [](const target& a, const target& b) { return a.number < b.number; });
  std::printf("\n%-66s %12s %16s\n", "Performance target", "measured", "bound");
  for (const target& t : all) {
    double v = t.measure(r);
    char bound[40];
    std::snprintf(bound, sizeof bound, "%s %.4g", t.at_most ? "at most" : "at least", t.bound);
    // Tested before the bound, since a comparison with NaN is false and would print "NOT MET".
    if (std::isnan(v)) {
      std::printf("%d. %-63s %12s %16s  not run\n", t.number, t.what.c_str(), "-", bound);
      continue;
    }
    bool met = t.at_most ? v <= t.bound : v >= t.bound;
    std::printf("%d. %-63s %12.4g %16s  %s\n", t.number, t.what.c_str(), v, bound, met ? "met" : "NOT MET");
  }
}

}  // namespace

// NaN stands for a missing benchmark or counter and carries through the ratios that targets
// compute from it.
double results::counter(const std::string& bench, const std::string& name) const {
  auto b = byname.find(bench);
  if (b == byname.end()) return NAN;
  auto c = b->second.counters.find(name);
  return c == b->second.counters.end() ? NAN : c->second;
}

double results::ns_per_iteration(const std::string& bench) const {
  auto b = byname.find(bench);
  return b == byname.end() ? NAN : b->second.ns;
}

// The constant result lets a call initialise a namespace-scope constant, and so run before main,
// and lets calls be chained with &&.
bool add_target(target t) {
  registered().push_back(std::move(t));
  return true;
}

}  // namespace vlt_bench

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so whatever remains is unrecognised and ends the
  // program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vlt_bench::keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  vlt_bench::print_targets(reporter.kept);
  // A target that is not met shows only in the table; the exit status stays 0.
  return 0;
}
