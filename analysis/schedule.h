// A schedule as data: the decisions of one run in order, its text, and the reading of that text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"

namespace vlt {

// The version of the schedule text that this vlt2int writes and reads.
constexpr int schedule_version = 1;

// One decision of a run. A stretch runs a process for a number of its
// instructions, or until it waits, ends or gives up the processor (count
// 0, written "*"); the other items settle the decisions a run makes
// besides who runs: what the next random returns, and who the next
// release or select alternative goes to. Processes are named as the
// reports name them ("phil[2]", "server"); "main" is the main program and
// "@N" the process in slot N when it has no name of its own.
struct schedule_item {
  enum class kind : uint8_t {
    stretch,      // process:count, process:*
    value,        // =V: the next random returns V
    release,      // >process: the next signal releases it, the next guard choice hands it the resource, the next select takes the alternative it waits on
    alternative,  // >#N: the next select takes its alternative N (counted from 1 in the order written)
  };
  kind what = kind::stretch;
  std::string process;  // stretch, release
  int32_t count = 0;    // stretch: instructions, 0 for "*"; value: the value; alternative: its number

  bool operator==(const schedule_item&) const = default;
};

// A schedule as its text holds it: the version, the rate and the items.
struct script {
  int version = schedule_version;       // another version's items are not read
  int32_t rate = default_virtual_rate;  // the virtual time it was recorded in: instructions a tick
  std::vector<schedule_item> items;

  bool operator==(const script&) const = default;
};

// The largest number a stretch, a value or an alternative may hold.
constexpr int32_t schedule_number_max = INT32_MAX;

// The text of a schedule: "v1 rate=3000000 phil[1]:12 phil[2]:* =2 >phil[3]".
std::string schedule_text(const script& s);

// Reads the text of a schedule. The items are separated by blanks (spaces,
// tabs or line ends). Returns false with *problem saying what is wrong and
// where, as in "item 3, \"phil[1]:x\": the count of a stretch is a whole
// number from 1, or *". A text of another version is read as far as its
// version and rate: whether it fits is for the run to say.
bool parse_schedule(std::string_view text, script& s, std::string* problem);

// The name a schedule gives process p of the running machine: main, its
// process variable as the reports name it, or @p when that name is empty
// or would read as something else.
std::string schedule_name(const machine& m, int p);

}  // namespace vlt
