// Arithmetic with the machine's overflow rules, bitset encodings and the standard functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "interpreter/machine.h"

namespace vlt {

constexpr double realmax = 1e38;     // magnitude limit of sums, differences and products
constexpr double realtiny = 1e-37;   // smallest divisor magnitude

// ---- integers: 16 bits, overflow outside -32767..32767 ----

// Each returns false on overflow; otherwise r is the 16-bit result.
inline bool int_add(int a, int b, int& r) {
  if (((a > 0 && b > 0) || (a < 0 && b < 0)) && std::abs(b) > 32767 - std::abs(a)) return false;
  r = int16_t(a + b);
  return true;
}

inline bool int_sub(int a, int b, int& r) {
  if (((a < 0 && b > 0) || (a > 0 && b < 0)) && std::abs(b) > 32767 - std::abs(a)) return false;
  r = int16_t(a - b);
  return true;
}

inline bool int_mul(int a, int b, int& r) {
  if (a != 0 && 32767 / std::abs(a) < std::abs(b)) return false;
  r = int16_t(a * b);
  return true;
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
