// The figures make bench checks: each a ratio or a rate measured in this run, beside its bound.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace vlt_bench {

// The result of each benchmark of this run, by name ("BM_interpret_loop/20"):
// the median of its repetitions when it was repeated.
class results {
 public:
  // A user counter of a benchmark, or NaN when it did not run.
  double counter(const std::string& bench, const std::string& name) const;
  // Its real time per iteration in nanoseconds, or NaN when it did not run.
  double ns_per_iteration(const std::string& bench) const;

  struct figures {
    double ns = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, figures> byname;
};

struct target {
  int number;                                     // targets print in the order of their numbers
  std::string what;                               // what the figure is, with its unit
  std::function<double(const results&)> measure;  // NaN when a benchmark it needs did not run
  double bound;
  bool at_most;  // the figure must be at most the bound, else at least
};

// Registers a target printed after the benchmarks; returns true so that a
// namespace-scope constant can call it.
bool add_target(target t);

}  // namespace vlt_bench
