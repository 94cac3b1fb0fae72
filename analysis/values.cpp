// Values as the program writes them, and the variables and types the instructions name.
#include "analysis/values.h"

#include <cstdio>

#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

// The longest text "%.15g" gives, such as -1.23456789012345e-308, has 22 characters, so buf has
// room for every double and its terminator.
std::string real_number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

// A value that its type has no name for, such as a boolean cell holding 5 or an enumeration value
// without a constant, falls out of the switch and is written as a number. The same goes for notyp,
// so callers may pass a type they could not find.
std::string ordinal_text(const program_tables& t, value_type vt, int v) {
  switch (vt.type) {
    case chars:
      if (v >= 32 && v < 127) {
        // Starts as nothing but quotes: four are already the finished literal for a quote, while
        // three get their middle one replaced, so z becomes 'z'.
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
      // Constants of different enumerations can share a value, so aux has to match the
      // enumeration's number as well as adr the value.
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

// Works in two steps: find the block whose variables the frame holds, then search that block's
// chain for the offset. Once the level is in range, address is set even if the result is -1.
int variable_named(const machine& m, int p, int level, int offset, int& address) {
  const program_tables& t = *m.prog;
  const procrec& r = m.proctab[p];
  if (level < 1 || level > lmax) return -1;
  // Level 1 offsets are absolute stack addresses, so the base is 0; with a display entry of 200,
  // offset 6 at a deeper level gives address 206.
  int base = level == 1 ? 0 : r.display[level];
  address = base + offset;
  int block = 2;
  if (level > 1) {
    // Checked before the frame is read, since the frame_tab cell leads to the routine's tab entry
    // and from there to its block.
    if (base < 1 || base + frame_tab > stacksize) return -1;
    int idx = m.stack[base + frame_tab].ival();
    if (idx < 0 || idx > t.ntab) return -1;
    block = t.tab[idx].ref;
  }
  auto in_block = [&](int b) {
    if (b < 1 || b > t.nbtab) return -1;
    // Follows the links back from the block's last identifier; the step count ends the walk even
    // if the links form a loop.
    for (int i = t.btab[b].lastid, steps = 0; i > 0 && i <= t.ntab && steps <= tmax; i = t.tab[i].link, steps++) {
      const tabrec& e = t.tab[i];
      if (e.object == variable && e.adr == offset) return i;
    }
    return -1;
  };
  int v = in_block(block);
  // These variables are addressed at level 1 too but are chained in their own block, so the
  // monitor or resource covering the offset is found first and its block searched for the same
  // offset.
  if (v < 0 && level == 1) {  // a variable of a monitor or resource
    int g = global_variable_at(m, offset);
    if (g >= 0 && (t.tab[g].type == monvars || t.tab[g].type == protvars)) v = in_block(t.tab[g].ref);
  }
  return v;
}

// Reads the code backwards from at without running it. The step limit bounds how many nested succ
// and pred calls are followed.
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
        return type_of(t.tab[v]);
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
        // These keep the type of their argument, so the search moves on to what precedes the
        // check. For succ(pred(c)) with at 10, it skips 9 and 8, then 7 and 6, and finds the load
        // of c at 5.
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

// ---- notes of halts ----

std::vector<std::string> function_overflow_notes(int y, const stackrec& c) {
  // The cell is read both as an integer and as a real because only y tells which one the argument
  // is; each case uses the reading that fits its function.
  const std::string i = std::to_string(c.ival()), x = real_number(c.rval());
  const std::string range = " is outside -32767..32767";
  switch (y) {
    case 0: return {"abs(" + i + ")" + range};
    case 2: return {"sqr(" + i + ")" + range};
    case 3: return {"sqr(" + x + ") is beyond 1e38"};
    case 9: return {"round(" + x + ")" + range};
    case 10: return {"trunc(" + x + ")" + range};
    case 13: return {"exp(" + x + ") is beyond 1e38"};
    case 14: return {"ln(" + x + "): ln takes only values above 0"};
    case 15: return {"sqrt(" + x + "): sqrt takes only values of 0 and above"};
    default: return {};
  }
}

std::vector<std::string> storage_notes(const machine& m, int at) {
  const program_tables& t = *m.prog;
  const procrec& r = m.proctab[m.curpr];
  const int cells = m.curpr == 0 ? mainsize : procsize;
  std::string whose = "the main program";
  if (m.curpr != 0) {
    types type;
    std::string pv = address_name(m, r.pvaddr, type);
    whose = pv.empty() ? "the process" : pv;
  }
  const objorder& ir = m.code[at];
  if (ir.op == oc_mrkstk && ir.y >= 0 && ir.y <= t.ntab && t.tab[ir.y].ref >= 1 && t.tab[ir.y].ref <= t.nbtab) {
    const tabrec& callee = t.tab[ir.y];
    int size = t.btab[callee.ref].varsize;
    if (ir.x == 1)  // a process start: its frame is the whole of a new segment
      return {(callee.name.view() == "$" ? std::string("the process") : "a process of type " + callee.name.str()) +
              " needs " + std::to_string(size) + " cells for its frame; a process has " + std::to_string(procsize)};
    // With a limit of 400 and a top of 380, 20 cells are left; a top already past the limit is
    // reported as 0.
    int left = r.stacklimit - r.top;
    return {callee.name.str() + "'s frame needs " + std::to_string(size) + " cells; " + whose + " has " +
            std::to_string(left < 0 ? 0 : left) + " of its " + std::to_string(cells) + " left"};
  }
  return {whose + "'s " + std::to_string(cells) + " cells of stack are all in use"};
}

std::string case_label_note(const machine& m, int p, int at, int v) {
  const program_tables& t = *m.prog;
  // The table of the case: an ldcon and a case1 for each label, ending
  // with the case2 at; the one jump to its start follows the selector.
  int start = at;
  while (start >= 2 && m.code[start - 1].op == oc_case1 && m.code[start - 2].op == oc_ldcon_i) start -= 2;
  // Searching back for the jump to start locates the end of the selector's code, so operand_type
  // can look at the instruction before it. With two labels and at 14, start is 10 and the search
  // begins at 9. If no jump is found, the type stays notyp and the labels are written as numbers.
  int after_selector = -1;
  for (int k = start - 1; k >= 0 && after_selector < 0; k--)
    if (m.code[k].op == oc_jmp && m.code[k].y == start) after_selector = k;
  const value_type vt = after_selector >= 0 ? operand_type(m, p, after_selector) : value_type{};
  constexpr int shown = 12;
  const int n = (at - start) / 2;
  std::string labels;
  // Each label takes two instructions, its constant in the first. With 15 labels, 12 are listed by
  // commas and "and 3 more" follows; "and" before the last label appears only when all are shown.
  for (int k = 0; k < n && k < shown; k++)
    labels += (k == 0 ? "" : k + 1 == n ? " and " : ", ") + ordinal_text(t, vt, m.code[start + 2 * k].y);
  if (n > shown) labels += " and " + std::to_string(n - shown) + " more";
  const std::string value = ordinal_text(t, vt, v);
  if (n == 0) return "no label is " + value + ": the case has none";
  return "no label is " + value + (n == 1 ? ": the label is " : ": the labels are ") + labels;
}

std::string input_note(const machine& m, int y) {
  auto at = [](machine::input_place p) {
    return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + " of the input";
  };
  // A missing digit is reported at the place of the character that was read, the other faults at
  // the place of the number itself; without a fault the note is empty.
  switch (m.numfault) {
    case machine::no_digit:
      if (m.chend)
        return "line " + std::to_string(m.chplace.line) + " of the input ends at column " +
               std::to_string(m.chplace.column) + ", where a number should begin";
      return ordinal_text(*m.prog, {chars, 0}, m.ch) + " at " + at(m.chplace) + " is not the start of a number";
    case machine::out_of_range:
      return "the number at " + at(m.numplace) + (y == 3 ? " is beyond 1e38" : " is outside -32767..32767");
    case machine::malformed: return "the number at " + at(m.numplace) + " is not well formed";
    default: return "";
  }
}

}  // namespace vlt
