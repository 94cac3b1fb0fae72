// Reports on standard error: halts at their source line with the values at hand and the call stack,
// deadlocks with every wait, why nobody can end it and the cycle of waits, and the statement limit.
#include "analysis/diagnostics.h"

#include <cstdio>

#include "analysis/guards.h"
#include "analysis/values.h"
#include "common/opcodes.h"
#include "common/visible.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// A deep call stack shows its innermost and outermost frames only, when
// that leaves out more than one.
constexpr int inner_frames = 12;
constexpr int outer_frames = 4;
constexpr int max_frames = stacksize / 5 + 1;


// What a report reads: the machine at the halt, the source places and the source name.
struct context {
  const machine& m;
  const sourcemap& map;
  const std::string& src;  // map.srcname as the report shows it

  stackrec cell(int a) const { return a >= 1 && a <= stacksize ? m.stack[a] : stackrec{}; }
  int ival(int a) const { return cell(a).ival(); }
  const tabrec* tab(int i) const { return i >= 0 && i <= m.prog->ntab ? &m.prog->tab[i] : nullptr; }

  // Where instruction pc stands, followed by a blank: "prog.vlt:12:7: ".
  std::string loc(int pc) const { return map.where(pc) + " "; }
  // "line 12", or "instruction 14" without source lines.
  std::string place(int pc) const {
    int line = map.line_of(pc);
    return line > 0 ? "line " + std::to_string(line) : "instruction " + std::to_string(pc);
  }
  // The source line of instruction pc with its line end and a caret line
  // under its column, or nothing.
  std::string source(int pc) const { return map.echo(pc); }
  std::string name(int a) const {
    types type;
    return address_name(m, a, type);
  }
  std::string process(int p) const {
    if (p == 0) return "main program";
    std::string s = p > 0 && p <= pmax ? name(m.proctab[p].pvaddr) : std::string();
    return s.empty() ? "process " + std::to_string(p) : s;
  }
};

std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---- monitors and resources ----

// The monitor or resource that procedure tab[idx] belongs to, or -1.
int owner_of(const context& c, int idx) {
  const program_tables& t = *c.m.prog;
  if (t.nbtab < 2) return -1;
  for (int i = t.btab[2].lastid, steps = 0; c.tab(i) && i != 0 && steps <= tmax; i = t.tab[i].link, steps++) {
    const tabrec& v = t.tab[i];
    if (v.object != variable || (v.type != monvars && v.type != protvars)) continue;
    if (v.ref < 1 || v.ref > t.nbtab) continue;
    for (int j = t.btab[v.ref].lastid, k = 0; c.tab(j) && j != 0 && k <= tmax; j = t.tab[j].link, k++)
      if (j == idx) return i;
  }
  return -1;
}

// ---- call stacks ----

struct frame {
  int pc;            // the instruction the frame is at
  std::string name;  // the procedure, function, process or "main program"
};

// The name of routine tab[idx] run by process p: its procedure, function
// or process type, or for a single process (of a type without a name) the
// process itself.
std::string routine_text(const context& c, int p, int idx) {
  if (idx == c.m.prog->mainidx) return "main program";
  const tabrec* e = c.tab(idx);
  if (!e) return "?";
  if (e->name.view() == "$") return c.process(p);
  int owner = owner_of(c, idx);
  return owner >= 0 ? c.m.prog->tab[owner].name.str() + "." + e->name.str() : e->name.str();
}

// The name of the frame at base of process p.
std::string frame_name(const context& c, int p, int base) {
  if (base == 0) return "main program";
  return routine_text(c, p, c.ival(base + frame_tab));
}

