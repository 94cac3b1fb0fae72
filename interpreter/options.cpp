// The table of vlt2int's options and exit statuses.
#include "interpreter/options.h"

namespace vlt {

namespace {

// The plain command line gives a meaning to the letters 1, t, u and d and
// ignores every other letter: each further option is an exception to that.
const char* const ignored = "any other character is ignored";

}  // namespace

// A local static, made on first use: tables of other files that are made
// at start-up may already read it.
const option_table& vlt2int_options() {
  // Each option row gives the id, the letter (0 when there is none), the long spelling or nullptr,
  // the argument's placeholder or nullptr (in square brackets when it may be left out), the help
  // text and a note. The note is nullptr for u, d, t and 1 alone. The order of the rows is the
  // order of the help. Limits and defaults inside the texts are typed by hand: 65535 repeats
  // max_delay, 100000 default_explain_runs and 60 default_explain_seconds, so a change of such a
  // constant needs the same change here, as do the statuses 0, 7 and 9 named in the texts.
  static const option_table table = {
      "vlt2int",
      "[options] <objname>",
      "Runs the Veltra program in the object file <objname> (<objname>.obj when the\n"
      "name has no \".\"), then asks whether to run it again. After an abnormal halt\n"
      "it writes a post-mortem report beside the object file (with the input the run\n"
      "read from a pipe, kept as <name>.pmd.in for the replay), and on standard error\n"
      "the line and column of the halt (from the map file beside the object file)\n"
      "with its call stack, or for a deadlock where each process waits and why none\n"
      "of them can go on.",
      {
          {opt_unfair, 'u', nullptr, nullptr, "unfair scheduling: the lowest-numbered ready process runs next", nullptr},
          {opt_delay, 'd', nullptr, "<n>", "slow down: <n> microseconds (0..65535) after every instruction", nullptr},
          {opt_trace, 't', nullptr, nullptr, "trace: print every instruction before it is executed", nullptr},
          {opt_once, '1', nullptr, nullptr, "run once, without the rerun prompt", nullptr},
          {opt_virtual, 'v', nullptr, "[<n>]", "virtual time: <n> instructions a tick (3000000), no real waiting", ignored},
          {opt_seed, 's', nullptr, "<n>", "start the random generator at <n> (0..2^64-1): another schedule", ignored},
          {opt_explore, 'x', nullptr, "[<n>]", "explore <n> schedules in virtual time, and table the outcomes (without <n>: every schedule within --preemptions)", ignored},
          {opt_jobs, 'j', nullptr, "<n>", "with -x: run on <n> threads (default: one per core)", ignored},
          {opt_priority, 'p', nullptr, "<d>[:<k>]", "priority schedules of depth <d> (default 3) over <k> steps", ignored},
          {opt_random_seed, 0, "--random-seed", "<n>", "random draws from a stream of its own, from <n> in every run", ignored},
          {opt_expect, 0, "--expect", "<file>", "with -1 or -x: the program must write exactly what <file> holds", ignored},
          {opt_expect_line, 0, "--expect-line", "<re>", "with -1 or -x: a line of the output must match <re> (POSIX ERE)", ignored},
          {opt_show_output, 0, "--show-output", nullptr, "with -x: show the whole output of each normal outcome", ignored},
          {opt_classes, 0, "--classes", "<n>", "with -x: show up to <n> abnormal and <n> normal outcomes", ignored},
          {opt_json, 0, "--json", nullptr, "with -x: one JSON document of the outcomes instead of the table", ignored},
          {opt_schedule, 0, "--schedule", "<text>", "with -1: a run whose every decision the schedule makes", ignored},
          {opt_preemptions, 0, "--preemptions", "<k>", "with -x and no <n>: every schedule with at most <k> preemptions", ignored},
          {opt_explain, 0, "--explain", nullptr, "with -1 or -x: tell a failure step by step, in the fewest preemptions", ignored},
          {opt_explain_runs, 0, "--explain-runs", "<n>", "with --explain or --preemptions: the runs a search may make (100000)", ignored},
          {opt_explain_seconds, 0, "--explain-seconds", "<s>", "with --explain or --preemptions: stop a search after <s> seconds (60 for --explain)", ignored},
          {opt_timeline, 0, "--timeline", "<file>", "with -1 or -x --explain: draw the run (each story) as a page in <file>", ignored},
          {opt_trace_json, 0, "--trace-json", "<file>", "with -1 or -x --explain: the same timeline as a trace-event JSON file", ignored},
          {opt_races, 'r', "--races", nullptr, "check for races: accesses of a shared variable that nothing orders", ignored},
          {opt_races_fail, 0, "--races-fail", nullptr, "check for races (-r), and exit with 9 when one is found", ignored},
          {opt_quiet, 'q', nullptr, nullptr, "quiet: no warnings and no diagnostics of halts on standard error", ignored},
          {opt_help, 'h', "--help", nullptr, "print this help and exit", ignored},
          {opt_version, 0, "--version", nullptr, "print the version and exit", ignored},
      },
      {
          {exit_ok, "the last run ended normally, or the usage, help or version was shown"},
          {exit_cannot_open, "the object file cannot be opened"},
          {exit_version, "the object file comes from another compiler version"},
          {exit_abnormal, "the last run ended in an abnormal halt (under -x: any run)"},
          {exit_damaged, "the object file is damaged"},
          {exit_usage, "an option is malformed (-dabc), unknown (--seed=5), or refused with the others or for this program; the standard error says why"},
          {exit_output, "the output, or a file of --timeline or --trace-json, could not be written"},
          {exit_outputs_differ, "under -x: every run ended normally, but with different outputs (never with --expect or --expect-line, nor when no run started a process)"},
          {exit_unexpected, "with --expect or --expect-line: a run did not write what was expected"},
          {exit_race, "with --races-fail: a race was found (where the status would be 0 or 7)"},
      },
  };
  // Every call returns a reference to the same object, so callers can keep it without copying. The
  // language makes the first call build the table exactly once, even when several threads arrive
  // together, and being const it can then be read without a lock. The pointer named ignored is set
  // from a literal at compile time, so it already holds its text when a start-up initialiser
  // elsewhere makes that first call. The reference must not be used after static objects have been
  // destroyed at exit.
  return table;
}

}  // namespace vlt
