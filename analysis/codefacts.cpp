// The code analysis behind the wait-for graph: which semaphores, conditions, monitors, channels and
// entries the code that a process can still run names, followed through the object code.
#include "analysis/codefacts.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "common/opcodes.h"

namespace vlt {

// ---- values on the analysed stack ----

bool cellset::may_name(int a) const {
  if (base == any) return true;
  if (base != global || a < lo || stride <= 0) return false;
  return (a - lo) % stride == 0 && (a - lo) / stride < count;
}

namespace {

// What the analysis knows of a stack cell.
struct aval {
  enum kind_t : uint8_t {
    unknown,  // a value the analysis does not follow
    konst,    // a constant pushed by ldcon.i
    cells,    // an address: set says which cells it can name
    local,    // an address in a frame other processes cannot see
    mark,     // the last cell of a frame mark (mrkstk): k is the tab index
  };
  kind_t kind = unknown;
  int k = 0;
  cellset set;

  static aval constant(int v) { return aval{konst, v, {}}; }
  static aval address(cellset::base_t b, int a) { return aval{cells, 0, cellset{b, a, 1, 1}}; }

  friend bool operator==(const aval& a, const aval& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case konst:
      case mark: return a.k == b.k;
      case cells:
        return a.set.base == b.set.base && a.set.lo == b.set.lo && a.set.stride == b.set.stride &&
               a.set.count == b.set.count;
      default: return true;
    }
  }
};

// The highest cell of a set.
int last_cell(const cellset& s) { return s.lo + (s.count - 1) * s.stride; }

// The smallest set of the same kind that holds both.
cellset hull(const cellset& a, const cellset& b) {
  int lo = std::min(a.lo, b.lo), hi = std::max(last_cell(a), last_cell(b));
  int g = std::gcd(a.count > 1 ? a.stride : 0, b.count > 1 ? b.stride : 0);
  g = std::gcd(g, std::abs(a.lo - b.lo));
  if (g == 0) g = 1;
  return cellset{a.base, lo, g, (hi - lo) / g + 1};
}

// What two paths that meet know of a cell.
aval join(const aval& a, const aval& b) {
  if (a == b) return a;
  if (a.kind == aval::cells && b.kind == aval::cells && a.set.base == b.set.base)
    return aval{aval::cells, 0, hull(a.set, b.set)};
  if (a.kind == aval::local && b.kind == aval::local) return a;
  return aval{};
}

// The machine's state as far as the analysis follows it, at one instruction.
struct astate {
  std::vector<aval> st;
  aval mon;  // the monitor or resource the code is inside
};

// The tail of a select descriptor: the cell with the alternative's body
// (the instruction after the jump that follows), the replicator's value or
// 0, and the jump over the body.
bool descriptor_tail(const program_tables& t, const objorder* code, int pc) {
  if (pc + 2 >= t.ncode) return false;
  const objorder& a = code[pc];
  const objorder& b = code[pc + 1];
  return a.op == oc_ldcon_i && a.y == pc + 3 && (b.op == oc_ldval || b.op == oc_ldcon_i) &&
         code[pc + 2].op == oc_jmp;
}

// The standard functions that push their result rather than replace their argument.
bool pushes_result(int y) { return y == 17 || y == 18 || y == 25 || y == 26 || y == 27; }

}  // namespace

// One routine analysed for one set of var parameter addresses.
struct routine_instance {
  struct node {
    astate in;
    std::vector<int> succ;
    std::vector<routine_instance*> calls;
    std::vector<action> acts;
  };
  int entry = 0;
  int idx = -1;    // the routine's tab index; -1 for a monitor's or resource's initialisation
  int level = 1;   // the level of its frame
  std::vector<std::pair<int, cellset>> binds;  // the var parameters' addresses, by offset
  std::vector<std::pair<int, int>> consts;      // the unchanged value parameters' values, by offset
  std::vector<int> taken;                       // the cells of the process's frame whose address it takes
  std::map<int, node> nodes;
  bool analysed = false;
};

