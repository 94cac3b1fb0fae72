// The machine's own draws for the choices a strategy may make instead.
#include "interpreter/strategy.h"

namespace vlt {

int drawn_signal_start(machine& m) { return uniform_below(m, pmax + 1); }
int drawn_guard_start(machine& m, int k) { return int(uniform(m) * k); }
int drawn_select_start(machine& m, int n) { return int(uniform(m) * n); }

int drawn_random(machine& m, int n) {
  // Shifting by 11 keeps 53 bits, which a double holds exactly, so u is at least 0 and below 1.
  // With own_random the draw advances only random_rng.
  const double u = m.set.own_random ? double(mix(m.random_rng += random_step) >> 11) * 0x1.0p-53 : uniform(m);
  // Truncation gives 0 to n - 1 for a positive n: 0.75 with n = 10 gives 7.
  return int(u * n);
}

int strategy::signal_start(machine& m, int) { return drawn_signal_start(m); }
int strategy::guard_start(machine& m, int, int k) { return drawn_guard_start(m, k); }
int strategy::select_start(machine& m, int, int, int n) { return drawn_select_start(m, n); }
int strategy::random_value(machine& m, int n) { return drawn_random(m, n); }

}  // namespace vlt
