// The timeline recorder: the observer that turns a run's events into the stretches, marks and hand-offs of each process.
#include "analysis/timeline.h"

#include <algorithm>

#include "common/opcodes.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// The instruction that ends the body that begins at entry: its return,
// the first one from there (the procedures declared in the process come
// before its body); -1 when there is none.
int body_end(const machine& m, int entry) {
  for (int pc = entry; pc >= 0 && pc < m.prog->ncode && pc <= cmax; pc++)
    if (m.code[pc].op == oc_retproc) return pc;
  return -1;
}

// Whether the monitor at address a is a resource.
bool is_resource(const machine& m, int a) {
  const int v = a >= 1 && a <= m.proctab[0].stacklimit ? global_variable_at(m, a) : -1;
  return v >= 0 && v <= m.prog->ntab && m.prog->tab[v].type == protvars;
}

}  // namespace

// The events of an instruction come with the statement count of that
// instruction: what they start begins at the place after it (count + 1).
// The scheduler's come with the count of the instruction to run next,
// which is the place itself: every decision, the main program going on
// when every process it waited for waits for termination, and the timed
// waits that end while every process waits (an idle clock jump).

uint32_t timeline_recorder::interests() const {
  return interest::runs | interest::processes | interest::waits | interest::decisions | interest::semaphores |
         interest::monitors | interest::rendezvous;
}

// ---- names ----

int32_t timeline_recorder::name_id(const std::string& name) {
  auto [it, fresh] = names_.try_emplace(name, int32_t(tl_.objects.size()));
  if (fresh) tl_.objects.push_back(name);
  return it->second;
}

// The name of the object at address a: a monitor or resource by its own
// name (its queues are the monitor as a wait shows it), anything else as
// the post-mortem report names it ("fork[3]", "buffer.notfull", "ch").
// The main program's variables keep their names for the whole run, so
// theirs are looked up once.
int32_t timeline_recorder::object_id(const machine& m, int a, bool monitor) {
  if (a < 1 || a > stacksize) return -1;
  const bool global = a <= m.proctab[0].stacklimit;
  const size_t slot = size_t(a) * 2 + monitor;
  if (global && global_objects_[slot] >= 0) return global_objects_[slot];
  std::string name;
  const int v = global ? global_variable_at(m, a) : -1;
  const tabrec* e = v >= 0 && v <= m.prog->ntab ? &m.prog->tab[v] : nullptr;
  if (e && (e->type == monvars || e->type == protvars) && (monitor || a - e->adr <= 1)) {
    name = e->name.str();
  } else {
    types type;
    name = address_name(m, a, type);
  }
  if (name.empty()) name = "cell " + std::to_string(a);
  const int32_t id = name_id(name);
  if (global) global_objects_[slot] = id;
  return id;
}

// What a select waits on: its open alternatives, "ch1, ch2 or timeout".
std::string timeline_recorder::select_name(const machine& m, int p) {
  const procrec& r = m.proctab[p];
  std::vector<std::string> parts;
  for (int i = 0; i < -r.suspend && i <= pmax; i++) {
    const int a = r.altbase + 6 * i;
    const int q = a >= 1 && a <= stacksize ? m.stack[a].ival() : 0;
    const int32_t id = object_id(m, q, false);
    parts.push_back(id >= 0 ? tl_.objects[size_t(id)] : "timeout");
  }
  if (r.termwait) parts.push_back("terminate");
  std::string s;
  for (size_t i = 0; i < parts.size(); i++) s += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
  return s.empty() ? "select" : s;
}

// ---- stretches ----

// Lane now does what from place t on: the stretch it was in ends at t.
void timeline_recorder::become(int lane, activity what, int32_t t, int32_t object, int32_t at) {
  if (lane < 0) return;
  now& n = now_[size_t(lane)];
  // A ready process goes on where its run begins again.
  if (n.what == activity::ready && n.at < 0 && what == activity::running) n.at = at;
  if (n.live && t > n.since) tl_.spans.push_back(span{n.since, t, uint8_t(lane), n.what, int16_t(n.at), n.object});
  if (n.live && t < n.since) t = n.since;
  n = now{what, t, object, at, true};
}

