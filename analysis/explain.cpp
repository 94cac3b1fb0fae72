// Explaining a failed run: the failed run made again with its decisions noted, the search, and the story of what it found.
#include "analysis/explain.h"

#include "analysis/scripted.h"
#include "analysis/priorities.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// Takes the settings by value, so the caller's own keep their trace and delay.
run_settings in_virtual_time(run_settings set) {
  set.virtual_time = true;
  set.trace = false;
  set.delay = 0;
  return set;
}

// Reads the trial's final state and the stepper's decisions, so it must come after tr.run. The
// parked places are filled only for a deadlock; after any other end the list stays empty.
failed_run noted(const trial& tr, const stepper& s, const sourcemap& map) {
  failed_run f;
  f.decisions = s.decisions();
  f.result = tr.result(map);
  const machine& m = tr.state();
  if (m.status == deadlock) {
    // Indexed by process number, so entry 0 is unused; a process that is inactive or not suspended
    // keeps an empty place.
    f.parked.assign(size_t(pmax) + 1, {});
    for (int p = 1; p <= m.nproc; p++)
      if (m.proctab[p].active && m.proctab[p].suspend != 0) f.parked[size_t(p)] = place_of(m, p, m.proctab[p].pc - 1);
  }
  return f;
}

}  // namespace

// The seed and the settings must be those of the failed run; a priority_depth of 0 hands the rule
// follower no priority strategy.
failed_run rerun_by_rules(const program_tables& t, const objorder* code, const std::string& input,
                          const run_settings& set, const sourcemap& map, uint64_t seed) {
  trial tr(t, code, input, in_virtual_time(set));
  program_facts facts(t);
  priority_strategy prio;  // the rule follower asks it, in place of the trial's own
  rule_follower follow(facts, set.virtual_rate, set.priority_depth != 0 ? &prio : nullptr);
  tr.run(seed, nullptr, &follow);
  return noted(tr, follow, map);
}

failed_run rerun_by_schedule(const program_tables& t, const objorder* code, const std::string& input,
                             const run_settings& set, const sourcemap& map, const script& s) {
  trial tr(t, code, input, in_virtual_time(set));
  program_facts facts(t);
  scripted follow(facts, s, map);
  tr.run(first_seed, nullptr, &follow);
  return noted(tr, follow, map);
}

// The key is copied into the predicate, which may therefore outlive o.
wanted same_end(const outcome& o) {
  const std::string key = o.key;
  return [key](const outcome& x, std::string_view) { return x.key == key; };
}

// Runs once with an empty prefix plan. The output, wanted only when the pointer is not null, is
// copied out because the runner ends with this call.
outcome default_end(const program_tables& t, const objorder* code, const std::string& input, const run_settings& set,
                    const sourcemap& map, std::string* output) {
  schedule_runner r(t, code, input, set, map);
  prefix_plan none;
  r.run(none);
  if (output) *output = std::string(r.program_output());
  return r.result();
}

std::string outcome_words(const machine& m, const sourcemap& map) {
  switch (m.status) {
    case finished: return "normal end";
    case deadlock: return "deadlock";
    case steplimit: return reason_text(m);
    default: {
      const int p = halted_process(m);
      types type;
      std::string who = p == 0 ? "the main program" : address_name(m, m.proctab[p].pvaddr, type);
      const int line = map.line_of(m.proctab[p].pc - 1);
      std::string reason = reason_text(m);
      while (!reason.empty() && reason.back() == ' ') reason.pop_back();
      return "abnormal halt in " + who + (line > 0 ? " at line " + std::to_string(line) : "") + ": " + reason;
    }
  }
}

// When the search finds nothing, returns false with only cut_short, runs and seconds set in out.
bool explain(const explain_request& r, const wanted& want, const failed_run* from, story& out) {
  schedule_runner runner(r.t, r.code, r.input, r.set, r.map);
  static const std::vector<std::vector<int>> none;
  const fewest f = fewest_preemptions(runner, want, from ? &from->decisions : nullptr, from ? from->parked : none,
                                      r.limits, r.search_fewer);
  out = story{};
  out.cut_short = f.cut_short;
  out.runs = f.runs;
  out.seconds = f.seconds;
  if (!f.found) return false;
  // The story: the run found, made once more and watched.
  keyed_plan k(f.plan);
  narrator n(r.map, runner.output(), r.watched);
  fanout watchers;
  watchers.add(n);
  if (r.also) watchers.add(*r.also);
  // The steps, outcome, preemptions and schedule below are all read from the runner after this
  // run, so no other run may come between.
  runner.run(k, &watchers);
  out = story{};
  out.steps = n.steps(runner.state(), runner.decisions());
  out.outcome = outcome_words(runner.state(), r.map);
  out.preemptions = runner.preemptions();
  // With search_fewer off this is true whatever the search reports.
  out.proved = f.proved || !r.search_fewer;
  out.cut_short = f.cut_short;
  out.runs = f.runs;
  out.seconds = f.seconds;
  out.schedule = schedule_text(runner.recorded());
  // A copy of the request's facts, with the settings and the schedule just recorded put in.
  replay_facts rf = r.replay;
  rf.set = r.set;
  rf.schedule = out.schedule;
  out.replay = replay_command(rf);
  return true;
}

}  // namespace vlt
