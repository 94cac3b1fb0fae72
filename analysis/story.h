// The story of a run: its steps, each a stretch of one process, told in the program's terms.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/sourcemap.h"
#include "analysis/stepper.h"
#include "interpreter/observer.h"

namespace vlt {

// How a step ends.
enum class step_end : uint8_t {
  waits,        // its process waits (end_text says on what)
  ends,         // its process ends
  switched,     // its process is switched out although it could go on: a preemption
  gives_up,     // its process gives up the processor (sleep of 0 or less)
  gives_way,    // its process went round a loop that changed nothing, and another runs
  main_runs,    // the main program, which its process made ready, runs first
  halts,        // the run halts in it (end_text says why)
  run_ends,     // the run ends in it (the main program's stop)
};

// One step: a stretch of one process's run.
struct story_step {
  int process = 0;      // 0 the main program
  std::string name;     // "main program", "phil[1]"
  // The source lines of the instructions it ran, as ranges from low to
  // high: lines between two that hold no instruction join them. Empty
  // when the lines are not known.
  std::vector<std::pair<int, int>> lines;
  int first_at = 0;     // the instructions it ran first and last
  int last_at = 0;
  int32_t from = 0;     // the statement counts of its first and last instruction
  int32_t to = 0;
  std::vector<std::string> did;  // what it did that matters, in order: "takes fork[1]", "random(3) gives 0"
  int more = 0;                  // the things it did between the first and the last ones listed, not listed
  step_end end = step_end::ends;
  std::string end_text;          // "waits on fork[2]: fork[2] is 0", "switched out after line 17, although it could go on"
  int end_line = 0;              // the line of the instruction it stopped at, 0 when not known
};

// A story: the steps of a run and how it ended.
struct story {
  std::vector<story_step> steps;
  std::string outcome;   // how the run ended, as the diagnostics say it
  int preemptions = 0;
  bool proved = false;   // no schedule with fewer preemptions ends so
  bool cut_short = false;  // the search ran out of seconds, or was stopped
  uint64_t runs = 0;       // the runs the search made
  double seconds = 0;      // and its time
  std::string schedule;  // the schedule's text
  std::string replay;    // the command that replays it
};

// Watches one run and keeps its steps. The cells of watched (the racing
// variables, when races are looked for) have their reads and writes told
// with their values. Wants the memory events and every instruction, so
// that the run goes through the loop that watches the cells.
class narrator : public observer {
 public:
  // The run's console output is read from output, to tell what each step prints.
  narrator(const sourcemap& map, const std::string& output, std::set<int> watched = {});

  // The steps of the last run, told: the endings of those that end by a
  // decision come from the strategy that made the run.
  std::vector<story_step> steps(const machine& m, const stepper& decided) const;

  uint32_t interests() const override { return interest::all; }
  void run_started(const machine& m) override;
  void run_ended(const machine& m) override;
  void process_started(const machine& m, int p) override;
  void process_ended(const machine& m, int p) override;
  void coend_reached(const machine& m, int at) override;
  void blocked(const machine& m, int p, wait_kind kind, int object, int at) override;
  void released(const machine& m, int p, int by, int object) override;
  void signalled(const machine& m, int p, int sem, int at) override;
  void semaphore_taken(const machine& m, int p, int sem, int at) override;
  void monitor_entered(const machine& m, int p, int mon, int at) override;
  void monitor_left(const machine& m, int p, int mon, int at) override;
  void nobody_waited(const machine& m, int p, int object, int at) override;
  void communicated(const machine& m, party sender, party receiver, int channel) override;
  void accepted(const machine& m, party acceptor, party caller, int entry) override;
  void select_taken(const machine& m, int p, select_way way, int object, int body, int index, int at) override;
  void random_drawn(const machine& m, int p, int value, int at) override;
  void cell_read(const machine& m, int p, int first, int n, int at) override;
  void cell_written(const machine& m, int p, int first, int n, int at) override;
  void stepped(const machine& m, int p, int at) override;

 private:
  story_step* current(int p);
  void add(int p, const std::string& what);
  void take_output();
  void note_written(const machine& m);

  const sourcemap& map_;
  const std::string& output_;
  std::set<int> watched_;
  size_t seen_output_ = 0;       // the output told so far
  std::string partial_;          // a line printed in part
  std::vector<story_step> steps_;
  std::vector<std::set<int>> ran_;  // by step: the lines it ran
  std::vector<bool> decided_;    // by step: an event said how it ends
  std::vector<std::string> first_does_;  // by step: what its first instruction does (about_to)
  int32_t status_ = 0;
  int pending_write_ = 0;        // a watched cell written by the last instruction, told with its value at the next
  int pending_writer_ = -1;
  int last_sleep_ = -1;          // the last instruction was a sleep of 0 or less, here
  int input_into_ = 0;           // the last instruction read a number or character into this cell
  int input_by_ = 0;
  int random_range_ = 0;         // the range of the random about to be drawn
  size_t started_ = 0;           // the main program's item that lists the processes it starts
  std::vector<std::string> started_names_;
  std::map<int, int> holders_;   // who holds each monitor or resource
  int entering_ = -1;            // the item of the step that tells a monitor just entered, until its call is seen
  std::string entered_;          // that monitor
  bool in_call_ = false;         // the step told a call of a monitor procedure that has not returned
};

// A step as the story tells it, without its number: "phil[1], lines
// 14-18: takes fork[1]; switched out before ..., although it could go on".
std::string step_text(const story_step& st);

// The story as text: a heading, the numbered steps, the outcome, the
// preemptions and the replay command, each line after indent.
std::string story_text(const story& s, const std::string& indent);

}  // namespace vlt
