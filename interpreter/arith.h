// Arithmetic with the machine's overflow rules, bitset encodings and the standard functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "interpreter/machine.h"

namespace vlt {

constexpr double realmax = 1e38;     // magnitude limit of sums, differences and products
constexpr double realtiny = 1e-37;   // smallest divisor magnitude

// ---- integers: 16 bits, a result of magnitude above 32767 is an overflow ----
//
// The range is symmetric: -32768 fits in 16 bits but is never a result, so
// 0 - (-32768), -(-32768), abs(-32768) and -32768 div -1 all halt.

constexpr int intmax = 32767;

// Whether r, the exact result of an integer operation, is a valid result.
inline bool int_fits(int r) { return r >= -intmax && r <= intmax; }

// Each returns false on overflow; otherwise r is the result. The operands
// are 16-bit values, so the exact results fit an int.
inline bool int_add(int a, int b, int& r) {
  r = a + b;
  return int_fits(r);
}

inline bool int_sub(int a, int b, int& r) {
  r = a - b;
  return int_fits(r);
}

inline bool int_mul(int a, int b, int& r) {
  r = a * b;
  return int_fits(r);
}

// ---- reals: overflow beyond the magnitude 1e38 ----

inline bool real_add(double a, double b, double& r) {
  if (((a > 0 && b > 0) || (a < 0 && b < 0)) && std::fabs(b) > realmax - std::fabs(a)) return false;
  r = a + b;
  return true;
}

inline bool real_sub(double a, double b, double& r) {
  if (((a < 0 && b > 0) || (a > 0 && b < 0)) && std::fabs(b) > realmax - std::fabs(a)) return false;
  r = a - b;
  return true;
}

inline bool real_mul(double a, double b, double& r) {
  double fa = std::fabs(a), fb = std::fabs(b);
  if (fa > 1 && fb > 1 && fb > realmax / fa) return false;
  r = a * b;
  return true;
}

// ---- bitsets of 0..16 ----

// The integer of a bitset: elements 0..15 are bits 0..15, element 16 adds
// the sign bit, all modulo 65536.
inline int set_to_int(uint32_t s) {
  uint32_t sum = (s & 0xffffu) + ((s >> 16) & 1u) * 32768u;
  return int16_t(uint16_t(sum));
}

// The bitset of an integer: bits 0..14 as elements, element 16 for a negative value.
inline uint32_t int_to_set(int x) {
  uint32_t s = uint32_t(x) & 0x7fffu;
  if (x < 0) s |= 1u << 16;
  return s;
}

inline bool subset(uint32_t a, uint32_t b) { return (a & ~b) == 0; }

// Executes standard function y of the current process (stfun).
void do_stfun(machine& m, int y);

}  // namespace vlt