// The frames of process p, innermost first, the innermost at instruction pc:
// each caller at its call, found through the return address and the dynamic
// link, up to the main program's frame or a process's outermost frame.
std::vector<frame> frames_of(const context& c, int p, int pc) {
  std::vector<frame> fs;
  if (p == 0 && c.m.activating != 0) {
    // The main program is assembling a process start: the functions it
    // called for the arguments run in frames on the new process's segment,
    // above the mark of that process, and return into the main program.
    const procrec& s = c.m.proctab[c.m.activating];
    int b = s.base;
    for (int steps = 0; steps < max_frames && b > s.stackbase && b + frame_tab <= stacksize; steps++) {
      fs.push_back({pc, frame_name(c, p, b)});
      int ret = c.ival(b + frame_return);
      int up = c.ival(b + frame_dynamic);
      if (ret <= 0 || up >= b) break;
      pc = ret - 1;
      b = up;
    }
  }
  int b = c.m.proctab[p].base;
  for (int steps = 0; steps < max_frames; steps++) {
    fs.push_back({pc, frame_name(c, p, b)});
    if (b <= 0 || b + frame_tab > stacksize) break;
    int ret = c.ival(b + frame_return);
    int up = c.ival(b + frame_dynamic);
    if (ret <= 0 || up < 0 || up >= b) break;
    pc = ret - 1;
    b = up;
  }
  return fs;
}

std::string stack_text(const context& c, int p, int pc) {
  std::vector<std::pair<int, std::string>> fs;
  for (frame& f : frames_of(c, p, pc)) fs.emplace_back(f.pc, std::move(f.name));
  return call_stack_text(fs, c.map);
}

}  // namespace

// ---- the observer ----

diagnostics::diagnostics(const program_tables& t, const objorder* code, const source_files& files)
    : t_(t), code_(code), files_(files) {}

void diagnostics::run_started(const machine&) {
  history_.run_started();
  for (wait_note& w : waits_) w = wait_note{};
  for (int32_t& r : ran_) r = 0;
  runner_ = 0;
  runner_since_ = 0;
}

void diagnostics::credit(const machine& m, int32_t now) {
  int32_t from = m.stmtlimit - m.stmtlimit / 10;
  if (runner_since_ > from) from = runner_since_;
  if (now > from && runner_ >= 0 && runner_ <= pmax) ran_[runner_] += now - from;
  runner_since_ = now;
}

void diagnostics::run_ended(const machine& m) { credit(m, m.stmtcount); }

// The main program runs whenever it can, without a scheduling decision.
void diagnostics::process_ended(const machine& m, int) {
  const procrec& p0 = m.proctab[0];
  if (p0.active && p0.suspend == 0 && !p0.timed) {
    credit(m, m.stmtcount);
    runner_ = 0;
  }
}

void diagnostics::blocked(const machine& m, int p, wait_kind kind, int object, int at) {
  if (p >= 0 && p <= pmax) waits_[p] = wait_note{kind, object, at, m.stmtcount, true};
}

void diagnostics::released(const machine& m, int p, int by, int object) {
  if (by >= 0) history_.signalled(by, object, executing_pc(m), false);
  if (p == 0 && runner_ != 0) {
    credit(m, m.stmtcount);
    runner_ = 0;
  }
}

void diagnostics::scheduled(const machine& m, int p) {
  credit(m, m.stmtcount);
  runner_ = p;
}

void diagnostics::semaphore_taken(const machine&, int p, int sem, int at) { history_.taken(p, sem, at); }

void diagnostics::nobody_waited(const machine&, int p, int object, int at) {
  history_.signalled(p, object, at, true);
}

void diagnostics::semaphore_initialised(const machine&, int sem) { history_.initialised(sem); }

// ---- the report ----

namespace {

// What the observer saw during the run.
struct seen {
  const wait_note* waits;
  const int32_t* ran;
};

// The places of the code as the report's context shows them, for the
// deadlock report.
class context_places : public code_places {
 public:
  explicit context_places(const context& c) : c_(c) {}
  std::string file() const override { return c_.src; }
  std::string loc(int pc) const override { return c_.loc(pc); }
  std::string place(int pc) const override { return c_.place(pc); }
  std::string source(int pc) const override { return c_.source(pc); }
  std::string stack(int p, int pc) const override { return stack_text(c_, p, pc); }
  int line(int pc) const override { return c_.map.line_of(pc); }
  const std::string* text(int k) const override { return c_.map.text_of(k); }

