// Arithmetic, comparisons, sets, range checks and the standard functions with their halts.
#include <gtest/gtest.h>

#include <cmath>

#include "asm_helper.h"
#include "interpreter/arith.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// An operand: an integer (ldcon.i) or a real (ldcon.r).
struct operand {
  bool real;
  double v;
};
operand I(int v) { return {false, double(v)}; }
operand R(double v) { return {true, v}; }

void push(asmprog& p, operand o) {
  if (o.real) p.emit(oc_ldcon_r, 0, p.real(o.v));
  else p.emit(oc_ldcon_i, 0, int(o.v));
}

// Runs the operands, then the instructions, then writes the top with
// write selector sel; returns the output, or "halt N" for an abnormal halt.
std::string run(std::initializer_list<operand> args, std::initializer_list<objorder> ops, int sel) {
  asmprog p;
  for (operand o : args) push(p, o);
  for (const objorder& o : ops) p.emit(o.op, o.x, o.y);
  p.emit(oc_wrval, 0, sel);
  p.emit(oc_stop);
  vm v(p);
  std::string out = v.run();
  if (!v.ok) return "halt " + std::to_string(v.m.status);
  return out;
}

std::string binop(operand a, operand b, int op, int sel = 1) { return run({a, b}, {{op, 0, 0}}, sel); }
std::string fn(operand a, int y, int sel = 1) { return run({a}, {{oc_stfun, 0, int16_t(y)}}, sel); }

const std::string ovf = "halt 20", zdiv = "halt 2", chr = "halt 4", bits = "halt 19", range = "halt 16";

}  // namespace

TEST(Arith, IntegerOverflowRules) {
  struct {
    operand a, b;
    int op;
    std::string out;
  } cases[] = {
      {I(32766), I(1), oc_add_i, "32767"},   {I(32767), I(1), oc_add_i, ovf},
      {I(-1), I(-32767), oc_add_i, ovf},     {I(-5), I(3), oc_add_i, "-2"},
      {I(-32767), I(2), oc_sub_i, ovf},      {I(-32767), I(0), oc_sub_i, "-32767"},
      {I(5), I(-32762), oc_sub_i, "32767"},  {I(200), I(200), oc_mul_i, ovf},
      {I(0), I(-32768), oc_mul_i, "0"},      {I(-181), I(181), oc_mul_i, "-32761"},
      {I(-7), I(2), oc_divop_i, "-3"},       {I(-7), I(2), oc_modop, "-1"},
      {I(7), I(-2), oc_modop, "1"},          {I(1), I(0), oc_divop_i, zdiv},
      {I(1), I(0), oc_modop, zdiv},
      // The range is symmetric: a result of magnitude 32768 is an overflow,
      // whatever the operands, zero included.
      {I(0), I(-32768), oc_sub_i, ovf},      {I(0), I(-32768), oc_add_i, ovf},
      {I(-32768), I(0), oc_sub_i, ovf},      {I(-32768), I(1), oc_add_i, "-32767"},
      {I(-32768), I(-1), oc_sub_i, "-32767"}, {I(-32768), I(1), oc_mul_i, ovf},
      {I(-32768), I(-1), oc_divop_i, ovf},   {I(-32768), I(1), oc_divop_i, ovf},
      {I(-32768), I(2), oc_divop_i, "-16384"}, {I(-32768), I(-1), oc_modop, "0"},
  };
  for (auto& c : cases) EXPECT_EQ(c.out, binop(c.a, c.b, c.op)) << c.a.v << " op " << c.op << " " << c.b.v;
  EXPECT_EQ(ovf, run({I(-32768)}, {{oc_negate_i, 0, 0}}, 1));
  EXPECT_EQ("-32767", run({I(32767)}, {{oc_negate_i, 0, 0}}, 1));
  EXPECT_EQ("32767", run({I(-32767)}, {{oc_negate_i, 0, 0}}, 1));
}

TEST(Arith, RealOverflowAndDivision) {
  struct {
    operand a, b;
    int op;
    std::string out;
  } cases[] = {
      {R(1.0), R(-2.0), oc_divop_r, "-5.000000000000000E-001"},
      {R(1.0), R(0.0), oc_divop_r, zdiv},
      {R(1.0), R(1e-38), oc_divop_r, zdiv},
      {R(9e37), R(2e37), oc_add_r, ovf},
      {R(9e37), R(-9e37), oc_add_r, " 0.000000000000000E+000"},
      {R(-9e37), R(2e37), oc_sub_r, ovf},
      {R(1e19), R(1e19), oc_mul_r, " 1.000000000000000E+038"},
      {R(1e20), R(1e19), oc_mul_r, ovf},
      {R(0.5), R(1e300), oc_mul_r, " 5.000000000000000E+299"},
  };
  for (auto& c : cases) EXPECT_EQ(c.out, binop(c.a, c.b, c.op, 4)) << c.a.v << " op " << c.op << " " << c.b.v;
}