codefacts::codefacts(const program_tables& t, const objorder* code)
    : t_(t), code_(code), parent_(size_t(tmax + 1), 0) {
  for (int b = 1; b <= t.nbtab; b++)
    for (int i = t.btab[b].lastid, steps = 0; i > 0 && i <= t.ntab && steps <= tmax; i = t.tab[i].link, steps++)
      parent_[size_t(i)] = b;
}

codefacts::~codefacts() = default;

// The routine whose frame is at level as the code of routine idx sees it:
// idx itself or one that encloses it; -1 if none.
int codefacts::frame_owner(int idx, int level) const {
  for (int r = idx, steps = 0; r >= 0 && r <= t_.ntab && steps <= lmax + 1; steps++) {
    int l = t_.tab[r].lvl + 1;
    if (l == level) return r;
    if (l < level) return -1;
    int b = parent_[size_t(r)];
    if (b < 1 || b > t_.nbtab) return -1;
    r = t_.btab[b].owner;
  }
  return -1;
}

// The address of the monitor or resource whose procedure tab[idx] is, or -1.
int codefacts::monitor_of(int idx) const {
  if (idx < 0 || idx > t_.ntab) return -1;
  objct o = t_.tab[idx].object;
  if (o != monproc && o != grdproc && o != xgrdproc) return -1;
  int b = parent_[size_t(idx)];
  if (b < 1 || b > t_.nbtab) return -1;
  int owner = t_.btab[b].owner;
  if (owner < 0 || owner > t_.ntab) return -1;
  const tabrec& m = t_.tab[owner];
  return m.object == variable && (m.type == monvars || m.type == protvars) ? m.adr : -1;
}