 private:
  const context& c_;
};

// What went wrong at instruction at, with the values the machine still
// holds: the failing instructions leave their operands on the stack or just
// above its top.
std::vector<std::string> halt_values(const context& c, int at, bool lost) {
  const machine& m = c.m;
  const program_tables& t = *m.prog;
  const procrec& r = m.proctab[m.curpr];
  const int fetch = halted_process(m);
  const objorder* ir = at >= 0 && at < t.ncode ? &m.code[at] : nullptr;
  const int op = ir ? ir->op : -1;
  const int top = r.top;
  std::vector<std::string> notes;
  switch (m.status) {
    case badindex:
      if (op == oc_ixary && ir->y >= 1 && ir->y <= t.natab) {
        const atabrec& a = t.atab[ir->y];
        types type;
        std::string arr = address_name(m, c.ival(top - 1), type, ir->y);
        // The index and the bounds as the program writes them: an integer
        // index is said to be one, 'z' and red speak for themselves.
        const value_type it{a.indextype, a.indexref};
        notes.push_back((it.type == chars || it.type == bools || it.type == enums ? "" : "index ") +
                        ordinal_text(t, it, c.ival(top)) + " is outside " +
                        (arr.empty() ? std::string("the bounds ") : arr + "[") + ordinal_text(t, it, a.low) +
                        ".." + ordinal_text(t, it, a.high) + (arr.empty() ? "" : "]"));
      }
      break;
    case zerodivide:
      if (op == oc_divop_i || op == oc_modop)
        notes.push_back(std::to_string(c.ival(top)) + (op == oc_modop ? " mod " : " div ") + "0");
      else if (op == oc_divop_r)
        notes.push_back(number(c.cell(top).rval()) + " / " + number(c.cell(top + 1).rval()));
      break;
    case overflow:
      if (op == oc_add_i || op == oc_sub_i || op == oc_mul_i || op == oc_divop_i)
        notes.push_back(std::to_string(c.ival(top)) +
                        (op == oc_add_i   ? " + "
                         : op == oc_sub_i ? " - "
                         : op == oc_mul_i ? " * "
                                          : " div ") +
                        std::to_string(c.ival(top + 1)) + " is outside -32767..32767");
      else if (op == oc_negate_i)
        notes.push_back("-(" + std::to_string(c.ival(top)) + ") is outside -32767..32767");
      else if (op == oc_stfun)
        for (const std::string& n : function_overflow_notes(ir->y, c.cell(top))) notes.push_back(n);
      else if (op == oc_add_r || op == oc_sub_r || op == oc_mul_r)
        notes.push_back(number(c.cell(top).rval()) + (op == oc_add_r ? " + " : op == oc_sub_r ? " - " : " * ") +
                        number(c.cell(top + 1).rval()) + " is beyond 1e38");
      break;
    case badchar:
      if (op == oc_stfun) notes.push_back("chr(" + std::to_string(c.ival(top)) + "): characters are 0..127");
      else if (op == oc_wrval || op == oc_wrfmt)
        notes.push_back("the value " + std::to_string(c.ival(top + 1)) + " is not a character (0..127)");
      break;
    case outofrange:
      // The bounds checks guard succ and pred (the standard function that
      // follows) and the value of initial.
      if (op == oc_lobnd || op == oc_hibnd) {
        std::string v = ordinal_text(t, operand_type(m, fetch, at), c.ival(top));
        const objorder& next = m.code[at + 1 < t.ncode ? at + 1 : at];
        if (next.op == oc_stfun && next.y == (op == oc_hibnd ? 7 : 8))
          notes.push_back((op == oc_hibnd ? "succ(" : "pred(") + v + "): " + v + " is the " +
                          (op == oc_hibnd ? "last" : "first") + " value of its type");
        else
          notes.push_back("the value " + v + " is " + (op == oc_hibnd ? "above the upper" : "below the lower") +
                          " bound " + std::to_string(ir->y));
      }
      break;
    case badbitset:
      if (op == oc_power2 || op == oc_btest)
        notes.push_back("the element " + std::to_string(c.ival(top)) + " is outside 0..16");
      break;
    case chanerror: {
      int ch = 0;
      if (op == oc_chanwr || op == oc_chanrd) {
        ch = c.ival(top + 1);
      } else if (op == oc_selec0) {
        // The popped descriptors lie above the top: the first whose partner goes the same way.
        for (int a = top + 2, n = 0; n < offermax && a + desc_index <= r.stacklimit && ch == 0; a += descsize, n++) {
          int q = c.ival(a + desc_object), kind = c.ival(a + desc_kind);
          if (q < 1 || q + 2 > stacksize) continue;
          int state = c.ival(q);
          if ((kind == sel_receive && state < 0) || ((kind == sel_send || kind == sel_send_block) && state > 0)) ch = q;
        }
      }
      if (ch >= 1 && ch + 2 <= stacksize) {
        bool sends = c.ival(ch) > 0;
        notes.push_back(c.process(m.curpr) + " and " + c.process(c.ival(ch + 2)) + " both " +
                        (sends ? "send on " : "receive from ") + c.name(ch) + "; " +
                        c.process(c.ival(ch + 2)) + " waits");
      }
      break;
    }
    case deadentry:
      if (op == oc_ecall) {
        int pv = c.ival(top + 1);
        notes.push_back(c.name(pv) + (c.ival(pv) == 0 ? " was never started" : " has ended"));
      }
      break;
    case nameless:
      if (op == oc_ecall) notes.push_back(c.name(c.ival(top + 1)) + " does not name a single process");
      break;
    case reactivated:
      if (op == oc_procv) notes.push_back(c.name(c.ival(top + 1)) + " already names a started process");
      break;
    case badcode:
      if (lost)
        notes.push_back("the next instruction would be " + std::to_string(m.proctab[fetch].pc) +
                        "; the program has " + std::to_string(t.ncode));
      break;
    case stackfull:
      if (at < 0)
        notes.push_back("the main program's variables need " + std::to_string(t.btab[2].varsize - frame_linkage) +
                        " cells; it has room for " + std::to_string(mainsize + 1 - frame_linkage));
      else
        for (const std::string& n : storage_notes(m, at)) notes.push_back(n);
      break;
    case closedguards:
      if (op == oc_selec0) notes = closed_guard_notes(m, context_places(c), fetch, at);
      break;
    case nocase:
      if (op == oc_case2) notes.push_back(case_label_note(m, fetch, at, c.ival(top)));
      break;
    case badnumber:
      if (op == oc_readip && m.numfault != 0) notes.push_back(input_note(m, ir->y));
      break;
    default: break;
  }
  return notes;
}

// At the statement limit, what its last tenth shows: the process that ran
// most in it, and the processes that stayed blocked all through it.
std::string limit_report(const context& c, const seen& s) {
  const machine& m = c.m;
  if (m.stmtlimit < 10) return "";
  int32_t stretch = m.stmtlimit / 10;
  int32_t from = m.stmtlimit - stretch;
  std::string last = "the last " + std::to_string(stretch) + " statements";
  std::string out;
  int most = 0;
  for (int p = 1; p <= pmax; p++)
    if (s.ran[p] > s.ran[most]) most = p;
  if (s.ran[most] > 0)
    out += c.loc(m.proctab[most].pc) + "note: " + c.process(most) + " ran most in " + last + ": " +
           std::to_string(s.ran[most]) + " of them\n";
  for (int p = 0; p <= m.nproc && p <= pmax; p++) {
    const procrec& q = m.proctab[p];
    const wait_note& w = s.waits[p];
    if (!q.active || q.suspend == 0 || q.timed || !w.known || w.since > from) continue;
    out += c.loc(w.at) + "note: " + c.process(p) + " waited on " + wait_text(c.m, p, w) + " throughout " +
           last + "\n";
  }
  // Processes the scheduler left out (unfair scheduling, priorities): a
  // busy wait for one of them never ends.
  for (int p = 1; p <= m.nproc && p <= pmax; p++) {
    const procrec& q = m.proctab[p];
    if (!is_ready(q) || s.ran[p] > 0) continue;
    out += c.loc(q.pc) + "note: " + c.process(p) + " is ready, but did not run in " + last + "\n";
  }
  return out;
}

// Any halt but a deadlock: the failing line with the values at hand and the
// call stack of the process that failed.
std::string halt_report(const context& c, const seen& s) {
  const machine& m = c.m;
  const procrec& r = m.proctab[m.curpr];
  // The instruction that failed: the one before the pc of the process whose
  // code was executing; at the statement limit, which no instruction
  // caused, the one the process would have executed next.
  const int fetch = halted_process(m);
  int at = m.proctab[fetch].pc - (m.status == steplimit ? 0 : 1);
  if (m.stmtcount == 0) at = -1;  // halted before the first instruction
  const bool lost = m.status == badcode && unsigned(m.proctab[fetch].pc) >= unsigned(m.prog->ncode);
  if (lost) at = -1;  // a jump or return out of the program: where from is not known

  std::string reason = trimmed(reason_text(m));
  if (m.status == nonodes) reason = "no free wait-queue node (more than 50 processes queued at once)";
  std::string who = fetch == 0  ? "in main program"
                    : r.active ? "in process " + c.process(m.curpr)
                               : "on termination of process " + c.process(m.curpr);
  std::string out = c.loc(at) + "abnormal halt " + who + ": " + reason + "\n" + c.source(at);
  for (const std::string& n : halt_values(c, at, lost)) out += c.loc(at) + "note: " + n + "\n";
  if (at >= 0) out += stack_text(c, fetch, at);
  if (m.status == steplimit) out += limit_report(c, s);
  return out;
}

}  // namespace