TEST(Arith, ComparisonsAndBooleans) {
  EXPECT_EQ("1", binop(I(-3), I(2), oc_rellt_i));
  EXPECT_EQ("0", binop(I(2), I(2), oc_relgt_i));
  EXPECT_EQ("1", binop(R(2.5), R(2.5), oc_relge_r));
  EXPECT_EQ("0", binop(R(-1), R(-2), oc_rellt_r));
  EXPECT_EQ("1", run({I(2)}, {{oc_notop, 0, 0}}, 1));  // 2 is not true
  EXPECT_EQ("0", run({I(1)}, {{oc_notop, 0, 0}}, 1));
  EXPECT_EQ("0", binop(I(2), I(0), oc_orop_b));
  EXPECT_EQ("TRUE", binop(I(0), I(1), oc_orop_b, 2));
  EXPECT_EQ("FALSE", binop(I(1), I(2), oc_and_b, 2));
}

TEST(Arith, SetsAndRangeChecks) {
  // {a} from power2 of the integer a; sets compared and combined.
  auto set = [](std::initializer_list<int> elems, asmprog& p) {
    p.emit(oc_ldcon_i, 0, 0);
    for (int e : elems) {
      p.emit(oc_ldcon_i, 0, e);
      p.emit(oc_power2);
      p.emit(oc_orop_bs);
    }
  };
  struct {
    std::initializer_list<int> a, b;
    int op;
    std::string out;
  } cases[] = {
      {{1}, {1, 2}, oc_rellt_bs, "1"},  {{1, 2}, {1, 2}, oc_rellt_bs, "0"},
      {{}, {3}, oc_relle_bs, "1"},      {{1, 2}, {1}, oc_relgt_bs, "1"},
      {{2}, {1}, oc_relge_bs, "0"},     {{16}, {16}, oc_relequ_bs, "1"},
      {{0, 16}, {0}, oc_relneq_bs, "1"},
  };
  for (auto& c : cases) {
    asmprog p;
    set(c.a, p);
    set(c.b, p);
    p.emit(c.op);
    p.emit(oc_wrval, 0, 1);
    p.emit(oc_stop);
    vm v(p);
    EXPECT_EQ(c.out, v.run());
  }
  asmprog p;
  set({0, 3, 16}, p);
  set({3, 4}, p);
  p.emit(oc_sub_bs);
  p.emit(oc_wrval, 0, 5);
  set({0, 3, 16}, p);
  set({3, 4}, p);
  p.emit(oc_andop_bs);
  p.emit(oc_wrval, 0, 5);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("1000000000000000100000000000001000", v.run());

  for (int bad : {17, -1, 259}) {
    EXPECT_EQ(bits, run({I(bad)}, {{oc_power2, 0, 0}}, 5));
    EXPECT_EQ(bits, run({I(bad), I(0)}, {{oc_btest, 0, 0}}, 1));
  }
  EXPECT_EQ("1", run({I(16), I(-1)}, {{oc_stfun, 0, 21}, {oc_btest, 0, 0}}, 1));
  EXPECT_EQ(range, run({I(-1)}, {{oc_lobnd, 0, 0}}, 1));
  EXPECT_EQ("9", run({I(9)}, {{oc_lobnd, 0, 0}, {oc_hibnd, 0, 9}}, 1));
  EXPECT_EQ(range, run({I(10)}, {{oc_hibnd, 0, 9}}, 1));
}

TEST(Arith, StandardFunctions) {
  struct {
    operand a;
    int y, sel;
    std::string out;
  } cases[] = {
      {I(-32768), 0, 1, ovf},
      {I(-32767), 0, 1, "32767"},
      {I(-5), 0, 1, "5"},
      {R(-2.5), 1, 4, " 2.500000000000000E+000"},
      {I(181), 2, 1, "32761"},
      {I(-182), 2, 1, ovf},
      {I(0), 2, 1, "0"},
      {R(0.0), 3, 4, " 0.000000000000000E+000"},
      {R(2e19), 3, 4, ovf},
      {I(-3), 4, 2, "TRUE"},
      {I(65), 5, 1, "65"},
      {I(128), 5, 1, chr},
      {I(-1), 5, 1, chr},
      {I(300), 5, 1, chr},
      {I(41), 7, 1, "42"},
      {I(41), 8, 1, "40"},
      {R(2.5), 9, 1, "2"},
      {R(3.5), 9, 1, "4"},
      {R(-2.5), 9, 1, "-2"},
      {R(32767.4), 9, 1, "32767"},
      {R(32767.5), 9, 1, ovf},
      {R(-32767.9), 10, 1, "-32767"},
      {R(-32768.0), 10, 1, ovf},
      {R(0.0), 11, 4, " 0.000000000000000E+000"},
      {R(0.0), 12, 4, " 1.000000000000000E+000"},
      {R(1.0), 13, 4, " 2.718281828459045E+000"},
      {R(1000.0), 13, 4, ovf},
      {R(0.0), 14, 4, ovf},
      {R(1.0), 14, 4, " 0.000000000000000E+000"},
      {R(-1.0), 15, 4, ovf},
      {R(2.25), 15, 4, " 1.500000000000000E+000"},
      {R(1.0), 16, 4, " 7.853981633974483E-001"},
      {I(0), 19, 1, "0"},
      {I(-1), 21, 5, "10111111111111111"},
      {I(5), 21, 5, "00000000000000101"},
      {I(7), 22, 1, "7"},
      {I(7), 99, 1, "7"},
  };
  for (auto& c : cases) EXPECT_EQ(c.out, fn(c.a, c.y, c.sel)) << "stfun " << c.y << " of " << c.a.v;
}