void timeline_recorder::see_clock(const machine& m, int32_t t) {
  if (m.clock == clock_) return;
  clock_ = m.clock;
  if (!tl_.clock.empty() && tl_.clock.back().t == t) tl_.clock.back().clock = m.clock;
  else tl_.clock.push_back(clock_change{t, m.clock});
}

void timeline_recorder::release_hold(int lane, int address, bool monitor, int32_t t) {
  if (lane < 0) return;
  auto& hs = held_[size_t(lane)];
  for (size_t i = hs.size(); i-- > 0;) {
    if (hs[i].address != address || hs[i].monitor != monitor) continue;
    if (t > hs[i].from)
      tl_.holds.push_back(hold{hs[i].from, t, uint8_t(lane), monitor, int16_t(hs[i].at), hs[i].object});
    hs.erase(hs.begin() + std::ptrdiff_t(i));
    return;
  }
}

// ---- runs and processes ----

void timeline_recorder::run_started(const machine& m) {
  tl_ = timeline{};
  tl_.set = m.set;
  tl_.lanes.push_back("main program");
  tl_.clock.push_back(clock_change{0, m.clock});
  names_.clear();
  global_objects_.assign(size_t(stacksize + 1) * 2, -1);
  now_.assign(1, now{});
  held_.assign(1, {});
  body_.assign(1, -1);
  for (int& l : slot_lane_) l = -1;
  slot_lane_[0] = 0;
  become(0, activity::running, 0, -1, m.proctab[0].pc);
  runner_ = 0;
  last_instruction_ = -1;
  clock_ = m.clock;
}

void timeline_recorder::run_ended(const machine& m) {
  int32_t end = std::max(m.stmtcount, last_instruction_ + 1);
  for (const now& n : now_) end = std::max(end, n.since);
  see_clock(m, end);
  tl_.end = end;
  tl_.end_clock = m.clock;
  tl_.status = m.status;
  const int fetch = halted_process(m);
  if (m.status != finished) {
    tl_.reason = reason_text(m);
    while (!tl_.reason.empty() && tl_.reason.back() == ' ') tl_.reason.pop_back();
  }
  if (m.status != finished && m.status != deadlock) {
    tl_.halted_lane = lane_of(fetch);
    tl_.halt_at = m.stmtcount == 0 ? -1 : m.proctab[fetch].pc - (m.status == steplimit ? 0 : 1);
  }
  for (size_t l = 0; l < now_.size(); l++) {
    const now& n = now_[l];
    if (!n.live) continue;
    if (m.status == deadlock && is_wait(n.what) && n.what != activity::coend)
      tl_.marks.push_back(mark{end, uint8_t(l), mark_kind::deadlocked, int16_t(n.at), n.object});
  }
  if (m.status != finished && m.status != deadlock && tl_.halted_lane >= 0)
    tl_.marks.push_back(mark{end, uint8_t(tl_.halted_lane), m.status == steplimit ? mark_kind::limit : mark_kind::halted,
                             int16_t(tl_.halt_at), -1});
  for (size_t l = 0; l < now_.size(); l++) {
    if (now_[l].live) {
      const span s{now_[l].since, end, uint8_t(l), now_[l].what, int16_t(now_[l].at), now_[l].object};
      tl_.spans.push_back(s);
      tl_.last.push_back(s);
    }
    now_[l].live = false;
    for (const held& h : held_[l])
      if (end > h.from) tl_.holds.push_back(hold{h.from, end, uint8_t(l), h.monitor, int16_t(h.at), h.object});
    held_[l].clear();
  }
  auto ends_first = [](const span& a, const span& b) { return a.to < b.to; };
  if (!std::is_sorted(tl_.spans.begin(), tl_.spans.end(), ends_first))
    std::stable_sort(tl_.spans.begin(), tl_.spans.end(), ends_first);
}

