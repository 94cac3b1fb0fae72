// Random priorities with random change points, drawn from the run's generator.
#include "analysis/priorities.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace vlt {

void priority_strategy::start_run(machine& m) {
  const int depth = m.set.priority_depth;
  // Priorities depth .. depth + pmax, in random order (Fisher-Yates).
  for (int k = 0; k <= pmax; k++) prio[k] = depth + k;
  for (int k = pmax; k > 0; k--) std::swap(prio[k], prio[int(uniform(m) * (k + 1))]);
  // Change i lowers the running process to depth - i, below every start priority.
  nchanges = depth - 1;
  for (int i = 0; i < nchanges; i++) changes[i] = {1 + int32_t(uniform(m) * m.set.priority_steps), depth - 1 - i};
  std::stable_sort(changes, changes + nchanges, [](const change& a, const change& b) { return a.at < b.at; });
  next = 0;
  decisions = 0;
}

decision priority_strategy::choose(const machine& m, bool again) {
  if (!again) {
    decisions++;
    while (next < nchanges && changes[next].at <= decisions) prio[m.curpr] = changes[next++].value;
  }
  int best = -1;
  for (uint64_t ready = ready_set(m); ready != 0; ready &= ready - 1) {
    const int p = std::countr_zero(ready);
    if (best < 0 || prio[p] > prio[best]) best = p;
  }
  if (best < 0) return {-1, 0, m.rng};
  const uint64_t rng = m.rng + random_step;
  return {best, draw_below(mix(rng), slice_bound), rng};
}

}  // namespace vlt
