// Values as the program writes them, and the variables and types the instructions name.
#include "analysis/values.h"

#include <cstdio>

#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

std::string real_number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

std::string ordinal_text(const program_tables& t, value_type vt, int v) {
  switch (vt.type) {
    case chars:
      if (v >= 32 && v < 127) {
        std::string s(v == '\'' ? 4 : 3, '\'');  // a quote is doubled inside the quotes
        if (v != '\'') s[1] = char(v);
        return s;
      }
      return "chr(" + std::to_string(v) + ")";
    case bools:
      if (v == 0) return "false";
      if (v == 1) return "true";
      break;
    case enums:
      for (int i = 0; i <= t.ntab; i++) {
        const tabrec& e = t.tab[i];
        if (e.object == konstant && e.type == enums && e.aux == vt.ref && e.adr == v) return e.name.str();
      }
      break;
    default: break;
  }
  return std::to_string(v);
}

std::string cell_text(const program_tables& t, value_type vt, const stackrec& c) {
  switch (vt.type) {
    case ints:
    case chars:
    case bools:
    case enums: return ordinal_text(t, vt, c.ival());
    case reals: return real_number(c.rval());
    default: return "";
  }
}

int variable_named(const machine& m, int p, int level, int offset, int& address) {
  const program_tables& t = *m.prog;
  const procrec& r = m.proctab[p];
  if (level < 1 || level > lmax) return -1;
  int base = level == 1 ? 0 : r.display[level];
  address = base + offset;
  int block = 2;
  if (level > 1) {
    if (base < 1 || base + 4 > stacksize) return -1;
    int idx = m.stack[base + 4].ival();
    if (idx < 0 || idx > t.ntab) return -1;
    block = t.tab[idx].ref;
  }
  auto in_block = [&](int b) {
    if (b < 1 || b > t.nbtab) return -1;
    for (int i = t.btab[b].lastid, steps = 0; i > 0 && i <= t.ntab && steps <= tmax; i = t.tab[i].link, steps++) {
      const tabrec& e = t.tab[i];
      if (e.object == variable && e.adr == offset) return i;
    }
    return -1;
  };
  int v = in_block(block);
  if (v < 0 && level == 1) {  // a variable of a monitor or resource
    int g = global_variable_at(m, offset);
    if (g >= 0 && (t.tab[g].type == monvars || t.tab[g].type == protvars)) v = in_block(t.tab[g].ref);
  }
  return v;
}

value_type operand_type(const machine& m, int p, int at) {
  const program_tables& t = *m.prog;
  for (int steps = 0; at >= 1 && at - 1 < t.ncode && steps < 16; steps++) {
    const objorder& ir = m.code[at - 1];
    switch (ir.op) {
      case oc_ldval:
      case oc_ldind: {
        int a = 0;
        int v = variable_named(m, p, ir.x, ir.y, a);
        if (v < 0) return {};
        const tabrec& e = t.tab[v];
        return {e.type, e.ref};
      }
      case oc_repadr: {  // an array element, when an index instruction came just before
        if (at >= 2 && m.code[at - 2].op == oc_ixary && m.code[at - 2].y >= 1 && m.code[at - 2].y <= t.natab) {
          const atabrec& a = t.atab[m.code[at - 2].y];
          return {a.elemtype, a.elemref};
        }
        return {};
      }
      case oc_stfun:
        if (ir.y == 5) return {chars, 0};
        if (ir.y == 7 || ir.y == 8) {  // succ or pred, after its bounds check
          at -= 2;
          continue;
        }
        return {};
      default: return {};
    }
  }
  return {};
}

}  // namespace vlt
