// Every schedule within a bound of preemptions, run depth first and classed by how it ended.
#include "analysis/systematic.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

namespace vlt {

namespace {

// Runs each schedule the search hands over, groups the runs by outcome key and turns the groups
// into sorted classes. The callback given to every_schedule reads the runner's state after each
// run and adds it to the tally for its key, while order keeps the keys by first appearance. Once
// the search returns, the tallies are copied into classes, sorted, and written to the result.
struct tally {
  outcome what;
  uint64_t runs = 0;
  uint64_t first = 0;
  std::string schedule;
  std::map<std::string, uint64_t> processes;
  int fewest = 0;
  std::vector<decision_point> plan;
};

}  // namespace

systematic_result explore_systematically(const program_tables& t, const objorder* code, const sourcemap& map,
                                         const std::string& input, const systematic_settings& s) {
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  schedule_runner r(t, code, input, s.set, map);
  std::unordered_map<std::string, tally> seen;
  std::vector<std::string> order;  // the keys by their first run
  systematic_result out;
  exploration& e = out.e;
  double shown = 0;
  e.exhausted = every_schedule(r, s.bound, s.limits, [&](uint64_t i, const prefix_plan&) {
    outcome o = r.result();
    auto [it, fresh] = seen.try_emplace(o.key);
    tally& c = it->second;
    const int p = r.preemptions();
    if (fresh) {
      // The expectation is tested only on the first run with a key; later runs are counted by the
      // verdict kept in c.what.
      if (s.expect && o.normal()) o.expected = s.expect->met_by(r.program_output());
      c.what = o;
      c.first = i;
      c.schedule = schedule_text(r.recorded());
      order.push_back(o.key);
    }
    // Strictly fewer, so among equals the earliest plan stays: counts of 2, 1, 1 keep the second
    // run's. This plan may therefore come from another run than c.schedule.
    if (fresh || p < c.fewest) {
      c.fewest = p;
      c.plan.clear();
      for (const decision_point& d : r.decisions().tree())
        if (d.taken != 0) c.plan.push_back(d);
    }
    c.runs++;
    if (o.kind == 'H') c.processes[o.process]++;
    if (!o.normal()) e.halted++;
    else if (!c.what.expected) e.unexpected++;
    e.processes |= r.started_processes();
    e.runs++;
    if (s.progress && seconds() - shown >= 0.2) {
      shown = seconds();
      s.progress(e.runs, e.halted, seen.size(), shown);
    }
  });
  std::vector<std::pair<outcome_class, const tally*>> classes;
  for (const std::string& key : order) {
    const tally& c = seen[key];
    outcome_class oc;
    oc.what = c.what;
    oc.runs = c.runs;
    oc.first = c.first;
    oc.schedule = c.schedule;
    for (const auto& [name, n] : c.processes) oc.processes.emplace_back(name, n);
    std::stable_sort(oc.processes.begin(), oc.processes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The pointer stays valid because seen gets no new keys after the search.
    classes.emplace_back(std::move(oc), &c);
  }
  // Halted classes come first, even one with 1 run before a normal one with 50; then more runs,
  // then the earlier first run.
  std::stable_sort(classes.begin(), classes.end(), [](const auto& x, const auto& y) {
    const outcome_class &a = x.first, &b = y.first;
    if (a.what.normal() != b.what.normal()) return !a.what.normal();
    return a.runs != b.runs ? a.runs > b.runs : a.first < b.first;
  });
  // Filled in one pass after sorting, so an index means the same class in all three lists.
  for (auto& [oc, c] : classes) {
    e.classes.push_back(oc);
    out.fewest.push_back(c->plan);
    out.preemptions.push_back(c->fewest);
  }
  e.set = s.set;
  e.set.virtual_time = true;
  e.bound = s.bound;
  e.graded = s.expect && !s.expect->empty();
  e.stopped = !e.exhausted;
  e.jobs = 1;
  e.seconds = seconds();
  return out;
}

}  // namespace vlt
