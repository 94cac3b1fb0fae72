// Guided runs, every schedule within a bound of preemptions, and the search for the fewest that still fail.
#include "analysis/search.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "common/layout.h"

namespace vlt {

// ---- plans ----

int prefix_plan::pick(const machine&, const decision_point&, const int32_t*, int n) {
  if (next_ >= ways.size()) return 0;
  const int w = ways[next_++];
  return w < n ? w : 0;
}

namespace {

uint32_t group_of(const decision_point& d) { return uint32_t(d.process) << 8 | uint32_t(d.what); }

}  // namespace

keyed_plan::keyed_plan(const std::vector<decision_point>& entries) : entries_(entries) {
  std::stable_sort(entries_.begin(), entries_.end(), [](const decision_point& a, const decision_point& b) {
    return group_of(a) != group_of(b) ? group_of(a) < group_of(b) : a.step < b.step;
  });
  for (size_t i = 0; i < entries_.size(); i++)
    if (i == 0 || group_of(entries_[i]) != group_of(entries_[i - 1])) groups_.push_back({group_of(entries_[i]), i});
  next_.assign(groups_.size(), 0);
  start_run();
}

void keyed_plan::start_run() {
  for (size_t g = 0; g < groups_.size(); g++) next_[g] = groups_[g].second;
}

int keyed_plan::pick(const machine&, const decision_point& d, const int32_t* targets, int n) {
  const uint32_t key = group_of(d);
  auto it = std::lower_bound(groups_.begin(), groups_.end(), std::make_pair(key, size_t(0)));
  if (it == groups_.end() || it->first != key) return 0;
  const size_t g = size_t(it - groups_.begin());
  const size_t end = g + 1 < groups_.size() ? groups_[g + 1].second : entries_.size();
  size_t& k = next_[g];
  // A preemption to make here, or made to wait for an instruction where it matters.
  auto waiting = [&](const decision_point& e) { return e.preemptive && d.preemptive && !d.matters; };
  while (k < end && entries_[k].step < d.step && !(entries_[k].preemptive && d.preemptive)) k++;
  if (k == end || entries_[k].step > d.step || waiting(entries_[k])) return 0;
  const int32_t target = entries_[k++].target;
  for (int i = 0; i < n; i++)
    if (targets[i] == target) return i;
  return 0;
}

std::vector<int> place_of(const machine& m, int p, int at) {
  const procrec& r = m.proctab[p];
  std::vector<int> place{at};
  auto inside = [&](int c) { return c >= std::max(r.stackbase, 1) && c <= std::min(r.stacklimit, stacksize); };
  // Up the dynamic links to the process's outermost frame, whose return address is 0.
  for (int b = r.base, n = 0; inside(b + frame_dynamic) && n <= stacksize; n++) {
    const int ret = m.stack[b + frame_return].ival();
    if (ret == 0) break;
    place.push_back(ret);
    const int caller = m.stack[b + frame_dynamic].ival();
    if (caller >= b) break;
    b = caller;
  }
  return place;
}

namespace {

// Runs each process until it is about to execute the instruction it is
// parked at, called from where it was, one after another, the lowest first; when none that is not
// parked can run, those parked go on, the lowest first. Random gives 0.
class parking_plan : public plan {
 public:
  explicit parking_plan(const std::vector<std::vector<int>>& at) : at_(at) {}
  bool everywhere() const override { return true; }
  void start_run() override { parked_ = 0; }
  int pick(const machine& m, const decision_point& d, const int32_t* targets, int n) override {
    if (d.what == choice_kind::value) {
      for (int i = 0; i < n; i++)
        if (targets[i] == 0) return i;
      return 0;
    }
    if (d.what != choice_kind::run) return 0;
    if (d.preemptive) {
      const int r = targets[0];
      if (!arrived(m, r) || (parked_ >> r & 1)) return 0;
      parked_ |= uint64_t(1) << r;
    }
    int first_parked = -1;
    for (int i = 0; i < n; i++) {
      if (!(parked_ >> targets[i] & 1)) return i;
      if (first_parked < 0 && !(d.preemptive && i == 0)) first_parked = i;
    }
    return first_parked >= 0 ? first_parked : 0;
  }

