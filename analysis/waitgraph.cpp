// The wait-for graph of a deadlock. Facts are what the machine's state shows: the holder of a
// monitor or resource, the server of a waiting entry call, the value of a semaphore and who took it
// last. Inferences come from the code a process can still run (codefacts.h): that it signals a
// semaphore, resumes a condition, sends or receives on a channel, calls or accepts an entry, or
// enters and leaves a resource. A cycle of facts is a cycle; one through an inference is likely.
#include "analysis/waitgraph.h"

#include <algorithm>
#include <set>

#include "analysis/guards.h"
#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

constexpr int max_frames = stacksize / 5 + 1;

int ival(const machine& m, int a) { return a >= 1 && a <= stacksize ? m.stack[a].ival() : 0; }

std::string name_of(const machine& m, int a) {
  types type;
  return address_name(m, a, type);
}

std::string process_name(const machine& m, int p) {
  if (p == 0) return "main program";
  std::string s = p > 0 && p <= pmax ? name_of(m, m.proctab[p].pvaddr) : std::string();
  return s.empty() ? "process " + std::to_string(p) : s;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++)
    s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return s;
}

// The tab index of the monitor or resource whose cells hold address a, or -1.
int monitor_at(const machine& m, int a) {
  if (a < 1 || a > m.proctab[0].stacklimit) return -1;
  int i = global_variable_at(m, a);
  if (i < 0 || i > m.prog->ntab) return -1;
  const tabrec& v = m.prog->tab[i];
  return v.type == monvars || v.type == protvars ? i : -1;
}

// Whether process p holds monitor or resource tab[v]: it is inside it and
// does not wait at its boundary nor in one of its queues, or it called a
// monitor procedure from inside it (enmon kept it on p's stack, just below
// the frame of the call, whose return leads to exmon or to the guards,
// after an updis when the callee's level is lower).
bool holds(const machine& m, int p, int v) {
  const procrec& r = m.proctab[p];
  int x = m.prog->tab[v].adr;
  if (!r.active) return false;
  if (r.monitor == x)
    return !(r.suspend == x || r.suspend == x + 1 || (r.suspend > 0 && monitor_at(m, r.suspend) == v));
  int b = r.base;
  for (int steps = 0; steps < max_frames && b > 0 && b + frame_tab <= stacksize; steps++) {
    int ret = ival(m, b + frame_return), up = ival(m, b + frame_dynamic);
    if (ret <= 0 || ret >= m.prog->ncode) break;
    int after = m.code[ret].op;  // past the display repair of a call to a lower level
    if (after == oc_updis && ret + 1 < m.prog->ncode) after = m.code[ret + 1].op;
    if (m.code[ret - 1].op == oc_callsub && (after == oc_exmon || after == oc_prtcnd) && ival(m, b - 1) == x)
      return true;
    if (up < 0 || up >= b) break;
    b = up;
  }
  return false;
}

bool is_blocked(const procrec& r) { return r.active && (r.suspend != 0 || r.termwait); }

// The process whose stack segment holds address a (an entry), or -1.
int segment_owner(const machine& m, int a) {
  if (a <= m.proctab[0].stacklimit) return -1;
  int k = (a - m.proctab[1].stackbase) / procsize + 1;
  return k >= 1 && k <= pmax ? k : -1;
}

// What an action does, in a sentence about one process or several.
std::string verb(act a, bool many) {
  switch (a) {
    case act::signal: return many ? "signal" : "signals";
    case act::resume: return many ? "resume" : "resumes";
    case act::enter: return many ? "enter" : "enters";
    case act::leave: return many ? "leave" : "leaves";
    case act::send: return many ? "send on" : "sends on";
    case act::receive: return many ? "receive on" : "receives on";
    case act::accept: return many ? "accept" : "accepts";
    case act::call: return many ? "call" : "calls";
  }
  return "";
}

// The edge of the wait-for graph from a blocked process to one that could
// end its wait, through the object named via.
struct edge {
  int to;
  std::string via;
  bool fact;
};

