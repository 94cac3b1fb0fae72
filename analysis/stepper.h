// Strategies that decide before every instruction of a process: what they see, and the schedule they record.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/schedule.h"
#include "common/tables.h"
#include "interpreter/machine.h"
#include "interpreter/strategy.h"

namespace vlt {

// What deciding at every instruction needs to know of a loaded program:
// the cells of its monitors and resources, which only the process holding
// one touches, so that their accesses never meet another process's.
struct program_facts {
  explicit program_facts(const program_tables& t);
  std::vector<bool> guarded;  // by cell 0..mainsize
};

// An access of an instruction to the cells of a variable.
struct access {
  int first = 0;
  int n = 0;
  bool write = false;
};

// The accesses to variables of the next instruction of process p (at most
// two), worked out from the machine's state before it is executed.
// Addresses outside the stack are left out: the instruction halts.
int next_accesses(const machine& m, int p, access out[2]);

// Whether a preemption before process p's next instruction can matter to
// another process: before a synchronisation, a process start or end, input
// or output, or an access to a variable outside p's own segment that is
// not a monitor's or resource's.
bool preemption_matters(const machine& m, const program_facts& f, int p);

// The kinds of decision a run makes.
enum class choice_kind : uint8_t {
  run,          // which ready process runs next
  release,      // which waiter a signal releases
  guard,        // which guard queue is handed the resource
  alternative,  // which select alternative is taken
  value,        // what random returns
};

// A decision a run made among two or more ways on. It is named by the
// process that made it and that process's own instructions before it: a
// run decision by the process that ran last (the main program when it ran
// last, or before the first decision), the others by the executing one.
struct decision_point {
  choice_kind what = choice_kind::run;
  bool preemptive = false;  // a run decision where the process that ran last could go on
  bool matters = false;     // and a preemption before its next instruction can matter (preemption_matters)
  uint8_t process = 0;
  int16_t ways = 0;         // at least 2
  int16_t taken = 0;        // the way taken, 0 the first (the default of a search)
  int32_t step = 0;
  int32_t target = 0;       // what the way taken chose: a process, a value, or an alternative_target
};

// How the last decision found the process that ran last.
enum class ran_how : uint8_t {
  none,      // nothing has run since the run began, or the main program ran since (made ready by the process that ran last)
  goes_on,   // it ran an instruction and could go on
  gave_up,   // it gave up the processor (sleep of 0 or less) and could go on
  spun,      // it went round a loop that changed nothing since it last went round, and could go on
  stopped,   // it waits, ended, or halted
};

// A strategy that decides before every instruction a process executes,
// with a slice of one instruction: it sees each process's own steps, so
// that a schedule's stretches are counted exactly. The main program runs
// whenever it can, without a decision. The subclasses say who runs and
// what the other choices are; this class keeps what they depend on and
// records the schedule of the run.
class stepper : public strategy {
 public:
  stepper(const program_facts& facts, int32_t rate);

  void start_run(machine& m) override;
  bool decides_ahead(const machine&) const override { return false; }
  decision choose(const machine& m, bool again) override;
  int signal_start(machine& m, int sem) override;
  int guard_start(machine& m, int mark, int k) override;
  int select_start(machine& m, int y, int top, int n) override;
  int random_value(machine& m, int n) override;

  // The schedule of the run so far, its last stretch closed as "*".
  script recorded() const;
  // The decisions of the run, in order, as a keyed plan needs them to make
  // it again: each other choice among two or more ways, and each decision
  // of who runs that switched to another process or chose among two or
  // more after the one that ran last stopped.
  const std::vector<decision_point>& decisions() const { return points_; }
  // The decisions at which the process that ran last could go on and another was chosen.
  int preemptions() const { return preemptions_; }
  // Each decision that chose another process than the one that ran last:
  // the statement count then, that process, and how it had run.
  struct switch_note {
    int32_t count;
    int process;
    ran_how how;
  };
  const std::vector<switch_note>& switches() const { return switches_; }
  // Process p's own instructions so far in this run.
  int32_t steps(int p) const { return steps_[p]; }

 protected:
  // What a decision of who runs starts from.
  struct moment {
    int last = -1;            // the process that ran the last instruction decided, or -1 (none yet, or the main program)
    ran_how how = ran_how::none;
    uint64_t ready = 0;       // the ready processes of 1..nproc
    int decider = 0;          // the process that names the decision (decision_point)
    int32_t step = 0;         // and its own instructions
    bool again = false;       // none could run at the last call: the machine waited for the clock and asks again
  };
  // Who runs: a ready process (the main program too, when it is ready
  // after a wait for the clock), or -1 when none is ready; with the
  // generator's state after the draws made for it.
  virtual decision pick(const machine& m, const moment& now) = 0;
  // One of the other choices: ways holds the targets of its candidates
  // (way targets: the process released or handed the resource, an
  // alternative's alternative_target) in their order, at where the
  // machine's scan must start to find each, who the process each goes to
  // (-1 for a timeout); n is the range a draw of the machine's rule would
  // be made from (random: the range of values).
  // Returns the index into ways, or for random the value; -1 when ways is
  // empty. Called with fewer than two ways too, where the rule would draw.
  struct choice {
    choice_kind what;
    int decider;
    int32_t step;
    const std::vector<int32_t>& ways;
    const std::vector<int32_t>& at;
    const std::vector<int32_t>& who;
    int n;
  };
  virtual int pick_choice(machine& m, const choice& c) = 0;
  // Whether the decisions are logged (decisions()).
  bool logging = true;

  // The process's own instructions, or the main program's for p = 0.
  int32_t own_steps(const machine& m, int p) const;
  const program_facts& facts_;

  // A value of random from the strategy's own generator, which every call
  // of random advances, whatever it returns: the default of a schedule
  // that does not say.
  int own_value(int n);

 private:
  void settle(const machine& m);
  void prepare(const machine& m, int p);
  void record_stretch(const machine& m, int p, const moment& now);
  void record_choice(const machine& m, choice_kind what, int chosen_process, int alternative, int value);
  void log_choice(choice_kind what, int decider, int32_t step, int ways, int taken, int32_t target);

  int32_t rate_;
  int last_ = -1;           // the process chosen at the last decision
  int32_t last_count_ = 0;  // the statement count then
  int32_t steps_[pmax + 1] = {};
  int32_t main_base_ = 0;  // the statement count when steps_ was last summed for the main program
  // The instruction the process chosen last was about to execute.
  objorder next_ir_{};
  int next_pc_ = 0;
  bool next_changes_ = false;  // it writes a cell that a loop round must not change, or does more than compute
  bool next_yields_ = false;   // it is a sleep of 0 or less
  // The last backward jump of each process, and whether it changed anything since.
  int loop_at_[pmax + 1] = {};
  int loop_top_[pmax + 1] = {};
  bool changed_[pmax + 1] = {};
  ran_how how_ = ran_how::none;
  bool main_ran_ = false;
  uint64_t own_rng_ = 0;

  std::vector<decision_point> points_;
  std::vector<switch_note> switches_;
  int preemptions_ = 0;
  script built_;
  int open_ = -1;  // the item of the stretch under way, -1 for none
  bool open_gave_up_ = false;  // its process gave up the processor in it and was chosen again
};

// The target of a way, by which a decision names what it chose, whatever
// its index: a process (run, release, and guard: the first of the queue),
// the value, or an alternative's body and replicator index.
inline int32_t alternative_target(int body, int index) { return body * 65536 + (index & 0xffff); }

}  // namespace vlt