 private:
  bool arrived(const machine& m, int p) const {
    if (size_t(p) >= at_.size() || at_[size_t(p)].empty() || m.proctab[p].pc != at_[size_t(p)][0]) return false;
    return place_of(m, p, m.proctab[p].pc) == at_[size_t(p)];
  }
  const std::vector<std::vector<int>>& at_;
  uint64_t parked_ = 0;
};

}  // namespace

// ---- guided runs ----

guided::guided(const program_facts& facts, int32_t rate) : stepper(facts, rate) { logging = false; }

void guided::start_run(machine& m) {
  stepper::start_run(m);
  tree_.clear();
  plan_->start_run();
}

decision guided::pick(const machine& m, const moment& now) {
  if (is_ready(m.proctab[0])) return decision{0, 0, m.rng};
  if (now.ready == 0) return decision{-1, 0, m.rng};
  const int r = now.last;
  const bool ready = r > 0 && (now.ready >> r & 1);
  const uint64_t others = ready ? now.ready & ~(uint64_t(1) << r) : now.ready;
  ways_.clear();
  decision_point d;
  d.what = choice_kind::run;
  d.process = uint8_t(now.decider);
  d.step = now.step;
  if (ready && now.how == ran_how::goes_on) {
    if (others == 0) return decision{r, 0, m.rng};
    d.matters = preemption_matters(m, facts_, r);
    if (!d.matters && !plan_->everywhere()) return decision{r, 0, m.rng};
    d.preemptive = true;
    ways_.push_back(r);
  }
  // It gave up the processor, or the clock ended its own wait at once:
  // going on is one way among others. Where the clock has just woken
  // others, running one of them is no preemption either, and the rest may
  // preempt it at its next instruction.
  if (ready && (now.how == ran_how::gave_up || now.how == ran_how::woke || now.how == ran_how::stopped))
    ways_.push_back(r);
  for (uint64_t s = now.how == ran_how::woke && ready ? others & now.woken : others; s; s &= s - 1)
    ways_.push_back(std::countr_zero(s));
  if (ways_.empty()) return decision{r, 0, m.rng};  // it went round an idle loop, and no other can run
  if (ways_.size() == 1) return decision{ways_[0], 0, m.rng};
  d.ways = int16_t(ways_.size());
  d.taken = int16_t(plan_->pick(m, d, ways_.data(), int(ways_.size())));
  d.target = ways_[size_t(d.taken)];
  if (!plan_->everywhere() || d.taken != 0) tree_.push_back(d);
  return decision{d.target, 0, m.rng};
}

int guided::pick_choice(machine& m, const choice& c) {
  decision_point d;
  d.what = c.what;
  d.process = uint8_t(c.decider);
  d.step = c.step;
  if (c.what == choice_kind::value) {
    const int first = own_value(c.n);
    if (c.n < 2) return first;
    ways_.clear();
    ways_.push_back(first);
    for (int v = 0; v < c.n; v++)
      if (v != first) ways_.push_back(v);
  } else {
    if (c.ways.size() < 2) return c.ways.empty() ? -1 : 0;
    ways_.assign(c.ways.begin(), c.ways.end());
  }
  d.ways = int16_t(std::min<size_t>(ways_.size(), INT16_MAX));
  d.taken = int16_t(plan_->pick(m, d, ways_.data(), d.ways));
  d.target = ways_[size_t(d.taken)];
  if (!plan_->everywhere() || d.taken != 0) tree_.push_back(d);
  return c.what == choice_kind::value ? d.target : d.taken;
}

// ---- the runner ----

namespace {

run_settings virtual_settings(run_settings set) {
  set.virtual_time = true;
  set.trace = false;
  set.delay = 0;
  set.priority_depth = 0;
  return set;
}

}  // namespace

schedule_runner::schedule_runner(const program_tables& t, const objorder* code, const std::string& input,
                                 const run_settings& set, const sourcemap& map)
    : facts_(t), trial_(t, code, input, virtual_settings(set)), map_(map), guide_(facts_, set.virtual_rate) {}

void schedule_runner::run(plan& p, observer* obs) {
  guide_.use(p);
  trial_.run(first_seed, obs, &guide_);
  runs_++;
}

// ---- every schedule ----

namespace {

// The clock of a search, and whether its limits let it go on.
struct budget {
  const search_limits& limits;
  const schedule_runner& r;
  uint64_t first_run;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool cut = false;

  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
  bool left() {
    if (r.runs() - first_run >= limits.runs) return false;
    if ((limits.seconds > 0 && seconds() >= limits.seconds) ||
        (limits.stop && limits.stop->load(std::memory_order_relaxed))) {
      cut = true;
      return false;
    }
    return true;
  }
};

// Depth-first: the deepest decision of the last run with a way not yet
// taken that the bound allows, and the ways before it. False when none is left.
bool next_prefix(const std::vector<decision_point>& t, int bound, prefix_plan& p) {
  std::vector<int> cost(t.size() + 1, 0);
  for (size_t j = 0; j < t.size(); j++) cost[j + 1] = cost[j] + (t[j].preemptive && t[j].taken > 0);
  for (size_t i = t.size(); i-- > 0;) {
    const int next = t[i].taken + 1;
    if (next >= t[i].ways) continue;
    if (t[i].preemptive && cost[i] + 1 > bound) continue;
    p.ways.resize(i + 1);
    for (size_t j = 0; j < i; j++) p.ways[j] = t[j].taken;
    p.ways[i] = int16_t(next);
    return true;
  }
  return false;
}

bool depth_first(schedule_runner& r, int bound, budget& b,
                 const std::function<bool(uint64_t index, const prefix_plan& made)>& seen) {
  prefix_plan p;
  for (uint64_t i = 0;; i++) {
    if (!b.left()) return false;
    r.run(p);
    if (!seen(i, p)) return true;
    if (!next_prefix(r.decisions().tree(), bound, p)) return true;
  }
}

// The entries of a keyed plan that makes the run just made again.
std::vector<decision_point> entries_of(const std::vector<decision_point>& tree) {
  std::vector<decision_point> e;
  for (const decision_point& d : tree)
    if (d.taken != 0) e.push_back(d);
  return e;
}

int stretches(const script& s) {
  int n = 0;
  for (const schedule_item& it : s.items) n += it.what == schedule_item::kind::stretch;
  return n;
}

}  // namespace

bool every_schedule(schedule_runner& r, int bound, const search_limits& limits,
                    const std::function<void(uint64_t index, const prefix_plan& made)>& seen, bool* cut_short) {
  budget b{limits, r, r.runs()};
  const bool all = depth_first(r, bound, b, [&](uint64_t i, const prefix_plan& p) {
    seen(i, p);
    return true;
  });
  if (cut_short) *cut_short = b.cut;
  return all;
}

// ---- the fewest preemptions ----

namespace {

// A schedule as a keyed plan's entries, with what its run showed.
struct candidate {
  std::vector<decision_point> entries;
  int preemptions = 0;
  int switches = 0;
};

// Runs the entries; true, with the candidate the run makes, when it ends as wanted.
bool try_entries(schedule_runner& r, const wanted& want, const std::vector<decision_point>& entries, candidate& c) {
  keyed_plan k(entries);
  r.run(k);
  if (!want(r.result(), r.program_output())) return false;
  c.entries = entries_of(r.decisions().tree());
  c.preemptions = r.preemptions();
  c.switches = stretches(r.recorded());
  return true;
}

// Takes out what the wanted end does not need: preemptions first, while
// the run still ends so with fewer, then the other decisions that are not
// defaults, while it ends so with no more preemptions and no more
// switches, and last, after a process gave up the processor, lets it go
// on when that makes fewer switches.
void simplify(schedule_runner& r, const wanted& want, candidate& best, budget& b) {
  for (bool changed = true; changed && b.left();) {
    changed = false;
    // After a change the entries are those of the new run: the search
    // goes on at the same place.
    for (int k = 0; k < int(best.entries.size()) && b.left(); k++) {
      if (!best.entries[size_t(k)].preemptive) continue;
      std::vector<decision_point> fewer = best.entries;
      fewer.erase(fewer.begin() + k);
      candidate c;
      if (try_entries(r, want, fewer, c) && c.preemptions < best.preemptions) {
        best = c;
        changed = true;
        k--;
      }
    }
    for (int k = 0; k < int(best.entries.size()) && b.left(); k++) {
      if (best.entries[size_t(k)].preemptive) continue;
      std::vector<decision_point> fewer = best.entries;
      fewer.erase(fewer.begin() + k);
      candidate c;
      if (try_entries(r, want, fewer, c) && c.preemptions <= best.preemptions && c.switches <= best.switches) {
        changed |= c.preemptions < best.preemptions || c.switches < best.switches;
        best = c;
        k--;
      }
    }
  }
}

}  // namespace

fewest fewest_preemptions(schedule_runner& r, const wanted& want, const std::vector<decision_point>* start,
                          const std::vector<std::vector<int>>& parked, const search_limits& limits,
                          bool search_fewer) {
  budget b{limits, r, r.runs()};
  fewest f;
  int switches = 0;
  auto consider = [&](candidate& c) {
    simplify(r, want, c, b);
    if (!f.found || c.preemptions < f.preemptions || (c.preemptions == f.preemptions && c.switches < switches)) {
      f.found = true;
      f.preemptions = c.preemptions;
      f.plan = c.entries;
      switches = c.switches;
    }
  };
  candidate c;
  // One run under plan p, considered when it ends as wanted.
  auto try_plan = [&](plan& p) {
    r.run(p);
    if (!want(r.result(), r.program_output())) return;
    c.entries = entries_of(r.decisions().tree());
    c.preemptions = r.preemptions();
    c.switches = stretches(r.recorded());
    consider(c);
  };
  // The schedule without preemptions first: one run, and when it ends so,
  // nothing has fewer; a long failed run is not then taken apart
  // preemption by preemption for the same answer.
  if (search_fewer && b.left()) {
    prefix_plan none;
    try_plan(none);
  }
  const bool none_needed = f.found;
  if (!none_needed && !parked.empty() && b.left()) {
    parking_plan park(parked);
    try_plan(park);
  }
  if (!none_needed && start && b.left() && try_entries(r, want, *start, c)) consider(c);
  // Every schedule of fewer preemptions, one bound after another: the
  // first that ends as wanted has the fewest, and when none does within
  // each bound, the one found has.
  constexpr int deepest = 8;
  for (int bound = 0; search_fewer && bound < (f.found ? f.preemptions : deepest + 1); bound++) {
    bool hit = false;
    const bool whole = depth_first(r, bound, b, [&](uint64_t, const prefix_plan&) {
      if (!want(r.result(), r.program_output())) return true;
      hit = true;
      return false;
    });
    if (hit) {
      candidate c;
      c.entries = entries_of(r.decisions().tree());
      c.preemptions = r.preemptions();
      c.switches = stretches(r.recorded());
      simplify(r, want, c, b);
      f.found = true;
      f.preemptions = c.preemptions;
      f.plan = c.entries;
      f.proved = true;
      break;
    }
    if (!whole) break;
    if (f.found && bound + 1 == f.preemptions) f.proved = true;
  }
  if (f.found && f.preemptions == 0) f.proved = true;
  f.runs = r.runs() - b.first_run;
  f.seconds = b.seconds();
  f.cut_short = b.cut;
  return f;
}

}  // namespace vlt