routine_instance* codefacts::instance(int entry, int idx, int level, std::vector<std::pair<int, cellset>> binds,
                                      values consts) {
  std::sort(binds.begin(), binds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(consts.begin(), consts.end());
  std::vector<int> k{entry, idx, level, int(binds.size())};
  for (const auto& [off, s] : binds) k.insert(k.end(), {off, int(s.base), s.lo, s.stride, s.count});
  for (const auto& [off, v] : consts) k.insert(k.end(), {off, v});
  auto it = instances_.find(k);
  if (it != instances_.end()) return it->second.get();
  // Beyond this many, a routine is analysed without the addresses of its
  // var parameters, which then may name anything.
  constexpr size_t max_instances = 400;
  if (instances_.size() >= max_instances && !(binds.empty() && consts.empty()))
    return instance(entry, idx, level, {});
  auto r = std::make_unique<routine_instance>();
  r->entry = entry;
  r->idx = idx;
  r->level = level;
  r->binds = std::move(binds);
  r->consts = std::move(consts);
  routine_instance* p = r.get();
  instances_.emplace(std::move(k), std::move(r));
  pending_.push_back(p);
  return p;
}

// ---- following a routine's code ----

void codefacts::analyse(routine_instance& r) {
  if (r.analysed) return;
  r.analysed = true;
  const program_tables& t = t_;
  std::vector<int> work;

  auto flow = [&](int to, const astate& s) {
    if (to < 0 || to >= t.ncode) {
      consistent_ = false;
      return;
    }
    auto [it, fresh] = r.nodes.try_emplace(to);
    routine_instance::node& n = it->second;
    if (fresh) {
      n.in = s;
      work.push_back(to);
      return;
    }
    if (n.in.st.size() != s.st.size()) {
      consistent_ = false;
      return;
    }
    bool changed = false;
    for (size_t i = 0; i < s.st.size(); i++) {
      aval j = join(n.in.st[i], s.st[i]);
      if (!(j == n.in.st[i])) {
        n.in.st[i] = j;
        changed = true;
      }
    }
    aval jm = join(n.in.mon, s.mon);
    if (!(jm == n.in.mon)) {
      n.in.mon = jm;
      changed = true;
    }
    if (changed) work.push_back(to);
  };

  // The cells that ldaddr x, y names in this routine.
  auto address = [&](int x, int y) {
    if (x <= 1) return aval::address(cellset::global, y);
    int owner = r.idx >= 0 ? frame_owner(r.idx, x) : -1;
    if (owner >= 0 && t.tab[owner].object == type1 && t.tab[owner].type == procs)
      return aval::address(cellset::own, y);
    return aval{aval::local, 0, {}};
  };

  astate start;
  int mon = monitor_of(r.idx);
  if (mon >= 0) start.mon = aval::address(cellset::global, mon);
  flow(r.entry, start);

  long steps = 0;
  constexpr long max_steps = 200000;  // far above any compiled program's need
  while (!work.empty()) {
    if (++steps > max_steps) {
      consistent_ = false;
      break;
    }
    const int pc = work.back();
    work.pop_back();
    routine_instance::node& n = r.nodes[pc];
    astate s = n.in;
    n.succ.clear();
    n.calls.clear();
    n.acts.clear();
    std::vector<aval>& st = s.st;
    auto pop = [&](size_t k = 1) {
      if (st.size() < k) {
        consistent_ = false;
        st.clear();
        return;
      }
      st.resize(st.size() - k);
    };
    auto top = [&](size_t below = 0) -> aval {
      if (st.size() <= below) {
        consistent_ = false;
        return aval{};
      }
      return st[st.size() - 1 - below];
    };
    auto set_top = [&](const aval& v) {
      if (st.empty()) consistent_ = false;
      else st.back() = v;
    };
    auto push = [&](const aval& v) { st.push_back(v); };
    // An action on the object v names.
    auto note = [&](act what, const aval& v, int entry = -1) {
      if (v.kind == aval::local) return;  // a cell no other process can see
      action a{what, pc, v.kind == aval::cells ? v.set : cellset{}, entry};
      n.acts.push_back(a);
    };
    auto jump = [&](int y, const astate& to) {
      n.succ.push_back(y);
      flow(y, to);
    };
    auto next = [&](const astate& to) { jump(pc + 1, to); };

    const objorder ir = code_[pc];
    if (descriptor_tail(t, code_, pc)) {
      // A select descriptor is complete: its object, the value or
      // destination, the kind and the size are the four cells below. The
      // analysis keeps no descriptors on its stack: each is noted here,
      // and the alternative's body starts from the stack below the select's
      // start mark, which is then on top.
      aval obj = top(3), kind = top(1);
      if (kind.kind == aval::konst && !(obj.kind == aval::konst && obj.k == 0)) {
        if (kind.k == 0 || kind.k == 1) note(act::send, obj);
        else if (kind.k == 2) note(act::receive, obj);
        else if (kind.k == 3) note(act::accept, obj);
      }
      pop(4);
      aval m = top();
      if (m.kind != aval::konst || m.k != -1) consistent_ = false;
      jump(pc + 2, s);  // past the replicator's value, to the jump over the body
      astate body = s;
      if (!body.st.empty()) body.st.pop_back();
      jump(pc + 3, body);
      continue;
    }

    switch (ir.op) {
      case oc_ldaddr: {
        aval a = address(ir.x, ir.y);
        if (a.kind == aval::cells && a.set.base == cellset::own) r.taken.push_back(ir.y);
        push(a);
        next(s);
        break;
      }
      case oc_rep1c: {  // writes the replicator variable
        aval a = address(ir.x, ir.y);
        if (a.kind == aval::cells && a.set.base == cellset::own) r.taken.push_back(ir.y);
        next(s);
        break;
      }
      case oc_ldval: {
        aval v;
        if (ir.x == r.level) {
          for (const auto& [off, c] : r.binds)
            if (off == ir.y) v = aval{aval::cells, 0, c};
          for (const auto& [off, k] : r.consts)
            if (off == ir.y) v = aval::constant(k);
        }
        push(v);
        next(s);
        break;
      }
      case oc_ldind:
      case oc_ldcon_r: push(aval{}); next(s); break;
      case oc_ldcon_i: push(aval::constant(ir.y)); next(s); break;
      case oc_ldblk:
        pop();
        for (int k = 0; k < ir.y; k++) push(aval{});
        next(s);
        break;
      case oc_ixrec: {
        aval v = top();
        if (v.kind == aval::cells) v.set.lo += ir.y;
        else if (v.kind != aval::local) v = aval{};
        set_top(v);
        next(s);
        break;
      }
      case oc_ixary: {
        aval i = top();
        pop();
        aval v = top();
        const atabrec& a = t.atab[ir.y >= 1 && ir.y <= t.natab ? ir.y : 0];
        int es = a.elemsize > 0 ? a.elemsize : 1;
        if (v.kind == aval::cells) {
          if (i.kind == aval::konst && i.k >= a.low && i.k <= a.high) {
            v.set.lo += (i.k - a.low) * es;
          } else {  // every element
            int last = last_cell(v.set) + (a.high - a.low) * es;
            int g = std::gcd(v.set.count > 1 ? v.set.stride : 0, es);
            v.set.stride = g;
            v.set.count = (last - v.set.lo) / g + 1;
          }
        } else if (v.kind != aval::local) {
          v = aval{};
        }
        set_top(v);
        next(s);
        break;
      }
      case oc_stfun:
        if (pushes_result(ir.y)) push(aval{});
        else set_top(aval{});
        next(s);
        break;
      case oc_repadr:
      case oc_notop:
      case oc_negate_r:
      case oc_power2:
        set_top(aval{});
        next(s);
        break;
      case oc_ifloat:
        if (size_t(ir.y) < st.size()) st[st.size() - 1 - size_t(ir.y)] = aval{};
        next(s);
        break;
      case oc_store:
      case oc_cpblk:
      case oc_sinit:
      case oc_wrfmt:
      case oc_wrbas:
      case oc_gtoxy:
        pop(2);
        next(s);
        break;
      case oc_w2frm: pop(3); next(s); break;
      case oc_wrstr: pop(ir.x == 1 ? 2 : 1); next(s); break;
      case oc_wait:
      case oc_delay:
      case oc_readip:
      case oc_wrval:
      case oc_sleep:
      case oc_procv:
      case oc_txtcol:
      case oc_txtbg:
      case oc_maxst:
      case oc_acpt2:
      case oc_prtslp:
        pop();
        next(s);
        break;
      case oc_relequ_r: case oc_relneq_r: case oc_rellt_r: case oc_relle_r: case oc_relgt_r:
      case oc_relge_r: case oc_relequ_i: case oc_relneq_i: case oc_rellt_i: case oc_relle_i:
      case oc_relgt_i: case oc_relge_i: case oc_relequ_bs: case oc_relneq_bs: case oc_rellt_bs:
      case oc_relle_bs: case oc_relgt_bs: case oc_relge_bs: case oc_orop_b: case oc_and_b:
      case oc_add_r: case oc_sub_r: case oc_mul_r: case oc_divop_r: case oc_orop_bs: case oc_sub_bs:
      case oc_andop_bs: case oc_btest:
        pop();
        set_top(aval{});
        next(s);
        break;
      case oc_add_i:
      case oc_sub_i:
      case oc_mul_i:
      case oc_divop_i:
      case oc_modop: {  // integer arithmetic on constants is done, as the machine does it
        aval b = top(), a = top(1);
        pop();
        aval v;
        if (a.kind == aval::konst && b.kind == aval::konst) {
          long x = a.k, y = b.k, r = 0;
          bool ok = true;
          switch (ir.op) {
            case oc_add_i: r = x + y; break;
            case oc_sub_i: r = x - y; break;
            case oc_mul_i: r = x * y; break;
            default:
              ok = y != 0;
              if (ok) r = ir.op == oc_modop ? x % y : x / y;
          }
          if (ok && r >= -32767 && r <= 32767) v = aval::constant(int(r));
        }
        set_top(v);
        next(s);
        break;
      }
      case oc_negate_i: {
        aval a = top();
        set_top(a.kind == aval::konst && a.k != -32768 ? aval::constant(-a.k) : aval{});
        next(s);
        break;
      }
      case oc_signal: note(act::signal, top()); pop(); next(s); break;
      case oc_resum: note(act::resume, top()); pop(); next(s); break;
      case oc_chanwr: note(act::send, top(1)); pop(2); next(s); break;
      case oc_chanrd: note(act::receive, top(1)); pop(2); next(s); break;
      case oc_acpt1: note(act::accept, top()); pop(); next(s); break;
      case oc_ecall: {
        aval e = top(size_t(ir.y)), pv = top(size_t(ir.y) + 1);
        note(act::call, pv, e.kind == aval::konst ? e.k : -1);
        pop(size_t(ir.y) + 2);
        next(s);
        break;
      }
      case oc_enmon: {
        aval m = top();
        note(act::enter, m, pc + 1 < t.ncode && code_[pc + 1].op == oc_mrkstk ? code_[pc + 1].y : -1);
        set_top(s.mon);
        s.mon = m;
        next(s);
        break;
      }
      case oc_exmon:
        if (s.mon.kind == aval::cells) note(act::leave, s.mon);
        s.mon = top();
        pop();
        next(s);
        break;
      case oc_prtcnd:
        if (s.mon.kind == aval::cells) note(act::leave, s.mon);
        next(s);
        break;
      case oc_prtex:
        s.mon = top();
        pop();
        next(s);
        break;
      case oc_mrkstk:
        for (int k = 0; k < 3; k++) push(aval{});
        push(aval::constant(ir.y >= 0 && ir.y <= t.ntab && t.tab[ir.y].ref >= 1 && t.tab[ir.y].ref <= t.nbtab
                                ? t.btab[t.tab[ir.y].ref].varsize - 1
                                : 0));
        push(aval{aval::mark, ir.y, {}});
        next(s);
        break;
      case oc_callsub: {
        int frame = int(st.size()) - 1 - ir.y;
        if (frame < 0 || size_t(frame) + frame_tab >= st.size() || st[size_t(frame) + frame_tab].kind != aval::mark) {
          consistent_ = false;
          st.resize(frame > 0 ? size_t(frame) : 0);
          next(s);
          break;
        }
        int idx = st[size_t(frame) + frame_tab].k;
        if (idx < 0 || idx > t.ntab) idx = 0;
        const tabrec& callee = t.tab[idx];
        if (ir.x == 0 && callee.adr >= 0 && callee.adr < t.ncode) {
          std::vector<std::pair<int, cellset>> binds;
          const int level = callee.lvl + 1;
          if (callee.ref >= 1 && callee.ref <= t.nbtab) {
            const btabrec& b = t.btab[callee.ref];
            for (int i = b.owner + 1; i <= b.lastparam && i <= t.ntab; i++) {
              const tabrec& par = t.tab[i];
              size_t cell = size_t(frame) + size_t(par.adr);
              if (!par.normal && cell < st.size() && st[cell].kind == aval::cells)
                binds.push_back({par.adr, st[cell].set});
            }
          }
          n.calls.push_back(instance(callee.adr, idx, level, std::move(binds)));
        }
        st.resize(size_t(frame));
        if (ir.x == 0 && callee.object == funktion) push(aval{});
        next(s);
        break;
      }
      case oc_mexec:
        n.calls.push_back(instance(ir.y, -1, r.level, {}));
        next(s);
        break;
      case oc_selec0:
        if (top().kind != aval::konst || top().k != -1) consistent_ = false;
        pop();
        next(s);
        break;
      case oc_jmp: jump(ir.y, s); break;
      case oc_jmpiz: {
        pop();
        jump(ir.y, s);
        next(s);
        break;
      }
      case oc_case1: {
        pop();
        astate miss = s;
        pop();
        jump(ir.y, s);
        next(miss);
        break;
      }
      case oc_for1up: {
        astate enter = s;  // the loop is entered with its three cells
        pop(3);
        jump(ir.y, s);
        next(enter);
        break;
      }
      case oc_for2up: {
        astate again = s;
        pop(3);
        jump(ir.y, again);
        next(s);
        break;
      }
      case oc_rep2c:
        pop();
        jump(ir.y, s);
        break;
      // Guard code runs its normal-entry path here; the re-evaluation of
      // all guards is run by prtcnd, and has no actions of its own.
      case oc_prtjmp: jump(ir.y, s); break;
      case oc_case2:
      case oc_stop:
      case oc_retproc:
      case oc_retfunc:
      case oc_mretn:
      case oc_prtsel:
        break;
      default: next(s); break;  // no operation, or no effect on the stack
    }
  }
}

// ---- what a process can still do ----

std::vector<action> codefacts::reach(const std::vector<std::pair<routine_instance*, int>>& starts, int stackbase) {
  std::set<std::pair<routine_instance*, int>> seen;
  std::vector<std::pair<routine_instance*, int>> work(starts.rbegin(), starts.rend());
  std::vector<action> out;
  while (!work.empty()) {
    auto [r, pc] = work.back();
    work.pop_back();
    if (!seen.insert({r, pc}).second) continue;
    analyse(*r);
    while (!pending_.empty()) {  // the callees met, analysed when first reached
      routine_instance* q = pending_.back();
      pending_.pop_back();
      analyse(*q);
    }
    auto it = r->nodes.find(pc);
    if (it == r->nodes.end()) {  // a place the analysis did not reach: the whole routine
      if (pc != r->entry) work.push_back({r, r->entry});
      continue;
    }
    const routine_instance::node& n = it->second;
    out.insert(out.end(), n.acts.begin(), n.acts.end());
    for (int s : n.succ) work.push_back({r, s});
    for (routine_instance* c : n.calls) work.push_back({c, c->entry});
  }
  for (action& a : out)
    if (a.obj.base == cellset::own && stackbase >= 0) {
      a.obj.base = cellset::global;
      a.obj.lo += stackbase;
    }
  std::stable_sort(out.begin(), out.end(), [](const action& a, const action& b) { return a.pc < b.pc; });
  return out;
}

std::vector<action> codefacts::still(const machine& m, int p) {
  const procrec& r = m.proctab[p];
  auto ival = [&](int a) { return a >= 1 && a <= stacksize ? int(m.stack[a].ival()) : 0; };
  // The instance of the routine whose frame is at base, with the addresses
  // its var parameters hold, or for a process's body the values of its
  // parameters that it never changes.
  auto frame_routine = [&](int base) -> routine_instance* {
    int idx = ival(base + frame_tab);
    if (idx < 0 || idx > t_.ntab) return nullptr;
    const tabrec& e = t_.tab[idx];
    if (e.adr < 0 || e.adr >= t_.ncode) return nullptr;
    if (e.object == type1 && e.type == procs) return body_instance(idx, base, &m);
    std::vector<std::pair<int, cellset>> binds;
    if (e.ref >= 1 && e.ref <= t_.nbtab) {
      const btabrec& b = t_.btab[e.ref];
      for (int i = b.owner + 1; i <= b.lastparam && i <= t_.ntab; i++)
        if (!t_.tab[i].normal) binds.push_back({t_.tab[i].adr, cellset{cellset::global, ival(base + t_.tab[i].adr), 1, 1}});
    }
    return instance(e.adr, idx, e.lvl + 1, std::move(binds));
  };

  std::vector<std::pair<routine_instance*, int>> starts;
  if (p != 0 && p == m.activating && !r.active) {  // its start is being assembled: no values yet
    if (routine_instance* b = body_instance(ival(r.stackbase + frame_tab), r.stackbase, nullptr))
      starts.push_back({b, b->entry});
    return reach(starts, r.stackbase);
  }
  if (!r.active) return {};

  // Where the innermost frame goes on.
  std::vector<int> pcs;
  if (r.suspend < 0 && r.inselect) {
    for (int i = 0; i < -r.suspend && i < offermax; i++) pcs.push_back(ival(r.altbase + descsize * i + desc_body));
  } else if (!(r.termwait && r.suspend == 0)) {
    pcs.push_back(r.pc);
  }

  // Each frame with the places it goes on at, innermost first: for a main
  // program assembling a start, the frames of the functions it called for
  // the arguments first, on the new process's segment.
  auto walk = [&](int b, int floor) {
    for (int steps = 0; steps < stacksize / frame_linkage && b >= floor && b + frame_tab <= stacksize; steps++) {
      if (routine_instance* ri = frame_routine(b))
        for (int pc : pcs) starts.push_back({ri, pc});
      int ret = ival(b + frame_return), up = ival(b + frame_dynamic);
      if (ret <= 0 || up >= b) return -1;
      pcs = {ret};
      b = up;
      if (b < floor) return b;
    }
    return -1;
  };
  if (p == 0 && m.activating != 0) {
    const procrec& s = m.proctab[m.activating];
    if (s.base > s.stackbase) walk(s.base, s.stackbase + 1);
  }
  walk(r.base, p == 0 ? 0 : r.stackbase);
  return reach(starts, p == 0 ? 0 : r.stackbase);
}

std::vector<action> codefacts::body(int idx, int stackbase, const machine* m) {
  routine_instance* b = body_instance(idx, stackbase, m);
  if (!b) return {};
  return reach({{b, b->entry}}, stackbase);
}

// The cells of the outermost frame of a process of type idx that its code
// can change: those whose address an instruction takes (to store, read
// into, pass as a var parameter, step as a control variable) or that a
// replicator writes.
const std::vector<int>& codefacts::changed_cells(int idx) {
  auto it = changed_.find(idx);
  if (it != changed_.end()) return it->second;
  std::vector<int>& cells = changed_[idx];
  routine_instance* b = instance(t_.tab[idx].adr, idx, t_.tab[idx].lvl + 1, {});
  std::set<routine_instance*> seen;
  std::vector<routine_instance*> work{b};
  while (!work.empty()) {
    routine_instance* r = work.back();
    work.pop_back();
    if (!seen.insert(r).second) continue;
    analyse(*r);
    cells.insert(cells.end(), r->taken.begin(), r->taken.end());
    for (const auto& [pc, n] : r->nodes) work.insert(work.end(), n.calls.begin(), n.calls.end());
  }
  return cells;
}

// The body of process type idx for a process whose frame is at base: with
// the values of its simple value parameters that it never changes, read
// from the frame when there is a machine.
routine_instance* codefacts::body_instance(int idx, int base, const machine* m) {
  if (idx < 0 || idx > t_.ntab) return nullptr;
  const tabrec& e = t_.tab[idx];
  if (e.adr < 0 || e.adr >= t_.ncode) return nullptr;
  values consts;
  if (m && e.ref >= 1 && e.ref <= t_.nbtab && base >= 0 && base + procsize <= stacksize + 1) {
    const std::vector<int>& changed = changed_cells(idx);
    const btabrec& b = t_.btab[e.ref];
    for (int i = b.owner + 1; i <= b.lastparam && i <= t_.ntab; i++) {
      const tabrec& par = t_.tab[i];
      bool simple = par.type == ints || par.type == bools || par.type == chars || par.type == enums;
      if (!par.normal || !simple || std::find(changed.begin(), changed.end(), par.adr) != changed.end()) continue;
      int a = base + par.adr;
      if (a >= 1 && a <= stacksize) consts.push_back({par.adr, m->stack[a].ival()});
    }
  }
  return instance(e.adr, idx, e.lvl + 1, {}, std::move(consts));
}

const std::vector<action>& codefacts::everywhere() {
  if (everywhere_done_) return everywhere_;
  everywhere_done_ = true;
  for (int i = 0; i <= t_.ntab; i++) {
    const tabrec& e = t_.tab[i];
    bool routine = e.object == prozedure || e.object == funktion || e.object == monproc || e.object == grdproc ||
                   e.object == xgrdproc || (e.object == type1 && e.type == procs);
    if (!routine || e.ref < 2 || e.ref > t_.nbtab || e.adr < 0 || e.adr >= t_.ncode) continue;
    instance(e.adr, i, e.lvl + 1, {});
  }
  if (t_.btab[1].lastid >= 0 && t_.btab[1].lastid <= t_.ntab) {
    const tabrec& mainid = t_.tab[t_.btab[1].lastid];
    if (mainid.adr >= 0 && mainid.adr < t_.ncode) instance(mainid.adr, t_.btab[1].lastid, 1, {});
  }
  while (!pending_.empty()) {
    routine_instance* q = pending_.back();
    pending_.pop_back();
    analyse(*q);
  }
  for (const auto& [k, r] : instances_)
    for (const auto& [pc, n] : r->nodes) everywhere_.insert(everywhere_.end(), n.acts.begin(), n.acts.end());
  std::stable_sort(everywhere_.begin(), everywhere_.end(), [](const action& a, const action& b) { return a.pc < b.pc; });
  return everywhere_;
}

}  // namespace vlt