// A process gets the lane of its name: the lane of an earlier process of
// the same name that has ended, or a new one.
void timeline_recorder::process_started(const machine& m, int p) {
  const int32_t t = m.stmtcount + 1;
  last_instruction_ = m.stmtcount;
  see_clock(m, t);
  types type;
  std::string name = address_name(m, m.proctab[p].pvaddr, type);
  if (name.empty()) name = "process " + std::to_string(p);
  int lane = -1;
  for (size_t l = 1; l < tl_.lanes.size(); l++)
    if (tl_.lanes[l] == name && !now_[l].live) lane = int(l);
  if (lane < 0 && tl_.lanes.size() <= 255) {
    lane = int(tl_.lanes.size());
    tl_.lanes.push_back(name);
    now_.push_back(now{});
    held_.push_back({});
    body_.push_back(-1);
  }
  if (lane < 0) lane = 0;  // beyond 255 lanes a process is drawn on the main program's (never with pmax 50)
  slot_lane_[p] = lane;
  body_[size_t(lane)] = m.proctab[p].pc;
  become(lane, activity::ready, t, -1, m.proctab[p].pc);
  // The start is the main program's: its instruction that ended it, in
  // the cobegin (the process's own pc is already at its body).
  tl_.marks.push_back(mark{t, uint8_t(lane), mark_kind::started, int16_t(m.proctab[0].pc - 1), -1});
}



void timeline_recorder::process_ended(const machine& m, int p) {
  const int32_t t = m.stmtcount + 1;
  last_instruction_ = m.stmtcount;
  see_clock(m, t);
  const int lane = lane_of(p);
  if (lane < 0) return;
  become(lane, activity::ready, t, -1, -1);
  now_[size_t(lane)].live = false;
  for (const held& h : held_[size_t(lane)])
    if (t > h.from) tl_.holds.push_back(hold{h.from, t, uint8_t(lane), h.monitor, int16_t(h.at), h.object});
  held_[size_t(lane)].clear();
  // The return that ended the body has left no pc behind (the process
  // returns to nowhere): the mark stands at the end of the body.
  tl_.marks.push_back(mark{t, uint8_t(lane), mark_kind::ended, int16_t(body_end(m, body_[size_t(lane)])), -1});
  if (runner_ == lane) runner_ = -1;
}

void timeline_recorder::coend_reached(const machine& m, int at) {
  const int32_t t = m.stmtcount + 1;
  last_instruction_ = m.stmtcount;
  see_clock(m, t);
  become(0, activity::coend, t, -1, at);
  if (runner_ == 0) runner_ = -1;
}

// The main program goes on after its coend: at the end of the last
// process it waited for (an handoff from it), or by the scheduler's choice
// when the processes left wait for termination.
void timeline_recorder::coend_passed(const machine& m, int by) {
  const int32_t t = by >= 0 ? m.stmtcount + 1 : m.stmtcount;
  see_clock(m, t);
  if (by >= 0) {
    last_instruction_ = m.stmtcount;
    const int from = lane_of(by);  // the process that just ended: its slot still names its lane
    if (from > 0) tl_.arrows.push_back(handoff{t, uint8_t(from), 0, int16_t(executing_pc(m)), -1});
  }
  if (runner_ > 0 && now_[size_t(runner_)].what == activity::running) become(runner_, activity::ready, t, -1, -1);
  become(0, activity::running, t, -1, m.proctab[0].pc);
  runner_ = 0;
}

// ---- waits and decisions ----

void timeline_recorder::blocked(const machine& m, int p, wait_kind k, int object, int at) {
  const int32_t t = m.stmtcount + 1;
  last_instruction_ = m.stmtcount;
  see_clock(m, t);
  const int lane = lane_of(p);
  int32_t id = -1;
  switch (k) {
    case wait_kind::entering:
    case wait_kind::resumer: id = object_id(m, object, true); break;
    case wait_kind::selecting: id = name_id(select_name(m, p)); break;
    case wait_kind::termination: id = name_id("terminate"); break;
    case wait_kind::timer: id = name_id("until clock " + std::to_string(m.proctab[p].waketime)); break;
    default: id = object_id(m, object, false); break;
  }
  become(lane, k == wait_kind::entering && is_resource(m, object) ? activity::resource_entry : waiting_on(k), t, id, at);
  if (runner_ == lane) runner_ = -1;
}