class report {
 public:
  report(const machine& m, const code_places& where, const wait_note* waits, const sync_history& h,
         codefacts& facts)
      : m_(m), where_(where), waits_(waits), h_(h), facts_(facts), edges_(size_t(pmax + 1)) {}

  std::string text();

 private:
  // What q can still do, found once.
  const std::vector<action>& still(int q) {
    if (!still_known_[q]) {
      still_[q] = facts_.still(m_, q);
      still_known_[q] = true;
    }
    return still_[q];
  }
  // A process whose start has been made, or is being assembled, that has
  // not run yet: started processes run only after coend.
  bool not_begun(int q) const {
    const procrec& r = m_.proctab[q];
    return q != 0 && ((r.active && q > m_.nproc) || (q == m_.activating && !r.active));
  }
  bool ended(int q) const { return q > 0 && q <= m_.nproc && !m_.proctab[q].active && q != m_.activating; }
  // "phil[2], which waits on fork[3] (semaphore) at line 13"
  std::string doing(int q) const {
    const procrec& r = m_.proctab[q];
    if (!r.active) return "has ended";
    if (!is_blocked(r) || !waits_[q].known) return "is not blocked";
    return "waits on " + wait_text(m_, q, waits_[q]) + " at " + where_.place(waits_[q].at);
  }
  std::string whose_wait(int q) const { return process_name(m_, q) + ", which " + doing(q); }

  void note(const std::string& s) { out_ += where_.loc(at_) + "note: " + s + "\n"; }
  std::string held(int p, int v, const std::string& otherwise, bool edge = true);
  void ways(int p, act what, int object, int prefer = -1);
  void explain(int p, const wait_note& w);
  std::string cycles();

  const machine& m_;
  const code_places& where_;
  const wait_note* waits_;
  const sync_history& h_;
  codefacts& facts_;
  std::vector<std::vector<edge>> edges_;
  std::vector<action> still_[pmax + 1];
  bool still_known_[pmax + 1] = {};
  std::string out_;
  int at_ = -1;            // the instruction of the wait being explained
  bool open_end_ = false;  // some wait has no process that could end it
};

// The holder of monitor or resource tab[v], when it is another process
// than p: a fact edge, and the sentence that says so.
std::string report::held(int p, int v, const std::string& otherwise, bool edge) {
  std::string mon = m_.prog->tab[v].name.str();
  for (int q = 0; q <= m_.nproc && q <= pmax; q++) {
    if (q == p || !holds(m_, q, v)) continue;
    if (edge) edges_[size_t(p)].push_back({q, mon, true});
    return mon + " is held by " + whose_wait(q);
  }
  return otherwise;
}