std::string diagnostics::report(const machine& m) {
  std::string out;
  if (!map_read_) {  // the places are found at the first report, and what was refused said then only
    map_read_ = true;
    map_ = find_sourcemap(files_, t_, code_, &out);
  }
  const std::string src = visible_word(map_.srcname);  // on one line, whatever the name holds
  const context c{m, map_, src};
  const seen s{waits_, ran_};
  if (m.status != deadlock) return out + halt_report(c, s);
  if (!facts_) facts_ = std::make_unique<codefacts>(t_, code_);
  return out + deadlock_text(m, context_places(c), waits_, history_, *facts_);
}

std::vector<std::pair<int, std::string>> call_stack(const machine& m, int p, int pc) {
  static const sourcemap none;
  const context c{m, none, none.srcname};
  std::vector<std::pair<int, std::string>> fs;
  for (frame& f : frames_of(c, p, pc)) fs.emplace_back(f.pc, std::move(f.name));
  return fs;
}

std::string call_stack_text(const std::vector<std::pair<int, std::string>>& frames, const sourcemap& map) {
  std::string s;
  const int n = int(frames.size());
  for (int i = 0; i < n; i++) {
    if (n > inner_frames + outer_frames + 1 && i == inner_frames) {
      s += map.srcname + ": note: " + std::to_string(n - inner_frames - outer_frames) + " more frames\n";
      i = n - outer_frames;
    }
    s += map.where(frames[size_t(i)].first) + " in " + frames[size_t(i)].second + "\n";
  }
  return s;
}

std::string process_name(const machine& m, int p) {
  static const sourcemap none;
  return context{m, none, none.srcname}.process(p);
}

std::string routine_name(const machine& m, int p, int idx) {
  static const sourcemap none;
  return routine_text(context{m, none, none.srcname}, p, idx);
}

}  // namespace vlt
