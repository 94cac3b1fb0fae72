// The standard functions (stfun 0..27) and the machine's pseudo-random generator.
#include "interpreter/arith.h"

#include "interpreter/console.h"
#include "interpreter/observer.h"
#include "interpreter/strategy.h"
#include "interpreter/textio.h"

namespace vlt {

namespace {

// A function with a real result: a result that is not a finite number
// (exp of a large argument, anything of an infinite argument) is an overflow.
void real_result(machine& m, stackrec& c, double r) {
  // On overflow the argument stays in the cell; only the status changes.
  if (!std::isfinite(r)) m.status = overflow;
  else c.set_rval(r);
}

// A function that pushes its result: a bounded push of one cell.
void push_result(machine& m, int v) {
  procrec& p = m.proctab[m.curpr];
  p.top++;
  // A top equal to stacklimit is still allowed; beyond it nothing is written.
  if (p.top > p.stacklimit) {
    m.status = stackfull;
    return;
  }
  m.stack[p.top].set_ival(v);
}

}  // namespace

// Shifting a 64-bit draw right by 11 leaves 53 bits, which a double holds exactly, so the result
// runs from 0 up to but excluding 1.
double uniform(machine& m) { return double(next_random(m) >> 11) * 0x1.0p-53; }

// Most functions replace the top cell in place. It is read both as integer and as real beforehand,
// and each case uses the view that fits; functions without an argument push instead.
void do_stfun(machine& m, int y) {
  procrec& p = m.proctab[m.curpr];
  stackrec& c = m.stack[p.top];
  int i = c.ival();
  double x = c.rval();
  switch (y) {
    case 0:
      if (!int_fits(-i)) m.status = overflow;
      else c.set_ival(i < 0 ? -i : i);
      break;
    case 1: c.set_rval(std::fabs(x)); break;
    case 2:
      // 181 squared is 32761 and fits; 182 squared is 33124 and overflows.
      if (i * i > 32767) m.status = overflow;
      else c.set_ival(i * i);
      break;
    case 3:
      // Dividing tests the size without forming the square. For x = 0 the quotient is infinite, so
      // the test fails and 0 is stored.
      if (std::fabs(x) > realmax / std::fabs(x)) m.status = overflow;
      else c.set_rval(x * x);
      break;
    case 4: c.set_ival(i & 1); break;
    case 5:
      if (i < 0 || i > 127) m.status = badchar;
      break;
    case 6: break;
    case 7: c.set_ival(i + 1); break;
    case 8: c.set_ival(i - 1); break;
    case 9:
      // The bound keeps the rounded result within 32767, and the negated comparison also catches
      // NaN.
      if (!(std::fabs(x) < 32767.5)) m.status = overflow;
      else c.set_ival(int(std::nearbyint(x)));
      break;
    case 10:
      if (!(std::fabs(x) < 32768.0)) m.status = overflow;
      else c.set_ival(int(x));
      break;
    case 11: real_result(m, c, std::sin(x)); break;
    case 12: real_result(m, c, std::cos(x)); break;
    case 13: real_result(m, c, std::exp(x)); break;
    case 14:
      if (!(x > 0)) m.status = overflow;
      else real_result(m, c, std::log(x));
      break;
    case 15:
      // NaN needs its own test because x < 0 is false for it.
      if (x < 0 || std::isnan(x)) m.status = overflow;
      else real_result(m, c, std::sqrt(x));
      break;
    case 16: real_result(m, c, std::atan(x)); break;
    case 17: push_result(m, input_eof(m) ? 1 : 0); break;
    case 18: push_result(m, input_eoln(m) ? 1 : 0); break;
    case 19: {
      // The argument's sign is ignored, and 0 yields 0 without drawing, so the generator does not
      // advance.
      int n = i < 0 ? -i : i;
      c.set_ival(n == 0 ? 0 : m.strat ? m.strat->random_value(m, n) : drawn_random(m, n));
      if (n != 0 && wants(m, interest::draws)) m.obs->random_drawn(m, m.curpr, c.ival(), executing_pc(m));
      break;
    }
    case 20: {
      if (i < 1 || i > stacksize) {
        m.status = stackfull;
        break;
      }
      c.set_ival(m.stack[i].ival() == 0 ? 1 : 0);
      break;
    }
    case 21: c.set_setval(int_to_set(i)); break;
    case 24: c.set_ival(set_to_int(c.setval())); break;
    case 25:
      m.clock_used = true;
      push_result(m, program_clock(m.clock));
      break;
    case 26: push_result(m, read_key(m)); break;
    case 27: push_result(m, m.con->keypressed() ? 1 : 0); break;
    default: break;  // 22, 23 and unknown numbers do nothing
  }
}

}  // namespace vlt