// The processes whose code can still do what ends p's wait on object: an
// inference edge to each, and a note for each group of them that does it
// at the same line; when none can, who could have and has ended. prefer
// is the process to follow first in the cycles (a semaphore's last taker).
void report::ways(int p, act what, int object, int prefer) {
  // What one process can do about it: where, and whether the code names
  // the object itself or may name it.
  struct way {
    int q;
    act what;
    bool exact;
    std::string places;  // "line 17", "lines 22 and 23"
  };
  std::vector<way> found;
  const procrec& waiter = m_.proctab[p];
  auto matches = [&](const action& a) {
    // A resource's guards are tested again when a process leaves it, and
    // whoever enters it leaves it later.
    if (what == act::enter ? a.what != act::enter && a.what != act::leave : a.what != what) return false;
    if (what != act::call) return a.obj.may_name(object);
    // A call of p's entry: through a process variable that may name p, of
    // the entry at object's offset in p's frame.
    return a.obj.may_name(waiter.pvaddr) && (a.entry < 0 || a.entry == object - waiter.stackbase);
  };
  for (int q = 0; q <= pmax; q++) {
    if (q == p || (!m_.proctab[q].active && !not_begun(q))) continue;
    const action* first = nullptr;
    for (const action& a : still(q))
      if (matches(a) && (!first || (a.obj.exact() && !first->obj.exact()))) first = &a;
    if (!first) continue;
    // Every place of the same kind as the first: all the places where it
    // names the object, or else all where it may.
    std::vector<int> lines;
    std::vector<std::string> places;
    bool by_line = true;
    for (const action& a : still(q)) {
      if (!matches(a) || a.what != first->what || a.obj.exact() != first->obj.exact()) continue;
      std::string pl = where_.place(a.pc);
      if (std::find(places.begin(), places.end(), pl) != places.end()) continue;
      places.push_back(pl);
      by_line = by_line && pl.rfind("line ", 0) == 0;
    }
    std::string text = listed(places);
    if (by_line && places.size() > 1) {
      for (std::string& pl : places) pl = pl.substr(5);
      text = "lines " + listed(places);
    }
    found.push_back({q, first->what, first->obj.exact(), text});
  }
  const int mon = what == act::enter ? monitor_at(m_, object) : -1;
  const std::string obj = mon >= 0 ? m_.prog->tab[mon].name.str() : name_of(m_, object);
  // The edges, the preferred process first; the notes in process order.
  for (int pass = 0; pass < 2; pass++)
    for (const way& w : found)
      if (!not_begun(w.q) && (w.q == prefer) == (pass == 0)) edges_[size_t(p)].push_back({w.q, obj, false});

  // One note for the processes that do it the same way at the same places.
  std::vector<bool> done(found.size());
  for (size_t i = 0; i < found.size(); i++) {
    if (done[i]) continue;
    std::vector<std::string> who;
    for (size_t j = i; j < found.size(); j++) {
      if (done[j] || found[j].exact != found[i].exact || found[j].what != found[i].what ||
          not_begun(found[j].q) != not_begun(found[i].q) || found[j].places != found[i].places)
        continue;
      done[j] = true;
      who.push_back(process_name(m_, found[j].q));
    }
    bool many = who.size() > 1;
    const act does = found[i].what;
    std::string s = listed(who) + " " + (found[i].exact ? verb(does, many) : "may " + verb(does, true)) + " " +
                    obj + " at " + found[i].places;
    if (not_begun(found[i].q))
      s += std::string(", but ") + (many ? "they have" : "it has") + " not begun: started processes run only after coend";
    note(s);
  }
  if (!found.empty()) return;

  open_end_ = true;
  std::vector<std::string> could;
  for (int q = 1; q <= pmax; q++) {
    if (!ended(q)) continue;
    const procrec& r = m_.proctab[q];
    for (const action& a : facts_.body(ival(m_, r.stackbase + frame_tab), r.stackbase, &m_))
      if (matches(a)) {
        could.push_back(process_name(m_, q));
        break;
      }
  }
  std::string s = "nobody can " + (what == act::enter ? std::string("enter or leave") : verb(what, true)) + " " +
                  obj + " any more";
  if (!could.empty()) s += ": " + listed(could) + (could.size() > 1 ? " have ended" : " has ended");
  note(s);
}

