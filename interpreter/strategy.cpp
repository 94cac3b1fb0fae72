// Random priorities with random change points, drawn from the run's generator.
#include "interpreter/strategy.h"

#include <algorithm>
#include <utility>

namespace vlt {

void start_priorities(machine& m, priorities& p) {
  const int depth = m.set.priority_depth;
  // Priorities depth .. depth + pmax, in random order (Fisher-Yates).
  for (int k = 0; k <= pmax; k++) p.prio[k] = depth + k;
  for (int k = pmax; k > 0; k--) std::swap(p.prio[k], p.prio[int(uniform(m) * (k + 1))]);
  // Change i lowers the running process to depth - i, below every start priority.
  p.nchanges = depth - 1;
  for (int i = 0; i < p.nchanges; i++)
    p.changes[i] = {1 + int32_t(uniform(m) * m.set.priority_steps), depth - 1 - i};
  std::stable_sort(p.changes, p.changes + p.nchanges,
                   [](const priorities::change& a, const priorities::change& b) { return a.at < b.at; });
  p.next = 0;
  p.decisions = 0;
}

void priority_decision(machine& m, priorities& p) {
  p.decisions++;
  while (p.next < p.nchanges && p.changes[p.next].at <= p.decisions) p.prio[m.curpr] = p.changes[p.next++].value;
}

// ---- the machine's own draws ----

int drawn_signal_start(machine& m) { return uniform_below(m, pmax + 1); }
int drawn_guard_start(machine& m, int k) { return int(uniform(m) * k); }
int drawn_select_start(machine& m, int n) { return int(uniform(m) * n); }
int drawn_random(machine& m, int n) {
  double u = m.set.own_random ? double(mix(m.random_rng += random_step) >> 11) * 0x1.0p-53 : uniform(m);
  return int(u * n);
}

int strategy::signal_start(machine& m, int) { return drawn_signal_start(m); }
int strategy::guard_start(machine& m, int, int k) { return drawn_guard_start(m, k); }
int strategy::select_start(machine& m, int, int, int n) { return drawn_select_start(m, n); }
int strategy::random_value(machine& m, int n) { return drawn_random(m, n); }

}  // namespace vlt
