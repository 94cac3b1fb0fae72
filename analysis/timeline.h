// The timeline of a run: what each process did when (ran, was ready, waited on what), its marks and hand-offs, recorded by an observer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/observer.h"

namespace vlt {

// What a lane does over a stretch of the run. The waits follow wait_kind
// in its order, from `waiting`; coend is the main program waiting for the
// processes it started; turns is a stretch merged from shorter ones (the
// page's merging of long runs); resource_entry is the wait to enter a
// resource (wait_kind::entering is a monitor's).
enum class activity : uint8_t {
  running,
  ready,
  waiting,  // + wait_kind: semaphore, condition, entering, ..., timer
  coend = waiting + uint8_t(wait_kind::timer) + 1,
  turns,
  resource_entry,
};

constexpr activity waiting_on(wait_kind k) { return activity(uint8_t(activity::waiting) + uint8_t(k)); }
constexpr bool is_wait(activity a) {
  return (a >= activity::waiting && a <= activity::coend) || a == activity::resource_entry;
}

// The marks drawn on a lane at a moment.
enum class mark_kind : uint8_t {
  started,     // the process entered its body
  ended,       // its body returned
  signalled,   // signal(sem)
  sent,        // a message left on the channel
  received,    // a message arrived from the channel
  accepted,    // an accept began serving a call of the entry
  halted,      // the run's abnormal halt, on the lane of the process that halted
  deadlocked,  // the deadlock that ended the run, on every lane that waits
  limit,       // the statement limit ended the run
};

// Times are places between instructions: t is the place before the
// instruction with that statement count (0 the start of the run), so an
// instruction fills t..t+1. A stretch runs from..to; at a gap (an idle
// clock jump) a stretch that ends there ends before the gap, one that
// begins there begins after it.
struct span {
  int32_t from = 0, to = 0;
  uint8_t lane = 0;
  activity what = activity::running;
  int16_t at = -1;      // running, ready: where the process goes on; a wait: the instruction that waits
  int32_t object = -1;  // a wait's object (an index of objects), -1 for none
};
static_assert(cmax < INT16_MAX, "an instruction index fits a span's at");

struct mark {
  int32_t t = 0;
  uint8_t lane = 0;
  mark_kind what = mark_kind::started;
  int16_t at = -1;      // the instruction
  int32_t object = -1;  // its semaphore, channel or entry (objects), -1 for none
};

// A release: the process on lane from let the one on lane to go on at t
// (a signal, a resume, a message, the end of an accept, a monitor handed
// on at its exit, the end of a process that the main program waited for).
struct handoff {
  int32_t t = 0;
  uint8_t from = 0, to = 0;
  int16_t at = -1;      // the releasing instruction, -1 when not known
  int32_t object = -1;  // what it acted on (objects)
};

// A semaphore taken and not yet signalled by its taker, or a monitor or
// resource held, from..to on a lane.
struct hold {
  int32_t from = 0, to = 0;
  uint8_t lane = 0;
  bool monitor = false;
  int16_t at = -1;  // the wait or entry that took it
  int32_t object = -1;
};

// The clock seen to change at t; at a gap, the value after the gap.
struct clock_change {
  int32_t t = 0;
  int64_t clock = 0;
};

// An idle clock jump at t: every process waited, some for the clock, which
// went from `from` to `to` without an instruction.
struct clock_gap {
  int32_t t = 0;
  int64_t from = 0, to = 0;
};

// One recorded run.
struct timeline {
  std::vector<std::string> lanes;    // as the post-mortem report names them: "main program", "phil[2]"
  std::vector<std::string> objects;  // the names of the objects waited on, signalled, sent on
  std::vector<span> spans;           // in the order they end
  std::vector<mark> marks;           // in the order of t
  std::vector<handoff> arrows;       // in the order of t
  std::vector<hold> holds;           // in the order they end
  std::vector<clock_change> clock;   // in the order of t, the first at 0
  std::vector<clock_gap> gaps;       // in the order of t
  std::vector<span> last;            // what each lane still alive did when the run stopped (to = end), by lane
  int32_t end = 0;                   // the place the run stopped
  int64_t end_clock = 0;
  int32_t status = running;          // haltcode of the run
  std::string reason;                // the post-mortem report's reason, empty for a normal end
  int halted_lane = -1;              // the lane of the halt's process, -1 for a normal end
  int32_t halt_at = -1;              // its instruction
  run_settings set;
};

// Records the timeline of each run of one machine (the last one is kept):
// a plain observer, so the run is the same with it or without it. It wants
// the decisions that change the running process, not every decision, and
// no memory events.
class timeline_recorder : public observer {
 public:
  // The run recorded last (complete once it has ended).
  const timeline& recorded() const { return tl_; }

  uint32_t interests() const override;
  void run_started(const machine& m) override;
  void run_ended(const machine& m) override;
  void process_started(const machine& m, int p) override;
  void process_ended(const machine& m, int p) override;
  void coend_reached(const machine& m, int at) override;
  void coend_passed(const machine& m, int by) override;
  void blocked(const machine& m, int p, wait_kind k, int object, int at) override;
  void released(const machine& m, int p, int by, int object) override;
  void scheduled(const machine& m, int p) override;
  void signalled(const machine& m, int p, int sem, int at) override;
  void semaphore_taken(const machine& m, int p, int sem, int at) override;
  void monitor_entered(const machine& m, int p, int mon, int at) override;
  void monitor_left(const machine& m, int p, int mon, int at) override;
  void communicated(const machine& m, party sender, party receiver, int channel) override;
  void accepted(const machine& m, party acceptor, party caller, int entry) override;

 private:
  // What a lane is doing now, since when.
  struct now {
    activity what = activity::ready;
    int32_t since = 0;
    int32_t object = -1;
    int32_t at = -1;
    bool live = false;  // started and not ended
  };
  // A semaphore or monitor a lane holds now.
  struct held {
    int32_t from;
    int32_t object;
    int32_t at;
    int address;
    bool monitor;
  };

  void become(int lane, activity what, int32_t t, int32_t object, int32_t at);
  void see_clock(const machine& m, int32_t t);
  int lane_of(int p) const { return p >= 0 && p <= pmax ? slot_lane_[p] : -1; }
  int32_t object_id(const machine& m, int address, bool monitor);
  int32_t name_id(const std::string& name);
  std::string select_name(const machine& m, int p);
  void release_hold(int lane, int address, bool monitor, int32_t t);

  timeline tl_;
  std::vector<now> now_;
  std::vector<std::vector<held>> held_;
  std::vector<int> body_;  // by lane: where the body of its process begins
  int slot_lane_[pmax + 1] = {};
  int runner_ = -1;             // the lane running now, -1 while none is
  int32_t last_instruction_ = -1;  // the statement count of the last instruction an event came from
  int64_t clock_ = 0;           // the clock as last seen
  std::unordered_map<std::string, int32_t> names_;
  std::vector<int32_t> global_objects_;  // by address * 2 + (monitor), for the main program's variables; -1 not yet named
};

}  // namespace vlt