// The notes on why nobody can end p's wait w.
void report::explain(int p, const wait_note& w) {
  const program_tables& t = *m_.prog;
  switch (w.kind) {
    case wait_kind::semaphore: {
      std::string sem = name_of(m_, w.object);
      const sync_history::deed* tk = h_.taker_of(w.object);
      if (!tk && !h_.was_initialised(w.object) && !h_.last_signal(w.object)) {
        note(sem + " was never initialised and nobody signalled it");
      } else if (tk) {
        bool on = m_.proctab[tk->proc].active;
        note(sem + " is " + std::to_string(ival(m_, w.object)) + "; " + process_name(m_, tk->proc) +
             " took it last at " + where_.place(tk->at) +
             (on ? " and has not signalled it since" : " and ended without signalling it since"));
      } else {
        note(sem + " is " + std::to_string(ival(m_, w.object)) + "; no process has passed a wait on it in this run");
      }
      ways(p, act::signal, w.object, tk ? tk->proc : -1);
      break;
    }
    case wait_kind::condition: {
      int v = monitor_at(m_, w.object);
      if (v < 0) break;
      std::string mon = t.tab[v].name.str(), cond = name_of(m_, w.object);
      note("only a process inside " + mon + " can resume " + cond + "; " +
           held(p, v, "no process is inside " + mon, false));  // only a resume ends the wait
      const sync_history::deed* last = h_.last_signal(w.object);
      if (!last) {
        std::string s = cond + " was never resumed in this run";
        bool named = false;
        for (const action& a : facts_.everywhere()) named = named || (a.what == act::resume && a.obj.may_name(w.object));
        if (!named) s += "; no resume in the program names it";
        note(s);
      } else if (last->nobody) {
        note(cond + " was last resumed by " + process_name(m_, last->proc) + " at " + where_.place(last->at) +
             ", when nobody waited on it");
      }
      ways(p, act::resume, w.object);
      break;
    }
    case wait_kind::entering:
    case wait_kind::resumer: {
      int v = monitor_at(m_, w.object);
      if (v < 0) break;
      std::string mon = t.tab[v].name.str();
      std::string why = held(p, v, mon + " is occupied, but no process holds it");
      if (w.kind == wait_kind::resumer) why = "it resumed a process inside " + mon + "; " + why;
      note(why);
      if (edges_[size_t(p)].empty()) open_end_ = true;
      break;
    }
    case wait_kind::guard: {
      int v = monitor_at(m_, w.object);
      if (v < 0) break;
      std::string mon = t.tab[v].name.str();
      note("its guard is tested again only when a process leaves " + mon + "; " +
           held(p, v, "no process is inside " + mon));
      std::string guard = procedure_guard_note(m_, where_, p, w.object);
      if (!guard.empty()) note(guard);
      if (edges_[size_t(p)].empty()) ways(p, act::enter, t.tab[v].adr);
      break;
    }
    case wait_kind::entry_call: {
      int k = segment_owner(m_, w.object);
      if (k < 0) break;
      std::string server = process_name(m_, k);
      if (!m_.proctab[k].active) {
        note(server + " has ended");
        open_end_ = true;
        break;
      }
      note("the call is not accepted: " + server + " " + doing(k));
      if (is_blocked(m_.proctab[k])) edges_[size_t(p)].push_back({k, name_of(m_, w.object), true});
      bool accepts = false;
      for (const action& a : still(k)) accepts = accepts || (a.what == act::accept && a.obj.may_name(w.object));
      if (!accepts) note(server + " cannot accept " + name_of(m_, w.object) + " any more");
      break;
    }
    case wait_kind::accepting: ways(p, act::call, w.object); break;
    case wait_kind::sending: ways(p, act::receive, w.object); break;
    case wait_kind::receiving: ways(p, act::send, w.object); break;
    case wait_kind::selecting: {
      const procrec& r = m_.proctab[p];
      for (int i = 0; i < -r.suspend && i < offermax; i++) {
        int a = r.altbase + descsize * i;
        int q = ival(m_, a + desc_object), kind = ival(m_, a + desc_kind);
        if (q == 0) continue;  // a timeout: none can be pending in a deadlock
        if (kind == sel_send || kind == sel_send_block) ways(p, act::receive, q);
        else if (kind == sel_receive) ways(p, act::send, q);
        else if (kind == sel_accept) ways(p, act::call, q);
      }
      break;
    }
    case wait_kind::termination:
      note("it can terminate only when every other process has ended or waits to terminate");
      break;
    case wait_kind::timer: break;
  }
}

