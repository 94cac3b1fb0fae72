// Guards as the notes show them: the text the program wrote, found in the source lines of the
// guard's code, and the values its variables hold.
#include "analysis/guards.h"

#include <algorithm>
#include <cctype>

#include "analysis/values.h"
#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// The source lines first..last joined by blanks, without comments; strings
// stay. Lines the source places do not hold (lines without code) are left out.
std::string span_text(const code_places& where, int first, int last) {
  std::string out;
  int depth = 0;  // inside a comment: 1 for { }, 2 for (* *)
  for (int k = first; k > 0 && k <= last; k++) {
    const std::string* line = where.text(k);
    if (!line) continue;  // a line without code: "or", a comment
    const std::string& s = *line;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
      char c = s[i];
      if (depth == 1) {
        if (c == '}') depth = 0;
      } else if (depth == 2) {
        if (c == '*' && i + 1 < s.size() && s[i + 1] == ')') depth = 0, i++;
      } else if (quoted) {
        out += c;
        if (c == '\'') quoted = false;
      } else if (c == '\'') {
        out += c;
        quoted = true;
      } else if (c == '{') {
        depth = 1;
      } else if (c == '(' && i + 1 < s.size() && s[i + 1] == '*') {
        depth = 2;
        i++;
      } else {
        out += c;
      }
    }
    out += ' ';
  }
  return out;
}

bool word_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// Whether text has the word w (in any case) at i.
bool word_at(const std::string& text, size_t i, const std::string& w) {
  if (i + w.size() > text.size() || (i > 0 && word_char(text[i - 1]))) return false;
  for (size_t k = 0; k < w.size(); k++)
    if (std::tolower((unsigned char)text[i + k]) != w[k]) return false;
  return i + w.size() == text.size() || !word_char(text[i + w.size()]);
}

// Blanks collapsed to one, none at either end.
std::string tidy(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The phrases of text that begin with one of the words and end at the
// first of the stops after it, outside strings, in order: ("when",
// "when n > 0"), ("for", "for i := 1 to k replicate").
struct phrase {
  std::string head, text;
};
std::vector<phrase> phrases(const std::string& text) {
  std::vector<phrase> out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\'') quoted = !quoted;
    if (quoted) continue;
    if (word_at(text, i, "when")) {
      size_t end = text.find("=>", i);
      size_t semi = text.find(';', i);
      if (semi < end) end = semi;
      if (end == std::string::npos) return out;
      out.push_back({"when", tidy(text.substr(i, end - i))});
      i = end;
    } else if (word_at(text, i, "for")) {
      for (size_t j = i + 3; j < text.size(); j++) {
        if (word_at(text, j, "do")) break;  // a for statement in a body
        if (word_at(text, j, "replicate")) {
          out.push_back({"for", tidy(text.substr(i, j + 9 - i))});
          i = j + 8;
          break;
        }
      }
    }
  }
  return out;
}

// "bal = 2, ok = true": the simple variables the instructions from..to - 1
// load, each once, except the one at (skip_level, skip_offset).
std::string variables_of(const machine& m, int p, int from, int to, int skip_level = -1, int skip_offset = -1) {
  const program_tables& t = *m.prog;
  std::string out;
  std::vector<int> seen;
  for (int pc = from; pc < to && pc < t.ncode; pc++) {
    const objorder& ir = m.code[pc];
    if (ir.op != oc_ldval || (ir.x == skip_level && ir.y == skip_offset)) continue;
    int a = 0;
    int v = variable_named(m, p, ir.x, ir.y, a);
    if (v < 0 || a < 1 || a > stacksize) continue;
    bool again = false;
    for (int s : seen) again = again || s == v;
    if (again) continue;
    seen.push_back(v);
    const tabrec& e = t.tab[v];
    std::string value = cell_text(t, type_of(e), m.stack[a]);
    if (value.empty()) continue;
    out += (out.empty() ? "" : ", ") + e.name.str() + " = " + value;
  }
  return out;
}

