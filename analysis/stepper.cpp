// Deciding before every instruction: each process's own steps, its yields and idle loop rounds, and the schedule it makes.
#include "analysis/stepper.h"

#include <algorithm>
#include <bit>

#include "common/opcodes.h"
#include "interpreter/scheduler.h"

namespace vlt {

namespace {

bool valid(int a) { return a >= 1 && a <= stacksize; }

// The processes of 1..nproc that can run.
uint64_t ready_processes(const machine& m) {
  uint64_t set = 0;
  for (int p = 1; p <= m.nproc; p++)
    if (is_ready(m.proctab[p])) set |= uint64_t(1) << p;
  return set;
}

// Whether an instruction runs out of line: the synchronisation, process,
// clock, standard function, input and output instructions.
bool out_of_line(const machine& m, const objorder& ir, const procrec& r) {
  switch (ir.op) {
    case oc_wait: case oc_signal: case oc_sinit: case oc_delay: case oc_resum: case oc_enmon: case oc_exmon:
    case oc_prtjmp: case oc_prtsel: case oc_prtslp: case oc_prtex: case oc_prtcnd: case oc_chanwr:
    case oc_chanrd: case oc_selec0: case oc_ecall: case oc_acpt1: case oc_acpt2: case oc_rep1c: case oc_rep2c:
    case oc_stfun: case oc_coend: case oc_sleep: case oc_procv: case oc_maxst: case oc_readip: case oc_wrstr:
    case oc_wrval: case oc_wrfmt: case oc_w2frm: case oc_rdlin: case oc_wrlin: case oc_wrbas: case oc_gtoxy:
    case oc_clscr: case oc_txtcol: case oc_txtbg:
      return true;
    case oc_mrkstk:
    case oc_callsub: return ir.x == 1;
    case oc_retproc: return valid(r.base + 1) && m.stack[r.base + 1].ival() == 0;  // the process ends
    default: return false;
  }
}

}  // namespace

program_facts::program_facts(const program_tables& t) : guarded(size_t(mainsize) + 1, false) {
  if (t.nbtab < 2) return;
  // The global variables, linked from the highest address down: a
  // monitor's or resource's cells reach up to the next variable's first.
  int above = t.btab[2].varsize;
  for (int i = t.btab[2].lastid, steps = 0; i > 0 && i <= t.ntab && steps <= tmax; i = t.tab[i].link, steps++) {
    const tabrec& v = t.tab[i];
    if (v.object != variable) continue;
    if (v.type == monvars || v.type == protvars)
      for (int a = std::max<int>(v.adr, 0); a < above && a <= mainsize; a++) guarded[size_t(a)] = true;
    if (v.adr < above) above = v.adr;
  }
}

int next_accesses(const machine& m, int p, access out[2]) {
  const procrec& r = m.proctab[p];
  if (r.pc < 0 || r.pc >= m.prog->ncode) return 0;
  const objorder& ir = m.code[r.pc];
  const stackrec* S = m.stack;
  auto at = [&](int c) { return valid(c) ? S[c].ival() : 0; };
  const int x = ir.x >= 0 && ir.x <= lmax ? ir.x : 0;
  int n = 0;
  auto add = [&](int a, int size, bool write) {
    if (size > 0 && valid(a) && valid(a + size - 1)) out[n++] = access{a, size, write};
  };
  switch (ir.op) {
    case oc_ldval: add(r.display[x] + ir.y, 1, false); break;
    case oc_ldind: {
      const int a = r.display[x] + ir.y;
      add(a, 1, false);
      if (valid(a)) add(at(a), 1, false);
      break;
    }
    case oc_store: add(at(r.top - 1), 1, true); break;
    case oc_repadr: add(at(r.top), 1, false); break;
    case oc_ldblk: add(at(r.top), ir.y, false); break;
    case oc_cpblk:
      add(at(r.top), ir.y, false);
      add(at(r.top - 1), ir.y, true);
      break;
    case oc_for1up: add(at(r.top - 2), 1, true); break;
    case oc_for2up: add(at(r.top - 2), 1, true); break;
    case oc_rep1c: add(r.display[x] + ir.y, 1, true); break;
    case oc_rep2c: add(at(r.top), 1, true); break;
    default: break;
  }
  return n;
}

bool preemption_matters(const machine& m, const program_facts& f, int p) {
  const procrec& r = m.proctab[p];
  if (r.pc < 0 || r.pc >= m.prog->ncode) return false;
  const objorder& ir = m.code[r.pc];
  if (out_of_line(m, ir, r)) {
    switch (ir.op) {
      case oc_sleep: case oc_prtex: case oc_procv: case oc_maxst: return false;
      // The standard functions compute; eof, eoln, empty, readkey and keypressed look at what others change.
      case oc_stfun: return ir.y == 17 || ir.y == 18 || ir.y == 20 || ir.y == 26 || ir.y == 27;
      case oc_rep1c: case oc_rep2c: break;
      default: return true;
    }
  }
  access acc[2];
  for (int k = 0, n = next_accesses(m, p, acc); k < n; k++) {
    const int a = acc[k].first;
    if (a >= r.stackbase && a + acc[k].n - 1 <= r.stacklimit) continue;
    if (a <= mainsize && f.guarded[size_t(a)]) continue;
    return true;
  }
  return false;
}

// ---- the stepper ----

stepper::stepper(const program_facts& facts, int32_t rate) : facts_(facts), rate_(rate) {}

void stepper::start_run(machine&) {
  last_ = -1;
  last_count_ = 0;
  for (int32_t& s : steps_) s = 0;
  main_base_ = 0;
  for (int& a : loop_at_) a = -1;
  for (int& t : loop_top_) t = 0;
  for (bool& c : changed_) c = true;
  how_ = ran_how::none;
  main_ran_ = false;
  own_rng_ = first_seed;
  points_.clear();
  switches_.clear();
  preemptions_ = 0;
  built_ = script{};
  built_.rate = rate_;
  open_ = -1;
  open_gave_up_ = false;
}

int32_t stepper::own_steps(const machine& m, int p) const {
  if (p > 0) return steps_[p];
  int32_t s = m.stmtcount;
  for (int k = 1; k <= pmax; k++) s -= steps_[k];
  return s;
}

int stepper::own_value(int n) {
  const double u = double(mix(own_rng_ += random_step) >> 11) * 0x1.0p-53;
  return n <= 1 ? 0 : int(u * n);
}

// The process chosen last has executed one instruction since (and the
// main program, when it was made ready meanwhile, its own).
void stepper::settle(const machine& m) {
  main_ran_ = false;
  if (last_ <= 0) {
    how_ = ran_how::none;
    main_ran_ = last_ == 0;
    return;
  }
  const int p = last_;
  steps_[p]++;
  if (open_ >= 0) built_.items[size_t(open_)].count++;
  main_ran_ = m.stmtcount - last_count_ > 1;
  const procrec& r = m.proctab[p];
  const bool ready = p <= m.nproc && is_ready(r);
  if (next_changes_) changed_[p] = true;
  bool spun = false;
  if ((next_ir_.op == oc_jmp || next_ir_.op == oc_jmpiz) && next_ir_.y <= next_pc_ && r.pc == next_ir_.y) {
    // A backward jump taken: one round of a loop. A round that wrote no
    // cell below the top it started at and did nothing out of line left
    // the process as it found it, so another round changes nothing until
    // another process does something.
    spun = loop_at_[p] == next_ir_.y && !changed_[p] && loop_top_[p] == r.top;
    loop_at_[p] = next_ir_.y;
    loop_top_[p] = r.top;
    changed_[p] = false;
  }
  how_ = !ready ? ran_how::stopped : next_yields_ ? ran_how::gave_up : spun ? ran_how::spun : ran_how::goes_on;
  if (main_ran_ && how_ != ran_how::stopped) how_ = ran_how::none;
}

// Notes the instruction process p is about to execute.
void stepper::prepare(const machine& m, int p) {
  const procrec& r = m.proctab[p];
  next_pc_ = r.pc;
  next_ir_ = r.pc >= 0 && r.pc < m.prog->ncode ? m.code[r.pc] : objorder{};
  const int argument = valid(r.top) ? m.stack[r.top].ival() : 0;
  next_yields_ = next_ir_.op == oc_sleep && argument <= 0;
  if (out_of_line(m, next_ir_, r)) {
    // A loop round may give up the processor, compute a standard
    // function, read the clock or look at the input without consuming it.
    next_changes_ = !(next_yields_ || (next_ir_.op == oc_stfun && next_ir_.y != 26) || next_ir_.op == oc_prtjmp);
    return;
  }
  access acc[2];
  next_changes_ = false;
  for (int k = 0, n = next_accesses(m, p, acc); k < n; k++)
    if (acc[k].write && (acc[k].first <= loop_top_[p] || acc[k].first > r.stacklimit || acc[k].first < r.stackbase))
      next_changes_ = true;
}

// A stretch goes on while its process is chosen again, also after it gave
// up the processor; it is written "*" when it ended where its process
// stopped or gave up the processor for the first time in it.
void stepper::record_stretch(const machine& m, int p, const moment& now) {
  const bool goes_on = now.how == ran_how::goes_on || now.how == ran_how::spun || now.how == ran_how::gave_up;
  if (open_ >= 0 && p == last_ && goes_on) {
    open_gave_up_ |= now.how == ran_how::gave_up;
    return;
  }
  if (open_ >= 0 && !open_gave_up_ && (now.how == ran_how::stopped || now.how == ran_how::gave_up))
    built_.items[size_t(open_)].count = 0;
  open_ = -1;
  open_gave_up_ = false;
  if (p <= 0) return;
  built_.items.push_back(schedule_item{schedule_item::kind::stretch, schedule_name(m, p), 0});
  open_ = int(built_.items.size()) - 1;
}

decision stepper::choose(const machine& m, bool again) {
  if (!again) settle(m);
  moment now;
  now.last = last_ > 0 ? last_ : -1;
  now.how = how_;
  now.ready = ready_processes(m);
  now.decider = last_ > 0 ? last_ : 0;
  now.step = own_steps(m, now.decider);
  now.again = again;
  const decision d = pick(m, now);
  if (d.p < 0) return d;  // nothing can run: the machine waits for the clock and asks again
  const bool could_go_on = now.last > 0 && (now.how == ran_how::goes_on || now.how == ran_how::spun);
  if (d.p > 0 && logging && std::popcount(now.ready) >= 2 && (d.p != now.last || !could_go_on)) {
    decision_point dp;
    dp.what = choice_kind::run;
    dp.preemptive = now.how == ran_how::goes_on && d.p != now.last;
    dp.process = uint8_t(now.decider);
    dp.ways = int16_t(std::popcount(now.ready));
    dp.step = now.step;
    dp.target = d.p;
    points_.push_back(dp);
  }
  if (now.how == ran_how::goes_on && d.p != now.last && now.last > 0) preemptions_++;
  if (now.last > 0 && d.p != now.last) switches_.push_back(switch_note{m.stmtcount, now.last, now.how});
  record_stretch(m, d.p, now);
  if (d.p > 0) prepare(m, d.p);
  last_ = d.p;
  last_count_ = m.stmtcount;
  return decision{d.p, 0, d.rng};
}

// ---- the other choices ----

void stepper::log_choice(choice_kind what, int decider, int32_t step, int ways, int taken, int32_t target) {
  decision_point d;
  d.what = what;
  d.process = uint8_t(decider);
  d.ways = int16_t(ways);
  d.taken = int16_t(taken);
  d.step = step;
  d.target = target;
  points_.push_back(d);
}

void stepper::record_choice(const machine& m, choice_kind what, int chosen_process, int alternative, int value) {
  schedule_item it;
  switch (what) {
    case choice_kind::value:
      it.what = schedule_item::kind::value;
      it.count = value;
      break;
    case choice_kind::alternative:
      if (chosen_process < 0) {
        it.what = schedule_item::kind::alternative;
        it.count = alternative;
        break;
      }
      [[fallthrough]];
    default:
      it.what = schedule_item::kind::release;
      it.process = schedule_name(m, chosen_process);
      break;
  }
  built_.items.push_back(std::move(it));
}

int stepper::signal_start(machine& m, int sem) {
  std::vector<int32_t> ways;
  for (int p = 0; p <= m.nproc; p++)
    if (m.proctab[p].suspend == sem) ways.push_back(p);
  const int decider = halted_process(m);
  const int32_t step = own_steps(m, decider);
  const int k = pick_choice(m, choice{choice_kind::release, decider, step, ways, ways, ways, pmax + 1});
  if (k < 0) return 0;
  if (ways.size() >= 2) {
    if (logging) log_choice(choice_kind::release, decider, step, int(ways.size()), k, ways[size_t(k)]);
    record_choice(m, choice_kind::release, ways[size_t(k)], 0, 0);
  }
  return ways[size_t(k)];
}

int stepper::guard_start(machine& m, int mark, int k) {
  std::vector<int32_t> ways, at;
  for (int i = 0; i < k; i++) {
    const int q = valid(mark + 1 + i) ? m.stack[mark + 1 + i].ival() : 0;
    if (!valid(q)) continue;
    const int n = m.stack[q].ival();
    if (n < 1 || n > nodemax) continue;
    ways.push_back(m.nodes[n].proc);
    at.push_back(i);
  }
  const int decider = halted_process(m);
  const int32_t step = own_steps(m, decider);
  const int c = pick_choice(m, choice{choice_kind::guard, decider, step, ways, at, ways, k});
  if (c < 0) return 0;
  if (ways.size() >= 2) {
    if (logging) log_choice(choice_kind::guard, decider, step, int(ways.size()), c, ways[size_t(c)]);
    record_choice(m, choice_kind::guard, ways[size_t(c)], 0, 0);
  }
  return at[size_t(c)];
}

int stepper::select_start(machine& m, int y, int top, int n) {
  const stackrec* S = m.stack;
  auto desc = [&](int j) { return top - 5 - 6 * j; };
  // The alternatives that find a partner waiting, in the order written
  // (the first pushed, descriptor n - 1, first); when none does and the
  // select waits, the timeouts that end earliest, which one of decides
  // where the wait goes on.
  std::vector<int32_t> ways, at, partners;
  for (int j = n - 1; j >= 0; j--) {
    const int a = desc(j);
    if (!valid(a) || !valid(a + 5)) continue;
    const int q = S[a].ival();
    if (q != 0 && on_stack(q, 3) && S[q].ival() != 0) {
      ways.push_back(alternative_target(S[a + 4].ival(), S[a + 5].ival()));
      at.push_back(j);
      partners.push_back(S[q + 2].ival());
    }
  }
  if (ways.empty() && y != 2) {
    int64_t earliest = never;
    for (int j = n - 1; j >= 0; j--) {
      const int a = desc(j);
      if (!valid(a) || !valid(a + 5) || S[a].ival() != 0) continue;
      const int delay = S[a + 3].ival();
      const int64_t w = delay < 0 ? m.clock : m.clock + delay;
      if (w < earliest) {
        earliest = w;
        ways.clear();
        at.clear();
      }
      if (w == earliest) {
        ways.push_back(alternative_target(S[a + 4].ival(), S[a + 5].ival()));
        at.push_back(j);
        partners.push_back(-1);
      }
    }
  }
  const int decider = halted_process(m);
  const int32_t step = own_steps(m, decider);
  const int c = pick_choice(m, choice{choice_kind::alternative, decider, step, ways, at, partners, n});
  if (c < 0) return 0;
  if (ways.size() >= 2) {
    if (logging) log_choice(choice_kind::alternative, decider, step, int(ways.size()), c, ways[size_t(c)]);
    // A partner names the alternative when no other alternative has it.
    int partner = partners[size_t(c)];
    for (size_t i = 0; i < partners.size(); i++)
      if (int(i) != c && partners[i] == partner) partner = -1;
    if (partner >= 0 && (partner > pmax || !m.proctab[partner].active)) partner = -1;
    record_choice(m, choice_kind::alternative, partner, n - at[size_t(c)], 0);
  }
  return at[size_t(c)];
}

int stepper::random_value(machine& m, int n) {
  static const std::vector<int32_t> none;
  const int decider = halted_process(m);
  const int32_t step = own_steps(m, decider);
  const int v = pick_choice(m, choice{choice_kind::value, decider, step, none, none, none, n});
  if (n >= 2) {
    if (logging) log_choice(choice_kind::value, decider, step, std::min(n, 32767), 0, v);
    record_choice(m, choice_kind::value, -1, 0, v);
  }
  return v;
}

script stepper::recorded() const {
  script s = built_;
  if (open_ >= 0 && !open_gave_up_) s.items[size_t(open_)].count = 0;
  return s;
}

}  // namespace vlt