// The cycles of the graph, each once: from each process in turn, a depth-first
// search that follows the facts first, then a semaphore's last taker, then
// the processes in order, back to where it began.
std::string report::cycles() {
  std::string out;
  std::set<std::vector<int>> seen;
  for (int s = 0; s <= pmax; s++) {
    if (edges_[size_t(s)].empty()) continue;
    std::vector<int> path{s};
    std::vector<size_t> next{0};
    std::vector<bool> visited(size_t(pmax + 1));
    visited[size_t(s)] = true;
    std::vector<const edge*> used;
    bool found = false;
    while (!path.empty() && !found) {
      int u = path.back();
      size_t& i = next.back();
      if (i >= edges_[size_t(u)].size()) {
        path.pop_back();
        next.pop_back();
        if (!used.empty()) used.pop_back();
        continue;
      }
      const edge& e = edges_[size_t(u)][i++];
      if (e.to == s) {
        used.push_back(&e);
        found = true;
      } else if (!visited[size_t(e.to)]) {
        visited[size_t(e.to)] = true;
        used.push_back(&e);
        path.push_back(e.to);
        next.push_back(0);
      }
    }
    if (!found) continue;
    std::vector<int> nodes = path;
    std::sort(nodes.begin(), nodes.end());
    if (!seen.insert(nodes).second) continue;
    // Written from its lowest process index.
    size_t low = size_t(std::min_element(path.begin(), path.end()) - path.begin());
    bool facts = true;
    std::string chain = process_name(m_, path[low]);
    for (size_t k = 0; k < path.size(); k++) {
      const edge& e = *used[(low + k) % path.size()];
      facts = facts && e.fact;
      chain += " -> " + e.via + " -> " + process_name(m_, e.to);
    }
    out += where_.file() + ": note: " + (facts ? "cycle: " : "likely cycle: ") + chain + "\n";
  }
  return out;
}

std::string report::text() {
  out_ = where_.file() + ": abnormal halt: deadlock\n";
  std::vector<std::string> gone;
  for (int p = 0; p <= m_.nproc && p <= pmax; p++) {
    const procrec& r = m_.proctab[p];
    if (p > 0 && !r.active) {  // every process up to nproc was started: this one has ended
      gone.push_back(process_name(m_, p));
      continue;
    }
    if (!is_blocked(r)) continue;
    const wait_note& w = waits_[p];
    at_ = w.known ? w.at : r.pc - 1;
    out_ += where_.loc(at_) + process_name(m_, p) + " waits on " +
            (w.known ? wait_text(m_, p, w) : name_of(m_, r.suspend > 0 ? r.suspend : ival(m_, r.altbase))) + "\n";
    out_ += where_.source(at_);
    out_ += where_.stack(p, at_);
    if (w.known) explain(p, w);
  }
  out_ += cycles();
  if (open_end_ && !gone.empty()) out_ += where_.file() + ": note: ended before the deadlock: " + listed(gone) + "\n";
  return out_;
}

}  // namespace

std::string wait_text(const machine& m, int p, const wait_note& w) {
  auto monitor_name = [&](int a) {
    int v = monitor_at(m, a);
    return v >= 0 ? m.prog->tab[v].name.str() : name_of(m, a);
  };
  switch (w.kind) {
    case wait_kind::semaphore: return name_of(m, w.object) + " (semaphore)";
    case wait_kind::condition: return name_of(m, w.object) + " (condition)";
    case wait_kind::entering: {
      int v = monitor_at(m, w.object);
      return monitor_name(w.object) +
             (v >= 0 && m.prog->tab[v].type == protvars ? " (resource entry)" : " (monitor entry)");
    }
    case wait_kind::resumer: return monitor_name(w.object) + " (monitor, after resume)";
    case wait_kind::guard: return name_of(m, w.object) + " (procedure guard)";
    case wait_kind::entry_call: return name_of(m, w.object) + " (entry call)";
    case wait_kind::accepting: return name_of(m, w.object) + " (accept)";
    case wait_kind::sending: return name_of(m, w.object) + " (channel send)";
    case wait_kind::receiving: return name_of(m, w.object) + " (channel receive)";
    case wait_kind::selecting: {
      const procrec& r = m.proctab[p];
      std::vector<std::string> parts;
      for (int i = 0; i < -r.suspend && i < offermax; i++) {
        int q = ival(m, r.altbase + descsize * i + desc_object);
        parts.push_back(q != 0 ? name_of(m, q) : "timeout");
      }
      if (r.termwait) parts.push_back("terminate");
      std::string s;
      for (size_t i = 0; i < parts.size(); i++)
        s += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
      return s + " (select)";
    }
    case wait_kind::termination: return "terminate (select)";
    case wait_kind::timer: return "the clock (sleep)";
  }
  return "";
}

std::string deadlock_text(const machine& m, const code_places& where, const wait_note* waits,
                          const sync_history& history, codefacts& facts) {
  return report(m, where, waits, history, facts).text();
}

}  // namespace vlt