TEST(Arith, BitsetIntegerEncoding) {
  for (int x : {0, 1, 5, -1, -32768, 32767, 12345, -4242}) EXPECT_EQ(x, set_to_int(int_to_set(x))) << x;
  EXPECT_EQ(-32768, set_to_int(1u << 16));
  EXPECT_EQ(-32768, set_to_int(1u << 15));
  EXPECT_EQ(0, set_to_int((1u << 15) | (1u << 16)));  // both elements carry the sign bit: they cancel
  EXPECT_EQ("-32768", run({I(-32768)}, {{oc_stfun, 0, 21}, {oc_stfun, 0, 24}}, 1));
}

TEST(Arith, RandomIsUniformSharedAndRepeatable) {
  // random(-5) draws from 0..4; the sequence continues across reruns and
  // starts the same in a fresh machine.
  asmprog p;
  for (int k = 0; k < 200; k++) {
    p.emit(oc_ldcon_i, 0, -5);
    p.emit(oc_stfun, 0, 19);
    p.emit(oc_wrval, 0, 1);
  }
  p.emit(oc_stop);
  vm a(p), b(p);
  std::string first = a.run(), second = a.run();
  EXPECT_EQ(first, b.run());
  EXPECT_NE(first, second);
  int counts[5] = {};
  for (char c : first + second) {
    ASSERT_TRUE(c >= '0' && c <= '4') << c;
    counts[c - '0']++;
  }
  for (int n : counts) EXPECT_GT(n, 50);  // 400 draws, 80 expected each
}

namespace {

// The inverse of x ^= x >> s.
uint64_t unshift(uint64_t x, int s) {
  uint64_t y = x;
  for (int i = 0; i < 64 / s + 1; i++) y = x ^ (y >> s);
  return y;
}

// The multiplicative inverse of an odd c modulo 2^64 (Newton's iteration).
uint64_t inverse(uint64_t c) {
  uint64_t x = c;
  for (int i = 0; i < 6; i++) x *= 2 - c * x;
  return x;
}

// The generator state whose next draw is z: the mixing steps of
// next_random undone, then the step of the state.
uint64_t state_before(uint64_t z) {
  z = unshift(z, 31) * inverse(0x94d049bb133111ebull);
  z = unshift(z, 27) * inverse(0xbf58476d1ce4e5b9ull);
  return unshift(z, 30) - random_step;
}

}  // namespace

// A draw below k is the whole part of the real product of a uniform draw
// and k, as the double arithmetic rounds it: also where the product is just
// below a whole number and rounds up to it.
TEST(Arith, DrawsBelowAreThoseOfTheRealProduct) {
  machine a, b;
  a.rng = b.rng = 12345;
  for (int i = 0; i < 20000; i++) {
    int k = i % 53 == 52 ? 2048 : i % 53;
    ASSERT_EQ(int(uniform(b) * k), uniform_below(a, k)) << "k " << k << ", draw " << i;
  }
  EXPECT_EQ(b.rng, a.rng);

  int rounded_up = 0;
  for (int k : {3, 7, 8, 50, 51, 1000, 2047, 2048}) {
    for (uint64_t q = 0; q < uint64_t(k); q++) {
      for (uint64_t d : {1, 2, 31, 32, 33, 512, 1023, 1024, 1025, 2048}) {
        uint64_t target = ((q + 1) << 53) - d;
        uint64_t u53 = (target + k - 1) / k;  // the least draw whose product reaches target
        if (u53 >> 53) continue;
        uint64_t seed = state_before(u53 << 11 | (q * 977 & 0x7ff));
        a.rng = b.rng = seed;
        double real = uniform(b) * k;
        int got = uniform_below(a, k);
        ASSERT_EQ(int(real), got) << "k " << k << ", q " << q << ", d " << d;
        if (got != int(u53 * k >> 53)) rounded_up++;
      }
    }
  }
  EXPECT_GT(rounded_up, 0);  // the boundary is where the double arithmetic rounds
}

TEST(Arith, EmptyTestsTheQueueCell) {
  asmprog p;
  p.global("c", condvars);
  p.emit(oc_ldaddr, 1, 5);
  p.emit(oc_stfun, 0, 20);
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_ldaddr, 1, 5);
  p.emit(oc_ldcon_i, 0, 3);
  p.emit(oc_store);
  p.emit(oc_ldaddr, 1, 5);
  p.emit(oc_stfun, 0, 20);
  p.emit(oc_wrval, 0, 1);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("10", v.run());
}
