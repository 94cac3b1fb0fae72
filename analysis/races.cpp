// The race checker: the run's synchronisations as orderings, the checked cells' accesses against them,
// and each race named in the program's terms.
#include "analysis/races.h"

#include <algorithm>

#include "analysis/diagnostics.h"
#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// Table walks follow links that a damaged file could make cyclic; every walk is bounded.
constexpr int maxsteps = tmax + 2;
constexpr int maxdepth = 16;  // nesting of arrays and records

bool in_tab(const program_tables& t, int i) { return i >= 0 && i <= t.ntab; }

// ---- the checked cells ----

// Marks the cells of a value of type (type, ref) at address adr as cells
// of variable id, when they hold data rather than synchronisation.
void mark(const program_tables& t, std::vector<int16_t>& var, int adr, types type, int ref, int id, int depth) {
  if (depth > maxdepth) return;
  switch (type) {
    case ints: case reals: case bools: case chars: case enums: case bitsets:
      if (adr >= 0 && size_t(adr) < var.size()) var[size_t(adr)] = int16_t(id);
      return;
    case arrays: {
      if (ref < 1 || ref > t.natab) return;
      const atabrec& a = t.atab[ref];
      if (a.elemsize <= 0) return;
      for (int k = 0; k <= a.high - a.low && adr + k * a.elemsize < int(var.size()); k++)
        mark(t, var, adr + k * a.elemsize, a.elemtype, a.elemref, id, depth + 1);
      return;
    }
    case records: {
      if (ref < 1 || ref > t.nbtab) return;
      for (int i = t.btab[ref].lastid, steps = 0; i != 0 && in_tab(t, i) && steps < maxsteps;
           i = t.tab[i].link, steps++) {
        const tabrec& f = t.tab[i];
        if (f.object == variable) mark(t, var, adr + f.adr, f.type, f.ref, id, depth + 1);
      }
      return;
    }
    default: return;  // semaphores, conditions, channels, monitors, resources, queues, processes
  }
}

// ---- places ----

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The index in s of the first character of the variable designator that
// ends at index end ("buf[i + 1]", "r.items[2].f"), or -1.
int designator_start(const std::string& s, int end) {
  int j = end, start = -1;
  auto blanks = [&] {
    while (j >= 0 && (s[size_t(j)] == ' ' || s[size_t(j)] == '\t')) j--;
  };
  blanks();
  while (j >= 0) {
    char c = s[size_t(j)];
    if (c == ']') {  // back to the matching bracket, then to what it indexes
      for (int depth = 0; j >= 0; j--) {
        if (s[size_t(j)] == ']') depth++;
        else if (s[size_t(j)] == '[' && --depth == 0) break;
      }
      if (j < 0) return -1;
      j--;
      blanks();
      continue;
    }
    if (!ident_char(c)) break;
    while (j >= 0 && ident_char(s[size_t(j)])) j--;
    start = j + 1;
    blanks();
    if (j < 0 || s[size_t(j)] != '.') break;
    j--;
    blanks();
  }
  return start >= 0 && letter(s[size_t(start)]) ? start : -1;
}

// The column (from 1) at which the variable accessed at place col of line
// s begins: an assignment's place is its ":=", an element's or a field's
// the end of its designator. 0 when there is no such variable.
int variable_column(const std::string& s, int col) {
  const int i = col - 1;
  if (i < 0 || size_t(i) >= s.size()) return 0;
  int end;
  if (s.compare(size_t(i), 2, ":=") == 0) {
    end = i - 1;
  } else if (s[size_t(i)] == ']') {
    end = i;
  } else if (ident_char(s[size_t(i)])) {
    end = i;
    while (size_t(end + 1) < s.size() && ident_char(s[size_t(end + 1)])) end++;
  } else {
    return 0;
  }
  int start = designator_start(s, end);
  return start >= 0 ? start + 1 : 0;
}

// The column (from 1) of the variable that follows the channel operator
// ("?" or "!") at place col of line s, or 0 when no variable follows it.
int operand_column(const std::string& s, int col) {
  size_t i = size_t(col);  // just past the operator
  if (col < 1 || i > s.size() || (s[i - 1] != '?' && s[i - 1] != '!')) return 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i < s.size() && letter(s[i]) ? int(i) + 1 : 0;
}

// The places of map with each access through a computed address (an
// assignment, a block copy, an element or a field read, a receive, a send
// of a variable's cells) moved to the variable it accesses.
sourcemap access_places(const sourcemap& map, const program_tables& t, const objorder* code) {
  sourcemap places = map;
  for (int pc = 0; pc < t.ncode && size_t(pc) < places.at.size(); pc++) {
    const int op = code[pc].op;
    const bool channel = op == oc_chanrd || op == oc_chanwr;
    if (op != oc_store && op != oc_cpblk && op != oc_repadr && op != oc_ldblk && !channel) continue;
    srcplace& p = places.at[size_t(pc)];
    const std::string* s = places.text_of(p.line);
    if (!s || p.col == 0) continue;
    if (int col = channel ? operand_column(*s, p.col) : variable_column(*s, p.col)) p.col = col;
  }
  return places;
}

