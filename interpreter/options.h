// vlt2int's command line: its options and exit statuses, the one table its help is written from.
#pragma once

#include <cstdint>

#include "common/options.h"

namespace vlt {

// Exit statuses of vlt2int.
enum exit_status {
  exit_ok = 0,          // the usage text, or the last run ended normally
  exit_cannot_open = 1, // the object file cannot be opened
  exit_version = 2,     // the object file comes from another compiler version
  exit_abnormal = 3,    // the last run ended in an abnormal halt (explored: any run did)
  exit_damaged = 4,     // the object file is damaged
  exit_usage = 5,       // an option is malformed or unknown
  exit_output = 6,      // the output could not be written
  exit_outputs_differ = 7,  // every explored run ended normally, but with different outputs
  exit_unexpected = 8,  // with --expect or --expect-line: a run ended normally without the expected output
  exit_race = 9,        // with --races-fail: a race was found, and the runs would otherwise have ended with 0 or 7
};

// What each option of vlt2int does (option_spec::id).
enum int_option {
  opt_once, opt_trace, opt_unfair, opt_delay, opt_quiet, opt_help, opt_version,
  opt_virtual, opt_seed, opt_explore, opt_jobs, opt_priority,
  opt_random_seed, opt_expect, opt_expect_line, opt_show_output, opt_classes, opt_json,
  opt_schedule, opt_preemptions, opt_explain, opt_explain_runs, opt_explain_seconds,
  opt_timeline, opt_trace_json,
  opt_races, opt_races_fail,
};

// The longest slow-down of -d, in microseconds: what the machine can wait.
constexpr int32_t max_delay = 65535;

// The limits of -x and -j.
constexpr uint64_t max_explored_runs = 1000000000;
constexpr uint64_t max_jobs = 1024;
// The limit of --classes.
constexpr uint64_t max_classes = 1000000000;
// The limits of --preemptions, --explain-runs and --explain-seconds, and
// the runs a search may make when --explain-runs does not say.
constexpr uint64_t max_preemptions = 100;
constexpr uint64_t max_explain_runs = 1000000000;
constexpr uint64_t max_explain_seconds = 1000000;
constexpr uint64_t default_explain_runs = 100000;
constexpr uint64_t default_explain_seconds = 60;

// vlt2int's options, in the order of its help, and its exit statuses.
const option_table& vlt2int_options();

}  // namespace vlt