void timeline_recorder::released(const machine& m, int p, int by, int object) {
  const int lane = lane_of(p);
  if (lane < 0) return;
  // Released by the clock in the scheduler's idle wait: no process runs or
  // is ready, and no instruction has been executed since the last one that
  // made a process wait.
  bool idle = by < 0 && runner_ < 0 && m.stmtcount != last_instruction_;
  for (size_t l = 0; idle && l < now_.size(); l++) idle = !(now_[l].live && now_[l].what == activity::ready);
  const int32_t t = idle ? m.stmtcount : m.stmtcount + 1;
  if (!idle) last_instruction_ = m.stmtcount;
  if (idle && m.clock != clock_) {
    if (!tl_.gaps.empty() && tl_.gaps.back().t == t) tl_.gaps.back().to = m.clock;
    else tl_.gaps.push_back(clock_gap{t, clock_, m.clock});
  }
  see_clock(m, t);
  if (by >= 0) {
    int32_t id = object_id(m, object, false);
    const int from = lane_of(by) < 0 ? 0 : lane_of(by);
    tl_.arrows.push_back(handoff{t, uint8_t(from), uint8_t(lane), int16_t(executing_pc(m)), id});
  }
  if (lane == 0) {
    if (runner_ > 0 && now_[size_t(runner_)].what == activity::running) become(runner_, activity::ready, t, -1, -1);
    become(0, activity::running, t, -1, m.proctab[0].pc);
    runner_ = 0;
  } else {
    become(lane, activity::ready, t, -1, -1);
  }
}

void timeline_recorder::scheduled(const machine& m, int p) {
  const int lane = lane_of(p);
  const int32_t t = m.stmtcount;
  if (lane < 0 || lane == runner_) return;
  see_clock(m, t);
  if (runner_ >= 0 && now_[size_t(runner_)].what == activity::running) become(runner_, activity::ready, t, -1, -1);
  become(lane, activity::running, t, -1, m.proctab[p].pc);
  runner_ = lane;
}

// ---- semaphores and monitors ----

void timeline_recorder::signalled(const machine& m, int p, int sem, int at) {
  const int32_t t = m.stmtcount + 1;
  const int lane = lane_of(p);
  const int32_t id = object_id(m, sem, false);
  tl_.marks.push_back(mark{t, uint8_t(lane < 0 ? 0 : lane), mark_kind::signalled, int16_t(at), id});
  release_hold(lane, sem, false, t);
}

// A semaphore taken again by its taker, who never signalled it between, is
// not held as a lock: the earlier taking is dropped.
void timeline_recorder::semaphore_taken(const machine& m, int p, int sem, int at) {
  const int lane = lane_of(p);
  if (lane < 0) return;
  auto& hs = held_[size_t(lane)];
  for (size_t i = 0; i < hs.size(); i++)
    if (hs[i].address == sem && !hs[i].monitor) {
      hs.erase(hs.begin() + std::ptrdiff_t(i));
      break;
    }
  hs.push_back(held{m.stmtcount + 1, object_id(m, sem, false), at, sem, false});
}

void timeline_recorder::monitor_entered(const machine& m, int p, int mon, int at) {
  const int lane = lane_of(p);
  if (lane < 0) return;
  held_[size_t(lane)].push_back(held{m.stmtcount + 1, object_id(m, mon, true), at, mon, true});
}

void timeline_recorder::monitor_left(const machine& m, int p, int mon, int) {
  release_hold(lane_of(p), mon, true, m.stmtcount + 1);
}

// ---- rendezvous ----

void timeline_recorder::communicated(const machine& m, party sender, party receiver, int channel) {
  const int32_t t = m.stmtcount + 1;
  const int32_t id = object_id(m, channel, false);
  const int s = lane_of(sender.p), r = lane_of(receiver.p);
  if (s >= 0) tl_.marks.push_back(mark{t, uint8_t(s), mark_kind::sent, int16_t(sender.at), id});
  if (r >= 0) tl_.marks.push_back(mark{t, uint8_t(r), mark_kind::received, int16_t(receiver.at), id});
}

void timeline_recorder::accepted(const machine& m, party acceptor, party, int entry) {
  const int lane = lane_of(acceptor.p);
  if (lane >= 0)
    tl_.marks.push_back(
        mark{m.stmtcount + 1, uint8_t(lane), mark_kind::accepted, int16_t(acceptor.at), object_id(m, entry, false)});
}

}  // namespace vlt