// The identifier at column col of line s, in lower case, or empty.
std::string identifier_at(const std::string& s, int col) {
  std::string id;
  if (col < 1 || size_t(col) > s.size() || !letter(s[size_t(col - 1)])) return id;
  for (size_t i = size_t(col - 1); i < s.size() && ident_char(s[i]); i++)
    id += char(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
  return id;
}

// ---- the accessing process ----

// The record whose frames are those of process p's access: the executing
// one for the process whose instructions run (during a process start the
// new process's, where the main program's calls build their frames), the
// process's own for a party of a rendezvous that waited.
const procrec& frames_record(const machine& m, int p) {
  return p == halted_process(m) ? m.proctab[m.curpr] : m.proctab[p];
}

// The tab index of the routine process p is in.
int routine_of(const machine& m, int p) {
  const procrec& r = frames_record(m, p);
  if (p == 0 && m.activating != 0 && r.base == r.stackbase) return m.prog->mainidx;  // the start's own mark
  const int a = r.base + frame_tab;
  return a >= 1 && a <= stacksize ? m.stack[a].ival() : m.prog->mainidx;
}

// The first identifier of routine tab[idx]'s own block that meets the
// condition, or -1.
template <class F>
int own_identifier(const program_tables& t, int idx, F meets) {
  if (!in_tab(t, idx) || t.tab[idx].ref < 1 || t.tab[idx].ref > t.nbtab) return -1;
  for (int i = t.btab[t.tab[idx].ref].lastid, steps = 0; i != 0 && in_tab(t, i) && steps < maxsteps;
       i = t.tab[i].link, steps++)
    if (meets(t.tab[i])) return i;
  return -1;
}

bool var_parameter(const tabrec& e) { return e.object == variable && !e.normal; }

// The var parameter through which process p's access at instruction at
// reached its cell, as "x in worker", or empty: for a dereference, the
// parameter its operands name; otherwise the variable named at the
// access's place, looked up from the routine of the access outwards along
// the static chain, when it is a var parameter there.
std::string through(const machine& m, const sourcemap& places, int p, int at) {
  const program_tables& t = *m.prog;
  const procrec& r = frames_record(m, p);
  auto cell = [&](int a) { return a >= 1 && a <= stacksize ? int(m.stack[a].ival()) : 0; };
  auto named = [&](int i, int idx) { return t.tab[i].name.str() + " in " + routine_name(m, p, idx); };
  const objorder& ir = m.code[at];
  if (ir.op == oc_ldind) {
    if (ir.x < 2 || ir.x > lmax) return "";
    const int idx = cell(r.display[ir.x] + frame_tab);
    const int i = own_identifier(t, idx, [&](const tabrec& e) { return var_parameter(e) && e.adr == ir.y; });
    return i >= 0 ? named(i, idx) : "";
  }
  const std::string* s = places.text_of(places.line_of(at));
  if (!s) return "";
  const std::string name = identifier_at(*s, places.col_of(at));
  if (name.empty()) return "";
  for (int base = r.base, steps = 0; steps < lmax && base > 0; steps++) {
    const int idx = cell(base + frame_tab);
    const int i = own_identifier(t, idx, [&](const tabrec& e) { return e.name.view() == name; });
    if (i >= 0) return var_parameter(t.tab[i]) ? named(i, idx) : "";
    base = cell(base + frame_static);  // the enclosing routine's frame
  }
  return "";
}

}  // namespace

std::vector<int16_t> checked_cells(const program_tables& t) {
  std::vector<int16_t> var;
  if (t.nbtab < 2 || t.btab[2].varsize <= 0) return var;
  var.assign(size_t(std::min<int>(t.btab[2].varsize, mainsize + 1)), -1);
  for (int i = t.btab[2].lastid, steps = 0; i != 0 && in_tab(t, i) && steps < maxsteps;
       i = t.tab[i].link, steps++) {
    const tabrec& v = t.tab[i];
    if (v.object != variable || v.lvl != 1) continue;
    if ((v.type == monvars || v.type == protvars) && v.ref >= 1 && v.ref <= t.nbtab) {
      // Its variables live in the main program's frame too.
      for (int j = t.btab[v.ref].lastid, k = 0; j != 0 && in_tab(t, j) && k < maxsteps; j = t.tab[j].link, k++) {
        const tabrec& w = t.tab[j];
        if (w.object == variable && w.lvl == 1) mark(t, var, w.adr, w.type, w.ref, j, 0);
      }
      continue;
    }
    mark(t, var, v.adr, v.type, v.ref, i, 0);
  }
  return var;
}

// ---- the detector ----

race_detector::race_detector(const program_tables& t, const objorder* code, const sourcemap& map)
    : places_(access_places(map, t, code)), checked_(checked_cells(t)) {
  slot_.assign(checked_.size(), -1);
  for (size_t a = 0; a < checked_.size(); a++)
    if (checked_[a] >= 0) slot_[a] = int16_t(nslots_++);
}

