// Runs whose decisions a schedule makes, and runs by the machine's own rules whose schedule is recorded.
#pragma once

#include <string>

#include "analysis/schedule.h"
#include "analysis/sourcemap.h"
#include "analysis/stepper.h"

namespace vlt {

// Makes a run's decisions as a schedule says. A stretch runs its process
// for exactly its count of that process's instructions (giving up the
// processor does not end it), or with "*" until it waits, ends or gives
// up the processor; a random value, release or
// alternative settles the next such choice with two or more ways. After
// the last item the run goes on without preemptions: the process that ran
// last goes on while it can, then the lowest ready process other than it
// runs; a release goes to the lowest process, a select takes its first
// alternative as written, and random gives what the strategy's own
// generator gives.
//
// Where the schedule does not fit the run (a stretch names a process that
// is not ready, a counted stretch stops early, an item of one kind stands
// where the run makes a decision of another, a value is out of range, the
// run ends before the last item), the first such place is noted and the
// rest of the run is left to the rules after the last item.
class scripted : public stepper {
 public:
  // map places the misfits at source lines when it is not empty.
  scripted(const program_facts& facts, const script& s, const sourcemap& map);

  void start_run(machine& m) override;

  // After the run: where the schedule stopped fitting, as "item 4,
  // \"phil[3]:12\": phil[3] is not ready: it waits at line 18", or empty
  // when it fitted to its end.
  std::string misfit(const machine& m);

 protected:
  decision pick(const machine& m, const moment& now) override;
  int pick_choice(machine& m, const choice& c) override;

 private:
  void stop_fitting(size_t item, const std::string& why);
  // The process a schedule names, or -1; *why says why none fits.
  int named(const machine& m, const std::string& name, std::string* why) const;
  std::string place(const machine& m, int p) const;
  decision after_the_last(const machine& m, const moment& now) const;

  const script& s_;
  const sourcemap& map_;
  size_t next_ = 0;   // the next item
  int current_ = -1;  // the item of the stretch under way, -1 for none
  int process_ = 0;   // its process
  int32_t done_ = 0;  // the instructions it has run
  int where_ = -1;    // the item at which the schedule stopped fitting, -1 while it fits
  std::string why_;
};

// Makes a run's decisions by the machine's own rules, drawing from its
// generator exactly as a run without a strategy does (fair or unfair
// mode), or by another strategy that makes only the scheduling decisions
// (the priority strategy), so that the run is that run, with its schedule
// recorded.
class rule_follower : public stepper {
 public:
  rule_follower(const program_facts& facts, int32_t rate, strategy* inner = nullptr)
      : stepper(facts, rate), inner_(inner) {}
  void start_run(machine& m) override;

 protected:
  decision pick(const machine& m, const moment& now) override;
  int pick_choice(machine& m, const choice& c) override;

 private:
  strategy* inner_;
  int left_ = 0;  // the instructions left of the slice the rule gave
};

}  // namespace vlt
