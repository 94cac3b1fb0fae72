// Reading numbers and characters, writing values with their widths, and the console instructions.
#include "interpreter/textio.h"

#include <cmath>
#include <cstdio>

#include "interpreter/arith.h"
#include "interpreter/console.h"
#include "interpreter/observer.h"
#include "interpreter/termguard.h"

namespace vlt {

namespace {

bool isdigit_(int c) { return c >= '0' && c <= '9'; }
bool isalnum_(int c) { return isdigit_(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The shared steps of the number readers, over the console's input and the
// machine's look-ahead character. Line ends are never skipped: at the end
// of a line the next character is a blank and nothing is consumed.
struct reader {
  machine& m;
  console& c;

  bool eof() { return c.peek() < 0; }
  bool eoln() {
    int k = c.peek();
    return k < 0 || k == '\n';
  }
  // The next character, consumed; its place is noted for the note of a
  // bad number.
  int nextch() {
    const console::place at = c.input_place();
    m.chplace = machine::input_place{at.line, at.column};
    m.chend = eoln();
    if (m.chend) return ' ';
    int k = c.peek();
    c.advance();
    return k;
  }
  // Refuses the number being read.
  void refuse(int8_t why) {
    m.status = badnumber;
    m.numfault = why;
  }
  // True when it stopped at a character other than a blank or a tab, which
  // the look-ahead now holds, even if it was the last one of the input.
  bool skipblanks() {
    for (;;) {
      if (eof()) return false;
      m.ch = nextch();
      if (m.ch != ' ' && m.ch != '\t') return true;
      if (eoln()) return false;
    }
  }
  // The sign of a number, with its first digit (or whatever stands there)
  // in the look-ahead. A number is missing only when the input is exhausted
  // before its first character: that halts with pastend. An input that ends
  // right after the sign gives no number and no error. Either way, false.
  bool readsign(int& sign) {
    if (!skipblanks() && eof()) {
      m.status = pastend;
      return false;
    }
    sign = 1;
    m.numplace = m.chplace;
    if (m.ch == '+' || m.ch == '-') {
      if (m.ch == '-') sign = -1;
      if (eof()) return false;
      m.ch = nextch();
    }
    return true;
  }
  // An unsigned decimal number at the look-ahead digit; err is set beyond 32767.
  int unsigned_number(bool& err) {
    int v = 0;
    do {
      int d = m.ch - '0';
      if (v > 3276) {
        err = true;
      } else {
        v *= 10;
        if (d > 32767 - v) err = true;
        else v += d;
      }
      m.ch = nextch();
    } while (isdigit_(m.ch));
    return v;
  }
  // The digits after "#": their 16-bit two's complement value in base v.
  int based_number(int v, bool& err) {
    m.ch = nextch();
    int base = v;
    if (base != 2 && base != 8 && base != 16) {
      base = 16;
      err = true;
    }
    int lim = 32767 / base, lim2 = 32767 / (base / 2);
    bool mark = false;
    v = 0;
    for (;;) {
      if (mark) {
        err = true;
      } else {
        if (v > lim) {
          if (v <= lim2) mark = true;
          else err = true;
          v %= lim + 1;
        }
        v *= base;
        int c = m.ch;
        int dv = isdigit_(c) ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
        if (dv < 0 || dv >= base) err = true;
        else v += dv;
      }
      m.ch = nextch();
      if (!isalnum_(m.ch)) break;
    }
    if (mark) {
      if (v == 0) err = true;
      else v -= 32768;
    }
    return err ? 0 : v;
  }
  void add_digit(double& r) {
    int d = m.ch - '0';
    r *= 10;
    if (!(d > realmax - r)) r += d;
  }
  // Reads an integer into c; halts as the input demands.
  void read_integer(stackrec& cell) {
    int sign;
    if (!readsign(sign)) return;
    if (!isdigit_(m.ch)) {
      refuse(machine::no_digit);
      return;
    }
    bool err = false;
    int v = unsigned_number(err);
    const bool range = err;
    if (err) v = 0;
    v *= sign;
    if (m.ch == '#') v = based_number(v, err);
    if (err) {
      cell.set_ival(0);
      refuse(range ? machine::out_of_range : machine::malformed);
      return;
    }
    cell.set_ival(v);
  }
  // Reads a real into c; after an error c holds the value assembled so far.
  void read_real(stackrec& cell) {
    int sign;
    if (!readsign(sign)) return;
    if (!isdigit_(m.ch)) {
      refuse(machine::no_digit);
      return;
    }
    bool range = false;  // the error is one of magnitude
    while (m.ch == '0') m.ch = nextch();
    double r = 0;
    int k = 0, e = 0;
    bool err = false, frac = false, expo = false;
    while (isdigit_(m.ch)) {
      if (r > 1e37) {
        e++;
      } else {
        k++;
        add_digit(r);
      }
      m.ch = nextch();
    }
    if (m.ch == '.') {
      frac = true;
      m.ch = nextch();
      do {
        if (isdigit_(m.ch)) {
          if (r <= 1e37) {
            e--;
            add_digit(r);
          }
          m.ch = nextch();
        } else {
          err = true;
        }
      } while (isdigit_(m.ch));
    }
    if (m.ch == 'E' || m.ch == 'e') {
      expo = true;
      m.ch = nextch();
      int es = 1;
      if (m.ch == '+' || m.ch == '-') {
        if (m.ch == '-') es = -1;
        m.ch = nextch();
      }
      int v = 0;
      if (!isdigit_(m.ch)) {
        err = true;
      } else {
        v = unsigned_number(err);
        range = err;
      }
      if (err) e = 0;
      else e += es * v;
    }
    if (!frac && !expo && e != 0) err = range = true;
    if (e != 0 && (frac || expo)) {
      if (k + e > 38) {
        err = range = true;
      } else {
        while (e < -38) {
          r /= 10;
          e++;
        }
        // 10 to the power |e| by repeated squaring.
        double p = 1, t = 10;
        for (int n = e < 0 ? -e : e; n > 0; n >>= 1, t *= t)
          if (n & 1) p *= t;
        if (e >= 0) {
          if (r > realmax / p) err = range = true;
          else r *= p;
        } else {
          r /= p;
        }
      }
    }
    cell.set_rval(r * sign);
    if (err) refuse(range ? machine::out_of_range : machine::malformed);
  }
};

stackrec* cell_at(machine& m, int a) { return a >= 1 && a <= stacksize ? &m.stack[a] : nullptr; }

procrec& cur(machine& m) { return m.proctab[m.curpr]; }

// The cell k below the current process's top (0 is the top itself).
stackrec& below(machine& m, int k) { return m.stack[cur(m).top - k]; }

void out(machine& m, const std::string& s) { m.con->write(s); }

// The exact decimal expansion of a non-negative double: integer digits, ".",
// and enough fraction digits to end it.
std::string exact(double ax) {
  char buf[1500];
  std::snprintf(buf, sizeof buf, "%.1100f", ax);
  return buf;
}

// Adds one unit in the last place of a string of decimal digits; returns
// true when the carry ran out of the front (999 became 000).
bool increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      digits[i]++;
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// The scientific form in exactly len characters (len - 7 significant digits),
// rounded half away from zero.
std::string scientific(double x, int len) {
  if (std::isnan(x)) return "Nan";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  int n = len - 7;
  std::string s = exact(std::fabs(x));
  size_t dot = s.find('.');
  std::string all = s.substr(0, dot) + s.substr(dot + 1);
  int intlen = int(dot);
  size_t first = all.find_first_not_of('0');
  std::string digits;
  int exp10 = 0;
  if (first == std::string::npos) {
    digits.assign(size_t(n), '0');
  } else {
    exp10 = intlen - int(first) - 1;
    digits = all.substr(first, size_t(n));
    digits.resize(size_t(n), '0');
    size_t next = first + size_t(n);
    if (next < all.size() && all[next] >= '5' && increment(digits)) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      exp10++;
    }
  }
  char e[16];
  std::snprintf(e, sizeof e, "E%c%03d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
  return std::string(x < 0 ? "-" : " ") + digits[0] + "." + digits.substr(1) + e;
}

// The fixed-point digits of |x| with d decimals, rounded half away from zero.
std::string fixed_digits(double ax, int d) {
  std::string s = exact(ax);
  size_t dot = s.find('.');
  std::string keep = s.substr(0, dot) + s.substr(dot + 1, size_t(d));
  char next = s[dot + 1 + size_t(d)];
  if (next >= '5' && increment(keep)) keep.insert(keep.begin(), '1');
  size_t intlen = keep.size() - size_t(d);
  std::string r = keep.substr(0, intlen);
  if (d > 0) {
    r += '.';
    r += keep.substr(intlen);
  }
  return r;
}

// The 17 elements 16..0 of a bitset as "1" and "0".
std::string set_text(uint32_t s) {
  std::string t(17, '0');
  for (int i = 0; i <= 16; i++)
    if ((s >> i) & 1) t[size_t(16 - i)] = '1';
  return t;
}

// Writes a value of write selector y, right-justified in w when has_width.
void write_value(machine& m, const stackrec& v, int y, bool has_width, int w) {
  switch (y) {
    case 1: out(m, justify(std::to_string(v.ival()), has_width ? w : 0)); break;
    case 2: out(m, justify(v.ival() == 1 ? "TRUE" : "FALSE", has_width ? w : 0)); break;
    case 3: {
      int c = v.ival();
      if (c < 0 || c > 127) {
        m.status = badchar;
        break;
      }
      out(m, justify(std::string(1, char(c)), has_width ? w : 0));
      break;
    }
    case 4: out(m, real_text(v.rval(), has_width, w)); break;
    case 5: {
      std::string t = set_text(v.setval());
      if (has_width && w > 17) t = std::string(size_t(w - 17), ' ') + t;
      out(m, t);
      break;
    }
    default: break;  // an unknown selector writes nothing
  }
}

}  // namespace

// ---- formatting ----

std::string justify(std::string text, int w) {
  if (w > int(text.size())) text.insert(0, size_t(w) - text.size(), ' ');
  return text;
}

std::string real_text(double x, bool has_width, int w) {
  int len = 23;
  if (has_width && w >= 0) len = w < 9 ? 9 : w > 23 ? 23 : w;
  return justify(scientific(x, len), has_width ? w : 0);
}

std::string fixed_text(double x, int w, int d) {
  if (d < 0 || std::fabs(x) >= 1e36) return real_text(x, true, w);
  if (std::isnan(x)) return justify("Nan", w);
  if (d > 16) d = 16;
  std::string t = x < 0 ? "-" : "";
  t += fixed_digits(std::fabs(x), d);
  return justify(t, w);
}

std::string based_text(int value, int base) {
  int w = base == 8 ? 11 : 8;
  if (base != 2 && base != 8 && base != 16) return justify(std::to_string(int16_t(value)), w);
  unsigned pattern = uint16_t(value);
  std::string t;
  do {
    t.insert(t.begin(), "0123456789ABCDEF"[pattern % unsigned(base)]);
    pattern /= unsigned(base);
  } while (pattern != 0);
  return justify(t, w);
}

// ---- input ----

bool input_eof(machine& m) { return m.con->peek() < 0; }

bool input_eoln(machine& m) {
  int k = m.con->peek();
  return k < 0 || k == '\n';
}

int read_key(machine& m) {
  int k = m.con->readkey();
  return k < 0 ? 26 : k;
}

void do_readip(machine& m, int y) {
  int a = below(m, 0).ival();
  cur(m).top--;
  reader r{m, *m.con};
  m.numfault = 0;
  if (r.eof()) {
    m.status = pastend;
    return;
  }
  stackrec* c = cell_at(m, a);
  if (!c) {
    m.status = stackfull;
    return;
  }
  if (y == 1 || y == 3 || y == 4) note_written(m, m.curpr, a, 1, executing_pc(m));
  switch (y) {
    case 1: r.read_integer(*c); break;
    case 3: r.read_real(*c); break;
    case 4: {
      int k = m.con->peek();
      c->set_ival(k);
      m.con->advance();
      break;
    }
    default: break;
  }
}

void do_rdlin(machine& m) {
  console& c = *m.con;
  if (c.peek() < 0) {
    m.status = pastend;
    return;
  }
  for (int k = c.peek(); k >= 0; k = c.peek()) {
    c.advance();
    if (k == '\n') break;
  }
}

// ---- output ----

void do_wrstr(machine& m, int x, int y) {
  int w = 0, k;
  if (x == 1) {
    w = below(m, 0).ival();
    k = below(m, 1).ival();
    cur(m).top -= 2;
  } else {
    k = below(m, 0).ival();
    cur(m).top--;
  }
  if (k < 0) k = 0;
  if (y < 0 || y + k > smax + 1) {
    m.status = badcode;
    return;
  }
  out(m, justify(std::string(m.prog->stab + y, size_t(k)), w));
}

void do_wrval(machine& m, int y) {
  stackrec v = below(m, 0);
  cur(m).top--;
  write_value(m, v, y, false, 0);
}

void do_wrfmt(machine& m, int y) {
  stackrec v = below(m, 1);
  int w = below(m, 0).ival();
  cur(m).top -= 2;
  write_value(m, v, y, true, w);
}

void do_w2frm(machine& m) {
  double x = below(m, 2).rval();
  int w = below(m, 1).ival();
  int d = below(m, 0).ival();
  cur(m).top -= 3;
  out(m, fixed_text(x, w, d));
}

void do_wrbas(machine& m, int y) {
  stackrec v = below(m, 1);
  int base = below(m, 0).ival();
  cur(m).top -= 2;
  out(m, based_text(y == 5 ? set_to_int(v.setval()) : v.ival(), base));
}

void do_wrlin(machine& m) { out(m, "\n"); }

void do_gtoxy(machine& m) {
  int col = below(m, 1).ival() & 0xff;
  int row = below(m, 0).ival() & 0xff;
  cur(m).top -= 2;
  if (!m.con->terminal()) return;
  int cols, rows;
  m.con->screen_size(cols, rows);
  if (col >= 1 && col <= cols && row >= 1 && row <= rows) m.con->write_aside(ansi_gotoxy(col, row));
}

void do_clscr(machine& m) {
  if (m.con->terminal()) m.con->write_aside(ansi_clrscr());
}

void do_txtcol(machine& m) {
  int a = below(m, 0).ival() & 0xff;
  cur(m).top--;
  m.textattr = (a & 15) | (a > 15 ? 16 : 0);
  if (m.con->terminal()) m.con->write_aside(ansi_textcolor(a & 15, a > 15));
}

void do_txtbg(machine& m) {
  int a = below(m, 0).ival() & 0xff;
  cur(m).top--;
  m.backattr = a & 7;
  if (m.con->terminal()) m.con->write_aside(ansi_textbackground(a & 7));
}

void reapply_colours(machine& m) {
  if (!m.con->terminal()) return;
  if (m.textattr >= 0) m.con->write_aside(ansi_textcolor(m.textattr & 15, m.textattr > 15));
  if (m.backattr >= 0) m.con->write_aside(ansi_textbackground(m.backattr));
}

void reset_colours(machine& m) {
  if (m.con->terminal() && (m.textattr >= 0 || m.backattr >= 0)) m.con->write_aside(terminal_reset);
}

}  // namespace vlt