uint32_t race_detector::interests() const {
  return interest::runs | interest::processes | interest::waits | interest::semaphores | interest::monitors |
         interest::rendezvous | interest::memory;
}

void race_detector::run_started(const machine&) {
  hb_.reset(nslots_);
  starting_.clear();
  races_.clear();
  keys_.clear();
}

void race_detector::process_started(const machine&, int p) { starting_.push_back(p); }

void race_detector::coend_reached(const machine&, int) {
  for (int p : starting_) hb_.start(0, p);
  starting_.clear();
}

void race_detector::coend_passed(const machine&, int) { hb_.join_all(0); }

void race_detector::released(const machine&, int p, int by, int) {
  if (by >= 0) hb_.pass(by, p);
}

void race_detector::signalled(const machine&, int p, int sem, int) { hb_.release(p, sem); }
void race_detector::semaphore_taken(const machine&, int p, int sem, int) { hb_.acquire(p, sem); }
void race_detector::monitor_entered(const machine&, int p, int mon, int) { hb_.acquire(p, mon); }
void race_detector::monitor_left(const machine&, int p, int mon, int) { hb_.release(p, mon); }

void race_detector::communicated(const machine&, party sender, party receiver, int) {
  hb_.meet(sender.p, receiver.p);
}

void race_detector::accepted(const machine&, party acceptor, party caller, int) { hb_.pass(caller.p, acceptor.p); }

void race_detector::cell_read(const machine& m, int p, int first, int n, int at) {
  if (unsigned(first) >= slot_.size()) return;
  const int end = std::min(first + n, int(slot_.size()));
  for (int a = first; a < end; a++) {
    const int s = slot_[size_t(a)];
    if (s < 0 || hb_.knows_read(p, s)) continue;
    access_note b = hb_.read(p, s, at, routine_of(m, p));
    if (!b.none()) found(m, {p, at, a, false}, b);
  }
}

void race_detector::cell_written(const machine& m, int p, int first, int n, int at) {
  if (unsigned(first) >= slot_.size()) return;
  const int end = std::min(first + n, int(slot_.size()));
  for (int a = first; a < end; a++) {
    const int s = slot_[size_t(a)];
    if (s < 0 || hb_.knows_write(p, s)) continue;
    access_note b = hb_.write(p, s, at, routine_of(m, p));
    if (!b.none()) found(m, {p, at, a, true}, b);
  }
}

// The source line of instruction pc, or without places a number no line has.
int race_detector::site(int pc) const {
  const int line = places_.line_of(pc);
  return line > 0 ? line : -1 - pc;
}

void race_detector::found(const machine& m, race_access now, const access_note& before) {
  const int var = checked_[size_t(now.cell)];
  const int a = site(now.at), b = site(before.at);
  const auto key = std::make_tuple(var, std::min(a, b), std::max(a, b));
  if (!keys_.insert(key).second) return;
  race r;
  r.now = now;
  r.before = {before.p, before.at, now.cell, before.write};
  r.variable = var;
  types type;
  r.name = address_name(m, now.cell, type);
  r.through = through(m, places_, now.p, now.at);
  r.now_by = process_name(m, now.p);
  r.before_by = process_name(m, before.p);
  for (auto& [pc, name] : call_stack(m, now.p, now.at)) r.stack.push_back({pc, std::move(name)});
  r.before_in = routine_name(m, before.p, before.routine);
  auto place = [&](int pc) { return pc >= 0 && size_t(pc) < places_.at.size() ? places_.at[size_t(pc)] : srcplace{}; };
  r.now_place = place(now.at);
  r.before_place = place(before.at);
  r.key = key;
  r.t = m.stmtcount;
  races_.push_back(std::move(r));
}

// ---- the report ----

std::string race_detector::describe(const race& r) const {
  auto kind = [](bool write) { return write ? std::string("write") : std::string("read"); };
  std::string s = places_.where(r.now.at) + " race on " + r.name + (r.through.empty() ? "" : ", through " + r.through) +
                  ": " + kind(r.now.write) + " by " + r.now_by + "\n";
  s += places_.echo(r.now.at);
  std::vector<std::pair<int, std::string>> frames;
  for (const race_frame& f : r.stack) frames.emplace_back(f.pc, f.name);
  s += call_stack_text(frames, places_);
  // A single process's routine is the process itself.
  const std::string in = r.before_in == r.before_by ? "" : " in " + r.before_in;
  s += places_.where(r.before.at) + " note: previous " + kind(r.before.write) + " by " + r.before_by + in +
       ", not ordered with this " + kind(r.now.write) + " by any synchronisation\n";
  return s;
}

std::string race_detector::report() const {
  std::string s;
  for (const race& r : races_) s += describe(r);
  const size_t n = races_.size();
  s += places_.srcname + ": " + (n == 0 ? std::string("no race") : std::to_string(n) + (n == 1 ? " race" : " races")) +
       " found in this run\n";
  return s;
}

}  // namespace vlt