// The value of the expression that the instructions from..to - 1 compute,
// in the frame of process p: 1 true, 0 false, -1 when it uses an
// instruction this small evaluator does not follow.
int evaluate(const machine& m, int p, int from, int to) {
  std::vector<stackrec> st;
  for (int pc = from; pc < to; pc++) {
    const objorder& ir = m.code[pc];
    auto two = [&](auto f) {
      if (st.size() < 2) return false;
      stackrec b = st.back();
      st.pop_back();
      st.back() = f(st.back(), b);
      return true;
    };
    auto truth = [](bool b) {
      stackrec c;
      c.set_ival(b ? 1 : 0);
      return c;
    };
    bool ok = true;
    switch (ir.op) {
      case oc_ldval: {
        int a = 0;
        variable_named(m, p, ir.x, ir.y, a);
        if (a < 1 || a > stacksize) return -1;
        st.push_back(m.stack[a]);
        break;
      }
      case oc_ldcon_i: st.emplace_back(), st.back().set_ival(ir.y); break;
      case oc_ldcon_r: st.emplace_back(), st.back().set_rval(m.prog->rtab[ir.y >= 0 && ir.y <= rmax ? ir.y : 0]); break;
      case oc_notop:
        if (st.empty()) return -1;
        st.back().set_ival(st.back().ival() == 1 ? 0 : 1);
        break;
#define VLT_COMPARE(code, view, op) \
  case code: ok = two([&](stackrec a, stackrec b) { return truth(a.view() op b.view()); }); break;
      VLT_COMPARE(oc_relequ_i, ival, ==)
      VLT_COMPARE(oc_relneq_i, ival, !=)
      VLT_COMPARE(oc_rellt_i, ival, <)
      VLT_COMPARE(oc_relle_i, ival, <=)
      VLT_COMPARE(oc_relgt_i, ival, >)
      VLT_COMPARE(oc_relge_i, ival, >=)
      VLT_COMPARE(oc_relequ_r, rval, ==)
      VLT_COMPARE(oc_relneq_r, rval, !=)
      VLT_COMPARE(oc_rellt_r, rval, <)
      VLT_COMPARE(oc_relle_r, rval, <=)
      VLT_COMPARE(oc_relgt_r, rval, >)
      VLT_COMPARE(oc_relge_r, rval, >=)
#undef VLT_COMPARE
      case oc_and_b: ok = two([&](stackrec a, stackrec b) { return truth(a.ival() == 1 && b.ival() == 1); }); break;
      case oc_orop_b: ok = two([&](stackrec a, stackrec b) { return truth(a.ival() == 1 || b.ival() == 1); }); break;
      default: return -1;
    }
    if (!ok) return -1;
  }
  return st.size() == 1 ? (st.back().ival() == 1 ? 1 : 0) : -1;
}

// The descriptor tail of a select alternative (see codefacts.cpp).
bool descriptor_tail(const machine& m, int pc) {
  if (pc + 2 >= m.prog->ncode) return false;
  const objorder& a = m.code[pc];
  const objorder& b = m.code[pc + 1];
  return a.op == oc_ldcon_i && a.y == pc + 3 && (b.op == oc_ldval || b.op == oc_ldcon_i) && m.code[pc + 2].op == oc_jmp;
}

}  // namespace

std::string procedure_guard_note(const machine& m, const code_places& where, int p, int queue) {
  const program_tables& t = *m.prog;
  int r = global_variable_at(m, queue);
  if (r < 0 || t.tab[r].type != protvars || t.tab[r].ref < 1 || t.tab[r].ref > t.nbtab) return "";
  int g = -1;
  for (int i = t.btab[t.tab[r].ref].lastid, steps = 0; i > 0 && i <= t.ntab && steps <= tmax; i = t.tab[i].link, steps++)
    if (t.tab[i].object == variable && t.tab[i].type == protq && t.tab[i].adr == queue) g = i - 1;
  if (g < 0 || (t.tab[g].object != grdproc && t.tab[g].object != xgrdproc)) return "";
  // The guard expression: from the procedure's start to its prtjmp.
  int from = t.tab[g].adr, to = from;
  while (to < t.ncode && to - from < 500 && m.code[to].op != oc_prtjmp) to++;
  if (to >= t.ncode || m.code[to].op != oc_prtjmp) return "";
  int first = where.line(from), last = first;
  for (int i = from; i <= to; i++) last = std::max(last, where.line(i));
  std::string text;
  for (const phrase& ph : phrases(span_text(where, first, last)))
    if (ph.head == "when") {
      text = ph.text;
      break;
    }
  std::string vars = variables_of(m, p, from, to);
  int value = evaluate(m, p, from, to);
  std::string guard = text.empty() ? "the guard of " + t.tab[r].name.str() + "." + t.tab[g].name.str()
                                   : "the guard '" + text + "'";
  std::string s = guard + (value == 1 ? " is true now, but no process has left " + t.tab[r].name.str() +
                                            " since it became true"
                           : value == 0 ? " is false"
                                        : " was false when it was tested");
  return vars.empty() ? s : s + ": " + vars;
}

