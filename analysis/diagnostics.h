// The run-time diagnostics on standard error: abnormal halts, deadlocks and the statement limit, at source lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/observer.h"
#include "analysis/codefacts.h"
#include "analysis/sourcemap.h"
#include "analysis/waitgraph.h"

namespace vlt {

// Explains an abnormal halt in terms of the source: the line of the
// instruction that failed, with the values at hand and the call stack; for a
// deadlock, where every blocked process waits, why nobody can wake it, and
// the cycle of waits when there is one; at the statement limit, which
// processes stayed blocked and which one ran. It observes the runs of one
// machine for what the state at a halt no longer shows: who last took each
// semaphore, which semaphores and conditions were signalled or resumed and
// initialised, what each process blocked on and when, and who ran.
//
// The source places come from the map file beside the object file, else
// from its listing, read and checked at the first report (find_sourcemap);
// without either the reports give instruction indices and say once why.
class diagnostics : public observer {
 public:
  // The loaded program and the files its source places are found from.
  diagnostics(const program_tables& t, const objorder* code, const source_files& files);

  // The text for standard error after a run that ended abnormally.
  std::string report(const machine& m);
  // The source places found already, and what was said about them: the
  // reports use these instead of finding them at the first.
  void use_places(const sourcemap& map) {
    map_ = map;
    map_read_ = true;
  }

  // ---- observer ----
  void run_started(const machine& m) override;
  void run_ended(const machine& m) override;
  void process_ended(const machine& m, int p) override;
  void blocked(const machine& m, int p, wait_kind kind, int object, int at) override;
  void released(const machine& m, int p, int by, int object) override;
  // The statements a process runs are credited to it at each decision:
  // those since the last one. Credited at a later decision instead, the
  // sum is the same while the runner stays: it need not see each decision.
  uint32_t interests() const override {
    return interest::runs | interest::processes | interest::waits | interest::decisions | interest::semaphores |
           interest::monitors;
  }
  void scheduled(const machine& m, int p) override;
  void semaphore_taken(const machine& m, int p, int sem, int at) override;
  void nobody_waited(const machine& m, int p, int object, int at) override;
  void semaphore_initialised(const machine& m, int sem) override;

 private:
  void credit(const machine& m, int32_t now);

  const program_tables& t_;
  const objorder* code_;
  source_files files_;
  bool map_read_ = false;
  sourcemap map_;

  sync_history history_;
  std::unique_ptr<codefacts> facts_;  // the code analysis, made at the first deadlock
  wait_note waits_[pmax + 1];
  int runner_ = 0;         // the process running since runner_since_
  int32_t runner_since_ = 0;
  int32_t ran_[pmax + 1] = {};  // statements each process ran in the last tenth of the limit
};

// The call stack of process p with its innermost frame at instruction pc,
// as the reports show it: each frame's instruction (a caller's: its call)
// and its routine ("adder", "m.put", "main program"), innermost first.
std::vector<std::pair<int, std::string>> call_stack(const machine& m, int p, int pc);

// A call stack as the reports print it, a line per frame ("prog.vlt:11:33:
// in adder"); a deep one shows its 12 innermost and 4 outermost frames,
// with a note of how many it leaves out, when that is more than one.
std::string call_stack_text(const std::vector<std::pair<int, std::string>>& frames, const sourcemap& map);

// A process as the reports name it: "main program", its process variable
// ("b", "phil[2]"), or "process 3" when that has no name.
std::string process_name(const machine& m, int p);

// Routine tab[idx], run by process p, as the call stacks name it:
// "adder", "m.put", "main program" (tab[mainidx]), and for a single
// process, whose type has no name, the process.
std::string routine_name(const machine& m, int p, int idx);

}  // namespace vlt