std::vector<std::string> closed_guard_notes(const machine& m, const code_places& where, int p, int pc) {
  const program_tables& t = *m.prog;
  const procrec& r = m.proctab[p];
  // The select's start mark, just above the stack top it popped.
  int a = r.top + 1;
  if (!m.minusones || a < 0 || a > stacksize) return {};
  int mark = m.minusones[a].pc - 1;
  if (mark < 0 || mark >= pc || m.code[mark].op != oc_ldcon_i || m.code[mark].y != -1) return {};

  // The alternatives that can be closed, in the order written: a guard,
  // or a replicator's loop, or both.
  struct alternative {
    int rep_from = -1, rep_to = -1;      // the replicator's loop test
    int guard_from = -1, guard_to = -1;  // the guard
    int cv_level = -1, cv_offset = -1;   // the replicator's variable
  };
  std::vector<alternative> alts;
  alternative cur;
  int start = mark + 1;
  for (int i = mark + 1; i < pc && i < t.ncode;) {
    if (descriptor_tail(m, i)) {  // the alternative's head ends; skip its body
      if (cur.rep_from >= 0 || cur.guard_from >= 0) alts.push_back(cur);
      cur = alternative{};
      int past = m.code[i + 2].y;
      if (past <= i) return {};
      i = start = past;
      continue;
    }
    const objorder& ir = m.code[i];
    if (ir.op == oc_jmpiz) {
      int target = ir.y;
      if (target >= 1 && target < t.ncode && m.code[target - 1].op == oc_rep2c) {
        cur.rep_from = start;
        cur.rep_to = i;
        if (m.code[start].op == oc_ldaddr) cur.cv_level = m.code[start].x, cur.cv_offset = m.code[start].y;
      } else {
        cur.guard_from = start;
        cur.guard_to = i;
      }
      start = i + 1;
    } else if (ir.op == oc_rep2c) {
      start = i + 1;
    }
    i++;
  }

  // The texts, in the order written, when they pair with the alternatives.
  int first = where.line(mark), last = first;
  for (int i = mark; i <= pc; i++) last = std::max(last, where.line(i));
  std::vector<phrase> texts = phrases(span_text(where, first, last));
  size_t k = 0;
  bool paired = true;
  std::vector<std::pair<std::string, std::string>> named;  // replicator, guard
  for (const alternative& al : alts) {
    std::string rep, guard;
    if (al.rep_from >= 0) {
      if (k < texts.size() && texts[k].head == "for") rep = texts[k++].text;
      else paired = false;
    }
    if (al.guard_from >= 0) {
      if (k < texts.size() && texts[k].head == "when") guard = texts[k++].text;
      else paired = false;
    }
    named.push_back({rep, guard});
  }
  if (k != texts.size()) paired = false;

  std::vector<std::string> notes;
  for (size_t i = 0; i < alts.size(); i++) {
    const alternative& al = alts[i];
    int from = al.rep_from >= 0 ? al.rep_from : al.guard_from;
    int to = al.guard_to >= 0 ? al.guard_to : al.rep_to;
    std::string vars = variables_of(m, p, from, to, al.cv_level, al.cv_offset);
    std::string s;
    if (al.rep_from < 0) {
      s = paired ? "the guard '" + named[i].second + "' is false"
                 : "the guard at " + where.place(al.guard_to) + " is false";
    } else {
      std::string what = paired ? "'" + named[i].first + "'" : "the replicator at " + where.place(al.rep_to);
      if (paired && al.guard_from >= 0) what += " with '" + named[i].second + "'";
      s = what + " opens no alternative";
    }
    notes.push_back(vars.empty() ? s : s + ": " + vars);
  }
  return notes;
}

}  // namespace vlt
