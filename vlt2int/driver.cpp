// The vlt2int driver: command line, banner, loading the object file, runs, reports and the prompt.
#include "vlt2int/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <thread>

#include "analysis/diagnostics.h"
#include "analysis/explain.h"
#include "analysis/schedule.h"
#include "analysis/scripted.h"
#include "analysis/systematic.h"
#include "analysis/expect.h"
#include "analysis/explore.h"
#include "analysis/explore_report.h"
#include "analysis/races.h"
#include "analysis/replay.h"
#include "analysis/sourcemap.h"
#include "analysis/timeline.h"
#include "analysis/timeline_facts.h"
#include "analysis/timeline_page.h"
#include "common/atomicfile.h"
#include "common/objfile.h"
#include "common/visible.h"
#include "common/vmap.h"
#include "interpreter/machine.h"
#include "interpreter/options.h"
#include "interpreter/postmortem.h"
#include "analysis/priorities.h"
#include "interpreter/termguard.h"

namespace vlt {

namespace {

const char* const usage_text =
    "Usage:\n"
    "    vlt2int [-u] [-d<n>] <objname>\n"
    "\n"
    "    -u      : enable unfair mode\n"
    "    -d<n>   : slowdown execution, wait <n> us each instruction\n";

// The slow-down delay, a decimal integer with an optional sign (so that a
// negative one is told as out of range, not as no number) from 0 to
// max_delay, the whole text: the machine waits that many microseconds, so
// a value it could not wait is refused rather than announced and then
// waited differently. Returns nullptr, or what is wrong with the text.
const char* parse_delay(const std::string& s, int32_t& out) {
  const char* const notnumber = "the delay is not a decimal integer";
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return notnumber;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return notnumber;
    if (v <= max_delay) v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v < 0 || v > max_delay) return "the delay is outside 0..65535 microseconds";
  out = int32_t(v);
  return nullptr;
}

// A whole decimal number from lo to hi, the whole text.
bool parse_whole(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// The priority strategy's option text after "-p": nothing (depth 3), a
// depth, or a depth and the number of steps, "3:500".
bool parse_priorities(const std::string& s, run_settings& set) {
  uint64_t depth = 3, steps = 0;
  size_t colon = s.find(':');
  if (!s.empty() && !parse_whole(s.substr(0, colon), 1, max_priority_depth, depth)) return false;
  if (colon != std::string::npos && !parse_whole(s.substr(colon + 1), 1, INT32_MAX, steps)) return false;
  set.priority_depth = int(depth);
  set.priority_steps = int32_t(steps);
  return true;
}

// The source file that the object names, if it can be found: the name as
// stored (relative to where the compiler ran) first, then its file name
// beside the object. Empty when neither is a regular file.
std::string find_source(const std::string& srcname, const std::string& objname, struct stat& st) {
  if (srcname.empty()) return "";
  size_t objslash = objname.rfind('/'), srcslash = srcname.rfind('/');
  std::string beside = (objslash == std::string::npos ? "" : objname.substr(0, objslash + 1)) +
                       (srcslash == std::string::npos ? srcname : srcname.substr(srcslash + 1));
  for (const std::string& name : {srcname, beside})
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  return "";
}

// Warns when the source is newer than the object: a compilation with errors
// leaves the old object behind, which would run without a word.
void warn_if_stale(console& con, const std::string& srcname, const std::string& objname) {
  struct stat obj, src;
  if (stat(objname.c_str(), &obj) != 0) return;
  std::string found = find_source(srcname, objname, src);
  if (found.empty()) return;
  const timespec &a = src.st_mtim, &b = obj.st_mtim;
  if (a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec))
    con.error("vlt2int: warning: " + visible_word(found) + " is newer than " + visible_word(objname) +
              "; recompile it\n");
}

}  // namespace

void derive_names(const std::string& name, std::string& objname, std::string& pmdname) {
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find('.', start);
  objname = dot == std::string::npos ? name + ".obj" : name;
  pmdname = (dot == std::string::npos ? name : name.substr(0, dot)) + ".pmd";
}

namespace {

// ---- the command line ----

// What the command line asks for.
struct command {
  run_settings set;
  bool single = false, quiet = false, json = false, whole_output = false;
  bool races = false, races_fail = false;  // -r, --races-fail
  uint64_t seed = first_seed;
  uint64_t explore_runs = 0, jobs = 0, classes = 0;
  bool systematic = false;  // -x without a count: every schedule within --preemptions
  std::string name;
  expectation expect;
  script schedule;            // --schedule: the run's decisions
  bool scheduled = false;
  int preemptions = -1;       // --preemptions: the bound of a systematic exploration
  bool explain = false;       // --explain
  search_limits limits;       // --explain-runs and --explain-seconds
  bool seconds_given = false;
  // The options as given, for the messages that refuse them together.
  std::string explore_arg, jobs_arg, priority_arg, trace_arg, delay_arg, expect_arg, table_arg;
  std::string schedule_arg, preemptions_arg, explain_arg, budget_arg, races_arg;
  // The files the run's timeline is drawn into (empty for none), and the options that named them.
  std::string timeline_file, trace_json_file, timeline_arg;
};

// The help and the manual give the search's own limit of runs as the default.
static_assert(search_limits{}.runs == default_explain_runs);

// A bad value of an option: one line naming it, and nothing is run.
int bad(console& con, const std::string& a, const std::string& why) {
  con.error("vlt2int: error: " + visible_word(a) + ": " + why + "\n");
  return exit_usage;
}

int usage(console& con) {
  con.write(usage_text);
  con.flush();
  return exit_ok;
}

// Reads the arguments into cmd. Returns -1 to go on, or the exit status
// when the arguments asked for the usage, the help or the version, or held
// a bad value.
int read_arguments(const std::vector<std::string>& args, console& con, command& cmd) {
  if (args.empty()) return usage(con);
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') {
      cmd.name = a;
      continue;
    }
    if (a.size() == 1) return usage(con);
    const option_spec* o = find_option(vlt2int_options(), a);
    if (!o) {
      // A letter the table does not have is ignored; a long option is an error.
      const std::string unknown = unknown_option_line(vlt2int_options(), a);
      if (unknown.empty()) continue;
      con.error(unknown);
      return exit_usage;
    }
    const std::string value(option_value(a));
    std::string problem;
    switch (o->id) {
      case opt_once: cmd.single = true; break;
      case opt_trace:
        cmd.set.trace = true;
        cmd.trace_arg = a;
        break;
      case opt_unfair: cmd.set.fair = false; break;
      case opt_quiet: cmd.quiet = true; break;
      case opt_virtual: {
        cmd.set.virtual_time = true;
        uint64_t rate = default_virtual_rate;
        if (!value.empty() && !parse_whole(value, 1, INT32_MAX, rate))
          return bad(con, a, "the instructions per tick are not a whole number from 1 to 2147483647");
        cmd.set.virtual_rate = int32_t(rate);
        break;
      }
      case opt_seed:
        if (!parse_whole(value, 0, UINT64_MAX, cmd.seed))
          return bad(con, a, "the seed is not a whole number from 0 to 18446744073709551615");
        break;
      case opt_random_seed:
        if (!parse_whole(value, 0, UINT64_MAX, cmd.set.random_seed))
          return bad(con, a, "the seed is not a whole number from 0 to 18446744073709551615");
        cmd.set.own_random = true;
        break;
      case opt_explore:
        cmd.systematic = value.empty();  // -x alone: with --preemptions, every schedule within the bound
        if (!cmd.systematic && !parse_whole(value, 1, max_explored_runs, cmd.explore_runs))
          return bad(con, a, "the number of runs is not a whole number from 1 to " + std::to_string(max_explored_runs));
        cmd.explore_arg = a;
        break;
      case opt_schedule:
        if (!parse_schedule(value, cmd.schedule, &problem)) return bad(con, a.substr(0, 10), problem);
        cmd.scheduled = true;
        cmd.schedule_arg = a.substr(0, 10);
        break;
      case opt_preemptions: {
        uint64_t k = 0;
        if (!parse_whole(value, 0, max_preemptions, k))
          return bad(con, a, "the bound of preemptions is a whole number from 0 to " + std::to_string(max_preemptions));
        cmd.preemptions = int(k);
        cmd.preemptions_arg = a;
        break;
      }
      case opt_explain:
        cmd.explain = true;
        cmd.explain_arg = a;
        break;
      case opt_explain_runs:
        if (!parse_whole(value, 1, max_explain_runs, cmd.limits.runs))
          return bad(con, a, "the number of runs is not a whole number from 1 to " + std::to_string(max_explain_runs));
        cmd.budget_arg = a;
        break;
      case opt_explain_seconds: {
        uint64_t s = 0;
        if (!parse_whole(value, 1, max_explain_seconds, s))
          return bad(con, a, "the seconds are a whole number from 1 to " + std::to_string(max_explain_seconds));
        cmd.limits.seconds = double(s);
        cmd.seconds_given = true;
        cmd.budget_arg = a;
        break;
      }
      case opt_jobs:
        if (!parse_whole(value, 1, max_jobs, cmd.jobs))
          return bad(con, a, "the number of threads is not a whole number from 1 to " + std::to_string(max_jobs));
        cmd.jobs_arg = a;
        break;
      case opt_priority:
        if (!parse_priorities(value, cmd.set))
          return bad(con, a, "the priority strategy takes a depth from 1 to " + std::to_string(max_priority_depth) +
                                 " and a number of steps from 1, as in -p3 or -p3:500");
        cmd.priority_arg = a;
        break;
      case opt_delay:
        if (const char* wrong = parse_delay(value, cmd.set.delay)) {
          usage(con);
          return bad(con, a, wrong);
        }
        cmd.delay_arg = cmd.set.delay != 0 ? a : "";  // a later -d0 takes the slow-down back
        break;
      case opt_expect:
        if (value.empty()) return bad(con, a, "the expected output needs a file, as in --expect=out.txt");
        if (!cmd.expect.expect_file(value, &problem))
          return bad(con, a, "cannot read " + visible_word(value) + ": " + problem);
        cmd.expect_arg = a;
        break;
      case opt_expect_line:
        if (!cmd.expect.expect_line(value, &problem))
          return bad(con, a, "not a POSIX extended regular expression: " + problem);
        cmd.expect_arg = a;
        break;
      case opt_show_output:
        cmd.whole_output = true;
        cmd.table_arg = a;
        break;
      case opt_classes:
        if (!parse_whole(value, 1, max_classes, cmd.classes))
          return bad(con, a, "the number of classes is not a whole number from 1 to " + std::to_string(max_classes));
        cmd.table_arg = a;
        break;
      case opt_json:
        cmd.json = true;
        cmd.table_arg = a;
        break;
      case opt_timeline:
      case opt_trace_json:
        if (value.empty())
          return bad(con, a, o->id == opt_timeline ? "the timeline needs a file, as in --timeline=run.html"
                                                   : "the trace needs a file, as in --trace-json=run.json");
        (o->id == opt_timeline ? cmd.timeline_file : cmd.trace_json_file) = value;
        cmd.timeline_arg = a;
        break;
      case opt_races:
        cmd.races = true;
        cmd.races_arg = a;
        break;
      case opt_races_fail:
        cmd.races = cmd.races_fail = true;
        cmd.races_arg = a;
        break;
      case opt_help:
        con.write(help_text(vlt2int_options()));
        return exit_ok;
      case opt_version:
        con.write("vlt2int (Veltra) " + version_text() + "\n");
        return exit_ok;
    }
  }
  return -1;
}

// Refuses options that do not go together; -1 when they do.
int check_combination(console& con, const command& cmd) {
  if (cmd.scheduled && (cmd.explore_runs > 0 || cmd.systematic))
    return bad(con, cmd.schedule_arg, "a schedule makes one run, and -x explores many: give -1 with it, without -x");
  if (cmd.scheduled && !cmd.single) return bad(con, cmd.schedule_arg, "a schedule makes one run: give -1 with it");
  if (cmd.systematic && cmd.preemptions < 0)
    return bad(con, cmd.explore_arg,
               "without a number of runs, -x explores every schedule within a bound: give --preemptions=<k> with it");
  if (cmd.preemptions >= 0 && !cmd.systematic)
    return bad(con, cmd.explore_runs > 0 ? cmd.explore_arg : cmd.preemptions_arg,
               cmd.explore_runs > 0 ? "with --preemptions, -x takes no count: --explain-runs bounds the search"
                                    : "--preemptions bounds a systematic exploration: give -x with it, without a count");
  if (cmd.explain && !cmd.single && cmd.explore_runs == 0 && !cmd.systematic)
    return bad(con, cmd.explain_arg, "--explain explains one run (-1) or the outcomes of an exploration (-x)");
  if (!cmd.budget_arg.empty() && !cmd.explain && !cmd.systematic)
    return bad(con, cmd.budget_arg, "this bounds a search of schedules: give --explain or -x --preemptions=<k> with it");
  if (cmd.systematic && cmd.races)
    return bad(con, cmd.races_arg,
               "a systematic exploration does not check its runs for races; check one by its replay command");
  if (cmd.explore_runs > 0 || cmd.systematic) {
    if (cmd.name.empty()) return bad(con, cmd.explore_arg, "no object file to explore");
    if (!cmd.trace_arg.empty())
      return bad(con, cmd.trace_arg, "explored runs are not traced; trace one of them by its replay command");
    if (!cmd.delay_arg.empty())
      return bad(con, cmd.delay_arg, "explored runs are not slowed down; slow one of them down by its replay command");
    if (!cmd.timeline_arg.empty() && !cmd.explain)
      return bad(con, cmd.timeline_arg,
                 "explored runs are not drawn, only the schedules that --explain tells; draw one of them by its "
                 "replay command");
    return -1;
  }
  if (!cmd.timeline_arg.empty() && !cmd.single)
    return bad(con, cmd.timeline_arg, "a timeline is drawn of one run (-1), or of the schedules that -x --explain tells");
  if (!cmd.jobs_arg.empty()) return bad(con, cmd.jobs_arg, "the number of threads is for an exploration (-x<n>)");
  if (!cmd.table_arg.empty()) return bad(con, cmd.table_arg, "only an exploration (-x<n>) has a table of outcomes");
  if (!cmd.expect_arg.empty() && !cmd.single)
    return bad(con, cmd.expect_arg, "an expected output is checked in one run (-1) or in an exploration (-x<n>)");
  if (!cmd.priority_arg.empty() && cmd.set.priority_steps == 0) {
    // "-p" alone has the default depth, which the example writes out: "-p:500" has none.
    const std::string example = cmd.priority_arg + (cmd.priority_arg.size() == 2 ? "3" : "") + ":500";
    return bad(con, cmd.priority_arg, "a single run needs the number of steps too, as in " + example);
  }
  return -1;
}

// ---- loading ----

// A loaded object file, and the names of the files beside it.
struct loaded_program {
  std::unique_ptr<program_tables> tables = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
  std::string objname, pmdname;
  source_files files;  // what the diagnostics find the source places from
};

// Prints the banner and loads the object file; -1 when it is loaded, or the
// exit status after the message that says why not. Under --json standard
// output is the document alone: the banner and version lines are left out,
// and the messages go to standard error.
int load_program(console& con, const command& cmd, loaded_program& p) {
  auto say = [&](const std::string& text) {
    if (cmd.json) {
      con.error(text);
    } else {
      con.write(text);
      con.flush();
    }
  };
  derive_names(cmd.name, p.objname, p.pmdname);
  if (!cmd.json) {
    con.write("- Interpreter Version rx-" + version_text() + "\n");
    con.flush();  // opening the object may block (a FIFO, a slow file system)
  }
  std::string versionline, problem, bytes;
  read_result res = readobject(p.objname, *p.tables, p.code.get(), &versionline, &problem, &bytes);
  if (!cmd.json) con.write(versionline);
  switch (res) {
    case cannot_open:
      say("Cannot open object file " + p.objname + "\n");
      con.error("vlt2int: error: cannot open object file " + visible_word(p.objname) + ": " + problem + "\n");
      return exit_cannot_open;
    case wrong_version:
      say("Compiled with an incompatible version of vlt2comp.\nPlease recompile the source code.\n");
      return exit_version;
    case damaged: say("Damaged object file " + p.objname + ": " + problem + "\n"); return exit_damaged;
    case loaded: break;
  }
  if (!check_program(*p.tables, p.code.get(), &problem)) {
    say("Damaged object file " + p.objname + ": " + problem + "\n");
    return exit_damaged;
  }
  if (!cmd.quiet) warn_if_stale(con, p.tables->srcname, p.objname);
  p.files = source_files{p.objname, object_hash(bytes), p.tables->srcname};
  return -1;
}

// Standard input that is neither a terminal nor a named file: a pipe, a
// socket, a device. What a run read from it can be replayed only from a
// copy.
bool input_from_pipe(const console& con) { return !con.input_terminal() && con.input_name().empty(); }

// Keeps the input a replay needs in NAME.pmd.in beside the report: its
// name, or empty when it could not be written (standard error says why).
std::string keep_input(console& con, const command& cmd, const std::string& pmdname, const std::string& input) {
  std::string name = pmdname + ".in", problem;
  if (write_file_atomically(name, input, &problem)) return name;
  if (!cmd.quiet) con.error("vlt2int: warning: cannot write " + visible_word(name) + ": " + problem + "\n");
  return "";
}

// ---- the timeline ----

// The files a timeline is drawn into, open from before the runs: a file
// that cannot be written stops vlt2int before anything runs.
struct timeline_files {
  std::string page_name, trace_name;  // empty for none
  atomic_file page, trace;
};

// The files beside the program that a timeline's page or trace file must
// not replace: the object file, the report and the input kept beside it,
// the listing, the map file and the source.
std::vector<std::pair<const char*, std::string>> kept_files(const command& cmd, const program_tables& t) {
  std::string obj, pmd;
  derive_names(cmd.name, obj, pmd);
  std::vector<std::pair<const char*, std::string>> kept = {
      {"the object file", obj}, {"the post-mortem report", pmd}, {"the kept input", pmd + ".in"},
      {"the listing", listing_name(obj)}, {"the map file", map_name(obj)}};
  if (!t.srcname.empty()) {
    kept.emplace_back("the source file", t.srcname);
    const size_t objslash = obj.rfind('/'), srcslash = t.srcname.rfind('/');
    kept.emplace_back("the source file", (objslash == std::string::npos ? "" : obj.substr(0, objslash + 1)) +
                                             t.srcname.substr(srcslash == std::string::npos ? 0 : srcslash + 1));
  }
  return kept;
}

// Why writing the page and the trace file of these names would replace a
// file of the program or each other, or "" when it would not.
std::string timeline_clobbers(const command& cmd, const program_tables& t, const std::string& page,
                              const std::string& trace) {
  std::vector<std::pair<const char*, std::string>> outputs;
  if (!page.empty()) outputs.emplace_back("the timeline", page);
  if (!trace.empty()) outputs.emplace_back("the trace file", trace);
  if (outputs.size() == 2 && same_file(identify(page), identify(trace)))
    return "the timeline " + visible_word(page) + " and the trace file " + visible_word(trace) +
           " are the same file";
  const std::vector<std::pair<const char*, std::string>> kept = kept_files(cmd, t);
  for (const auto& [what, name] : outputs) {
    const file_identity out = identify(name);
    for (const auto& [file, keptname] : kept)
      if (same_file(out, identify(keptname)))
        return std::string(what) + " " + visible_word(name) + " is " + file + " " + visible_word(keptname);
  }
  return "";
}

// Opens the page and the trace file of these names (empty for none); -1,
// or the exit status after the message. A name that would replace a file
// of the program, or the other output, is refused before anything is
// opened.
int open_timeline_files(console& con, const command& cmd, const program_tables& t, const std::string& page,
                        const std::string& trace, timeline_files& f) {
  if (const std::string clobbered = timeline_clobbers(cmd, t, page, trace); !clobbered.empty()) {
    con.error("vlt2int: error: " + clobbered + "; nothing was written\n");
    return exit_usage;
  }
  f.page_name = page;
  f.trace_name = trace;
  for (auto [name, file] : {std::pair{&f.page_name, &f.page}, std::pair{&f.trace_name, &f.trace}})
    if (!name->empty() && !file->open(*name)) {
      con.error("vlt2int: error: cannot write " + visible_word(*name) + ": " + file->problem() + "\n");
      return exit_output;
    }
  return -1;
}

// The files of page k of an exploration's explained schedules: the names
// the command line gives, numbered.
int open_numbered_files(console& con, const command& cmd, const program_tables& t, int k, timeline_files& f) {
  auto numbered = [k](const std::string& name) { return name.empty() ? name : numbered_name(name, k); };
  return open_timeline_files(con, cmd, t, numbered(cmd.timeline_file), numbered(cmd.trace_json_file), f);
}

// Draws a recorded run into the files; false after a file could not be
// written (standard error says why, and the file is left as it was).
bool write_timeline_files(console& con, const sourcemap& map, const timeline& tl, const page_facts& facts,
                          timeline_files& f) {
  bool ok = true;
  auto finish = [&](atomic_file& file, const std::string& name, const std::string& text) {
    if (file.write(text) && file.commit()) return;
    con.error("vlt2int: error: cannot write " + visible_word(name) + ": " + file.problem() + "\n");
    ok = false;
  };
  if (!f.page_name.empty())
    finish(f.page, f.page_name, timeline_html(timeline_json(tl, prepare_page(tl), map, facts), facts));
  if (!f.trace_name.empty())
    finish(f.trace, f.trace_name, trace_event_json(tl, prepare_page(tl, trace_items_max), map, facts));
  return ok;
}

// ---- explanations ----

// The cells of the variables that race (every element of an array): an
// explanation tells their reads and writes, with their values.
std::set<int> racing_cells(const program_tables& t, const std::set<int>& variables) {
  std::set<int> watched;
  if (variables.empty()) return watched;
  const std::vector<int16_t> cells = checked_cells(t);
  for (size_t a = 0; a < cells.size(); a++)
    if (cells[a] >= 0 && variables.count(cells[a])) watched.insert(int(a));
  return watched;
}

// What an explanation's search may spend: the runs asked for, and the
// seconds, a minute unless asked; a signal to stop ends it too.
search_limits explain_limits(const command& cmd) {
  search_limits l = cmd.limits;
  if (!cmd.seconds_given) l.seconds = double(default_explain_seconds);
  l.stop = &stop_requested();
  return l;
}

// An explanation as told: its text, and the files the schedule it tells
// was drawn into.
struct told {
  std::string text;
  drawn_files drawn;    // empty names when it was not drawn
  bool failed = false;  // a file to draw it into could not be written (standard error says why)
};

// The story of how the failed run's end comes about, for standard error
// after a single run or under its class's entry in a table; or what was
// searched when none was found. what says what the schedule ends with.
// Given files_for (the files to draw the story in, opened when it is
// found; none when they could not be), the run the story tells is drawn
// into them, its steps numbered and, when races are looked for, its races
// marked, and the story names them.
told explanation(console& con, const command& cmd, explain_request req, const wanted& want, const failed_run* from,
                 const std::string& indent, const std::string& what,
                 const std::function<timeline_files*()>& files_for = nullptr) {
  told out;
  timeline_recorder recorder;
  std::unique_ptr<race_detector> races;
  fanout watchers;
  if (files_for) {
    watchers.add(recorder);
    if (cmd.races) {
      races = std::make_unique<race_detector>(req.t, req.code, req.map);
      watchers.add(*races);
    }
    req.also = &watchers;
  }
  story s;
  const bool found = explain(req, want, from, s);
  const std::string cut = "(the search stopped short after " + std::to_string(s.runs) + " of its " +
                          std::to_string(req.limits.runs) + " runs, at " + std::to_string(uint64_t(req.limits.seconds)) +
                          " seconds or when asked to)\n";
  if (!found) {
    out.text = indent + "explained: no schedule " + what + " was found in " + std::to_string(s.runs) +
               (s.runs == 1 ? " run\n" : " runs\n");
    if (s.cut_short) out.text += indent + "  " + cut;
    return out;
  }
  out.text = indent + "explained: with the fewest preemptions, a schedule " + what + ", step by step:\n" +
             story_text(s, indent + "  ");
  if (s.cut_short) out.text += indent + "  " + cut;
  timeline_files* files = files_for ? files_for() : nullptr;
  if (!files) {
    out.failed = bool(files_for);
    return out;
  }
  const timeline& tl = recorder.recorded();
  page_facts facts;
  facts.program = req.t.progname.str();
  facts.command = s.replay;
  const size_t n = s.steps.size();
  facts.title = facts.program + ": " + s.outcome + ", in " + std::to_string(n) + (n == 1 ? " step" : " steps") +
                " with " + std::to_string(s.preemptions) + (s.preemptions == 1 ? " preemption" : " preemptions") +
                (s.proved ? " (fewest)" : " (fewest found)");
  facts.steps = steps_on_lanes(tl, s.steps);
  if (races) facts.races = races_on_lanes(tl, races->races());
  if (!write_timeline_files(con, req.map, tl, facts, *files)) {
    out.failed = true;
    return out;
  }
  out.drawn = {files->page_name, files->trace_name};
  if (!files->page_name.empty()) out.text += indent + "  timeline: " + files->page_name + "\n";
  if (!files->trace_name.empty()) out.text += indent + "  trace: " + files->trace_name + "\n";
  return out;
}

// The explanations under an exploration's table: for each abnormal class
// shown, and for one normal end whose output is not that of the schedule
// without preemptions, when the normal ends differ (when that schedule
// does not end normally, for the first normal end, with its output). With --timeline or
// --trace-json, the schedule of the k-th explanation is drawn into the
// files named with -k, the first of them (first) open from before the
// runs. False when a file could not be written.
bool explain_classes(console& con, const exploration& e, explore_context& c, const command& cmd,
                     const sourcemap& map, const systematic_result* sys, timeline_files& first) {
  explain_request req{c.t, c.code, c.input, e.set, map, {}, explain_limits(cmd), {}};
  req.replay.objarg = c.objarg;
  req.replay.input_name = c.input_name;
  req.replay.input_kept = c.input_kept;
  req.replay.races = cmd.races;
  req.search_fewer = !sys || !e.exhausted;
  std::set<int> variables;
  for (const race_class& r : e.races) variables.insert(r.found.variable);
  req.watched = racing_cells(c.t, variables);
  c.notes.assign(e.classes.size(), "");
  c.drawn.assign(e.classes.size(), drawn_files{});
  size_t halts = 0, ends = 0;
  std::string plain_output;
  const outcome plain = default_end(c.t, c.code, c.input, e.set, map, &plain_output);
  bool told_other_output = false;
  size_t normal_ends = 0;
  for (const outcome_class& oc : e.classes) normal_ends += oc.what.normal();
  const bool draw = !cmd.timeline_file.empty() || !cmd.trace_json_file.empty();
  int pages = 0;
  bool ok = true;
  for (size_t k = 0; k < e.classes.size(); k++) {
    const outcome_class& oc = e.classes[k];
    if (oc.what.normal() ? ends++ >= c.ends_shown : halts++ >= c.halts_shown) continue;
    wanted want = same_end(oc.what);
    std::string what = "that ends so";
    if (oc.what.normal()) {
      if (told_other_output) continue;
      if (plain.normal()) {
        // The normal ends differ: one whose output is not the one without preemptions.
        if (e.classes.size() < 2 || oc.what.key == plain.key) continue;
        const std::string key = plain.key;
        want = [key](const outcome& o, std::string_view) { return o.normal() && o.key != key; };
        what = "whose output is not that of the schedule without preemptions";
      } else if (normal_ends < 2) {
        continue;
      }
      // Without preemptions the run does not end normally: of the normal
      // ends that differ, the first is told with its own output.
      told_other_output = true;
    }
    req.replay.read_input = oc.what.read_input;
    failed_run from;
    if (sys) {
      from.decisions = sys->fewest[k];
      from.result = oc.what;
    } else {
      from = rerun_by_rules(c.t, c.code, c.input, e.set, map, oc.seed);
    }
    // Page k of the explained schedules: the first one's files, open
    // already, or those named with -k, opened now.
    std::unique_ptr<timeline_files> next;
    auto files_for = [&]() -> timeline_files* {
      if (++pages == 1) return &first;
      next = std::make_unique<timeline_files>();
      return open_numbered_files(con, cmd, c.t, pages, *next) < 0 ? next.get() : nullptr;
    };
    const told t = explanation(con, cmd, req, want, &from, "    ", what,
                               draw ? std::function<timeline_files*()>(files_for) : nullptr);
    c.notes[k] = t.text;
    c.drawn[k] = t.drawn;
    ok &= !t.failed;
  }
  return ok;
}

// ---- an exploration ----

// Standard input for every explored run, read once, at most kept_text_max
// bytes; none from a terminal. False when there is more.
bool read_explored_input(console& con, std::string& input) {
  if (con.input_terminal()) return true;
  for (int k; (k = con.peek()) >= 0; con.advance()) {
    if (input.size() == kept_text_max) return false;
    input += char(k);
  }
  return true;
}

// The line on standard error while the runs go on, when it is a terminal.
std::function<void(uint64_t, uint64_t, size_t, double)> progress_line(console& con, uint64_t requested) {
  return [&con, requested](uint64_t done, uint64_t halted, size_t outcomes, double seconds) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu of %llu runs, %.0f runs/s, %zu outcome%s, %llu halted ",
                  (unsigned long long)done, (unsigned long long)requested, seconds > 0 ? double(done) / seconds : 0.0,
                  outcomes, outcomes == 1 ? "" : "s", (unsigned long long)halted);
    con.progress(line, false);
  };
}

// Whether a class that failed (a halt, or a normal end without the
// expected output) read the input: its replay then needs a copy of it.
bool failure_read_input(const exploration& e) {
  for (const outcome_class& oc : e.classes)
    if (oc.what.read_input && (!oc.what.normal() || !oc.what.expected)) return true;
  return false;
}

// What both kinds of exploration do before their runs: the first page
// opened when drawn, the input read once for all (up to the cap), and the
// program's map found. A status to end with, or -1 to go on.
int begin_exploration(console& con, const command& cmd, const loaded_program& p, explore_context& c,
                      timeline_files& first, sourcemap& map) {
  if (con.output_error() != 0) return exit_output;  // the banner could not be written: nothing more can
  if (int status = open_numbered_files(con, cmd, *p.tables, 1, first); status >= 0) return status;
  if (cmd.classes > 0) c.halts_shown = c.ends_shown = size_t(cmd.classes);
  c.whole_output = cmd.whole_output;
  if (!read_explored_input(con, c.input))
    return bad(con, cmd.explore_arg,
               "the standard input is larger than " + std::to_string(kept_text_max >> 20) +
                   " MB, more than an exploration holds; give the runs less input");
  con.forget_input();
  con.flush();  // what was printed is shown before any file beside the object is read
  map = find_sourcemap(p.files, *p.tables, p.code.get(), nullptr);
  c.srcname = map.srcname;
  return -1;
}

// What both kinds of exploration do after their runs: the input the
// replays read, the explanations (r: the systematic search's, if it was
// one), the table or the JSON document, and a stop signal's end.
int end_exploration(console& con, const command& cmd, const loaded_program& p, const exploration& e,
                    explore_context& c, const sourcemap& map, const systematic_result* r, timeline_files& first) {
  bool reads = false;
  for (const outcome_class& oc : e.classes) reads |= oc.what.read_input;
  if (reads && con.input_terminal()) {
    // Every run had an empty input, which /dev/null gives a replay too.
    c.input_name = "/dev/null";
    if (!cmd.quiet)
      con.error("vlt2int: warning: standard input is a terminal, which an exploration does not read: "
                "every run had no input, and the replays read /dev/null\n");
  } else if (input_from_pipe(con) && failure_read_input(e)) {
    c.input_name = keep_input(con, cmd, p.pmdname, c.input);
    c.input_kept = !c.input_name.empty();
  }
  const bool drawn = !cmd.explain || explain_classes(con, e, c, cmd, map, r, first);
  con.write(cmd.json ? explore_json(e, c) : explore_table(e, c));
  con.flush();
  stop_on_signal(false);
  reraise_stop_signal();
  return drawn ? explore_status(e) : exit_output;
}

// Explores the loaded program under cmd.explore_runs schedules: a
// progress line while standard error is a terminal, the table or the JSON
// document on standard output. A signal to stop (interrupt, termination,
// hang-up) stops the runs; after the table of those made it ends vlt2int.
int explore_program(console& con, const command& cmd, const loaded_program& p) {
  explore_context c{*p.tables, p.code.get(), "", cmd.name, p.files, "", con.input_name(), false,
                    cmd.explore_runs, cmd.seed, cmd.expect.empty() ? nullptr : &cmd.expect};
  timeline_files first;
  sourcemap map;
  if (int status = begin_exploration(con, cmd, p, c, first, map); status >= 0) return status;

  explore_settings s;
  s.runs = cmd.explore_runs;
  s.jobs = cmd.jobs ? int(cmd.jobs) : int(std::max(1u, std::thread::hardware_concurrency()));
  s.seed = cmd.seed;
  s.set = cmd.set;
  s.expect = c.expect;
  s.races = cmd.races;
  s.races_fail = cmd.races_fail;
  s.stop = &stop_requested();
  const bool live = con.error_terminal();
  if (live) s.progress = progress_line(con, cmd.explore_runs);
  stop_on_signal(true);
  exploration e = explore(*p.tables, p.code.get(), map, c.input, s);
  if (live) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu runs in %.2f s, %.0f runs/s on %d thread%s",
                  (unsigned long long)e.runs, e.seconds, e.seconds > 0 ? double(e.runs) / e.seconds : 0.0, e.jobs,
                  e.jobs == 1 ? "" : "s");
    con.progress(line, true);
  }
  return end_exploration(con, cmd, p, e, c, map, nullptr, first);
}

// ---- a systematic exploration ----

// Runs every schedule of the loaded program with at most cmd.preemptions
// preemptions, up to --explain-runs of them, on one thread: standard input
// read once for all, the table or the JSON document on standard output.
int explore_systematically(console& con, const command& cmd, const loaded_program& p) {
  explore_context c{*p.tables, p.code.get(), "", cmd.name, p.files, "", con.input_name(), false,
                    0, 0, cmd.expect.empty() ? nullptr : &cmd.expect};
  timeline_files first;
  sourcemap map;
  if (int status = begin_exploration(con, cmd, p, c, first, map); status >= 0) return status;

  systematic_settings s;
  s.bound = cmd.preemptions;
  s.limits = cmd.limits;
  s.limits.stop = &stop_requested();
  s.set = cmd.set;
  s.expect = c.expect;
  const bool live = con.error_terminal();
  if (live) s.progress = progress_line(con, cmd.limits.runs);
  stop_on_signal(true);
  systematic_result r = explore_systematically(*p.tables, p.code.get(), map, c.input, s);
  const exploration& e = r.e;
  c.requested = e.runs;
  if (live) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu schedules in %.2f s, %.0f schedules/s", (unsigned long long)e.runs, e.seconds,
                  e.seconds > 0 ? double(e.runs) / e.seconds : 0.0);
    con.progress(line, true);
  }
  return end_exploration(con, cmd, p, e, c, map, &r, first);
}

// ---- checking the output ----

// Whether the program's output in the run just made meets the expectation;
// when it does not, standard error says where it parts (unless quiet).
bool output_as_expected(console& con, const command& cmd, const machine& m, const std::string& recorded) {
  mismatch miss = cmd.expect.compare(program_text(recorded, m));
  if (!miss.found) return true;
  if (!cmd.quiet) {
    std::string where = cmd.expect.file_name().empty() || miss.line == 0
                            ? std::string("vlt2int: ")
                            : visible_word(cmd.expect.file_name()) + ":" + std::to_string(miss.line) + ":" +
                                  std::to_string(miss.column) + ": ";
    con.error(where + "error: not the expected output: " + mismatch_text(miss) + "\n");
  }
  return false;
}

// ---- single runs ----

// The console of a run whose input was read beforehand: its output goes
// to the real console, its input comes from the text read.
class read_ahead final : public console {
 public:
  read_ahead(console& real, const std::string& input) : real_(real), in_(input) {}
  void write(std::string_view text) override {
    if (output_error() != 0) return;
    recorded(text);
    real_.write(text);
    if (int e = real_.output_error()) output_failed(e);
  }
  void flush() override {
    real_.flush();
    if (int e = real_.output_error()) output_failed(e);
  }
  int peek() override {
    asked_input();
    const int c = pos_ < in_.size() ? (unsigned char)in_[pos_] : -1;
    input_looked_at(c);
    return c;
  }
  void advance() override {
    asked_input();
    if (pos_ < in_.size()) input_consumed((unsigned char)in_[pos_++]);
  }
  int readkey() override {
    asked_input();
    const int c = pos_ < in_.size() ? (unsigned char)in_[pos_++] : -1;
    input_consumed(c);
    return c;
  }
  bool keypressed() override {
    asked_input();
    if (pos_ < in_.size()) input_looked_at((unsigned char)in_[pos_]);
    return pos_ < in_.size();
  }
  std::string input_name() const override { return real_.input_name(); }
  bool error_terminal() const override { return real_.error_terminal(); }
  bool terminal() const override { return real_.terminal(); }
  void screen_size(int& cols, int& rows) override { real_.screen_size(cols, rows); }

 protected:
  void write_error(std::string_view text) override { real_.error(text); }

 private:
  console& real_;
  const std::string& in_;
  size_t pos_ = 0;
};

// What a run made by a schedule, or explained after a failure, adds to a
// plain run.
struct decided_run {
  strategy* strat = nullptr;  // the schedule's, which makes every decision
  std::string schedule;       // its text, for the replay line
  // After an abnormal end, once its report is out, with the run's replay
  // facts and its races when they were looked for: tells the explanation
  // and, given files, draws the schedule it tells into them in place of
  // the run.
  std::function<told(const replay_facts&, const race_detector*, timeline_files*)> explain;
};

// Runs the loaded program, then asks whether to run it again (once only
// under -1). After an abnormal halt: the post-mortem report, the
// diagnostics and the replay line, and the input from a pipe kept for it.
// Checked for races, each run's races follow its end on standard error.
// A run that a schedule makes or that is explained (decided, when given)
// runs by the settings set and its strategy, and an explanation follows
// its report.
int run_runs(console& con, const command& cmd, const loaded_program& p, const run_settings& set,
             const decided_run* decided) {
  auto m = std::make_unique<machine>();
  m->prog = p.tables.get();
  m->code = p.code.get();
  m->con = &con;
  m->set = set;
  m->rng = cmd.seed;
  priority_strategy prio;
  if (decided && decided->strat) m->strat = decided->strat;
  else if (set.priority_depth != 0) m->strat = &prio;
  fanout watchers;
  std::unique_ptr<diagnostics> diag;
  if (!cmd.quiet) {
    diag = std::make_unique<diagnostics>(*p.tables, p.code.get(), p.files);
    watchers.add(*diag);
  }
  timeline_files files;
  if (int status = open_timeline_files(con, cmd, *p.tables, cmd.timeline_file, cmd.trace_json_file, files);
      status >= 0)
    return status;
  sourcemap map;
  std::unique_ptr<race_detector> races;
  if (cmd.races) {
    // The races are reported after every run: the places are found first,
    // and what was refused is said now, once.
    con.flush();  // what was printed is shown before any file beside the object is read
    std::string notes;
    map = find_sourcemap(p.files, *p.tables, p.code.get(), &notes);
    if (!cmd.quiet) con.error(notes);
    if (diag) diag->use_places(map);
    races = std::make_unique<race_detector>(*p.tables, p.code.get(), map);
    watchers.add(*races);
  }
  std::unique_ptr<timeline_recorder> recorder;
  if (!files.page_name.empty() || !files.trace_name.empty()) {
    recorder = std::make_unique<timeline_recorder>();
    watchers.add(*recorder);
  }
  if (diag || races || recorder) m->obs = &watchers;
  replay_facts replay;
  replay.objarg = cmd.name;
  replay.set = set;
  replay.races = cmd.races;
  if (decided) replay.schedule = decided->schedule;
  const bool pipe = input_from_pipe(con);
  bool normal = false, expected = true, raced = false;
  for (int runs = 1;; runs++) {
    replay.seed = m->rng;
    con.forget_input();
    if (pipe) con.keep_input(kept_text_max);
    std::string recorded;
    bool drawn = false;  // the schedule an explanation tells was drawn, in place of the run
    if (!cmd.expect.empty()) con.record_output(&recorded);
    normal = interpret(*m);
    con.record_output(nullptr);
    if (con.output_error() != 0) break;  // the run was stopped: nothing more can be shown
    if (normal) con.write("Normal program run.\n\n");
    else postmortem(*m, p.pmdname);
    if (races) {
      raced = !races->races().empty();
      con.error(races->report());
    }
    if (normal && !cmd.expect.empty()) expected = output_as_expected(con, cmd, *m, recorded);
    if (!normal) {
      replay.read_input = con.input_asked();
      replay.input_name = con.input_name();
      replay.input_kept = false;
      std::string kept;
      if (replay.read_input && pipe && con.kept_input(kept)) {
        replay.input_name = keep_input(con, cmd, p.pmdname, kept);
        replay.input_kept = !replay.input_name.empty();
      }
      if (!cmd.quiet) {
        con.flush();  // the post-mortem is shown before any file beside the object is read
        if (diag) con.error(diag->report(*m));
        con.error(replay_line(replay, m->clock_used));
      }
      if (decided && decided->explain) {
        const told t = decided->explain(replay, races.get(), recorder ? &files : nullptr);
        if (t.failed) return exit_output;
        drawn = !t.drawn.page.empty() || !t.drawn.trace.empty();
      }
    }
    if (recorder && !drawn) {
      replay.read_input = con.input_asked();
      replay.input_name = con.input_name();
      const timeline& tl = recorder->recorded();
      page_facts facts;
      facts.program = p.tables->progname.str();
      facts.command = replay_command(replay);
      if (races) facts.races = races_on_lanes(tl, races->races());
      if (!races) map = find_sourcemap(p.files, *p.tables, p.code.get(), nullptr);
      if (!write_timeline_files(con, map, tl, facts, files)) return exit_output;
    }
    if (cmd.single) break;
    con.write("\n(r)erun or e(x)it - ");
    int key = con.readkey();
    std::string echo = key >= 32 && key < 127 ? std::string(1, char(key)) : std::string();
    con.write(echo + "\n");
    if (key != 'r' && key != 'R') break;
  }
  if (!normal) return exit_abnormal;
  if (!expected) return exit_unexpected;
  return raced && cmd.races_fail ? exit_race : exit_ok;
}

// The driver but for the final check of the output.
// One run in virtual time whose input is read first: made by a schedule
// (--schedule), which must fit the program, or by the rules, explained
// after a failure (--explain). The schedule is tried in a silent run
// first: where it stops fitting, standard error says so and nothing runs.
int run_decided(console& con, const command& cmd, const loaded_program& p) {
  const program_tables& t = *p.tables;
  std::string input;
  if (!read_explored_input(con, input))
    return bad(con, cmd.scheduled ? cmd.schedule_arg : cmd.explain_arg,
               "the standard input is larger than " + std::to_string(kept_text_max >> 20) +
                   " MB, more than a replayed or explained run holds; give it less input");
  con.forget_input();
  con.flush();
  sourcemap map = find_sourcemap(p.files, t, p.code.get(), nullptr);
  run_settings set = cmd.set;
  if (cmd.scheduled) {
    const script& s = cmd.schedule;
    if (s.version != schedule_version) {
      con.error("vlt2int: error: --schedule: the schedule is of version " + std::to_string(s.version) +
                ", and this vlt2int reads version " + std::to_string(schedule_version) + "\n");
      return exit_usage;
    }
    if (set.virtual_time && set.virtual_rate != s.rate) {
      con.error("vlt2int: error: --schedule: its rate=" + std::to_string(s.rate) +
                " is not this run's rate of virtual time, " + std::to_string(set.virtual_rate) + " (-v" +
                std::to_string(s.rate) + " runs at its rate)\n");
      return exit_usage;
    }
    set.virtual_rate = s.rate;
  }
  set.virtual_time = true;
  const program_facts facts(t);
  if (cmd.scheduled) {
    trial silent(t, p.code.get(), input, set);
    scripted fit(facts, cmd.schedule, map);
    silent.run(cmd.seed, nullptr, &fit);
    const std::string misfit = fit.misfit(silent.state());
    if (!misfit.empty()) {
      con.error("vlt2int: error: --schedule stops fitting " + cmd.name + " at " + misfit + "\n");
      return exit_usage;
    }
  }

  decided_run d;
  scripted follow(facts, cmd.schedule, map);
  if (cmd.scheduled) {
    d.strat = &follow;
    d.schedule = schedule_text(cmd.schedule);
  }
  read_ahead run_con(con, input);
  if (cmd.explain)
    d.explain = [&](const replay_facts& replay, const race_detector* races, timeline_files* files) {
      const failed_run from = cmd.scheduled ? rerun_by_schedule(t, p.code.get(), input, set, map, cmd.schedule)
                                            : rerun_by_rules(t, p.code.get(), input, set, map, cmd.seed);
      explain_request req{t, p.code.get(), input, set, map, replay, explain_limits(cmd), {}};
      req.replay.schedule.clear();
      std::set<int> variables;
      for (const race& r : races ? races->races() : std::vector<race>{}) variables.insert(r.variable);
      req.watched = racing_cells(t, variables);
      stop_on_signal(true);
      std::function<timeline_files*()> files_for;
      if (files) files_for = [files] { return files; };
      const told t = explanation(con, cmd, req, same_end(from.result), &from, "", "that ends so", files_for);
      con.error(t.text);
      stop_on_signal(false);
      reraise_stop_signal();
      return t;
    };
  return run_runs(run_con, cmd, p, set, &d);
}

int run_program(console& con, const command& cmd, const loaded_program& p) {
  if (cmd.scheduled || cmd.explain) return run_decided(con, cmd, p);
  return run_runs(con, cmd, p, cmd.set, nullptr);
}

int run(const std::vector<std::string>& args, console& con) {
  command cmd;
  if (int status = read_arguments(args, con, cmd); status >= 0) return status;
  if (int status = check_combination(con, cmd); status >= 0) return status;
  if (cmd.name.empty()) return usage(con);
  loaded_program p;
  if (int status = load_program(con, cmd, p); status >= 0) return status;
  if (cmd.systematic) return explore_systematically(con, cmd, p);
  return cmd.explore_runs > 0 ? explore_program(con, cmd, p) : run_program(con, cmd, p);
}

}  // namespace

// Output that could not be written, wherever it failed, ends the driver with
// the output-error status; memory that runs out ends it as an abnormal halt.
int run_interpreter(const std::vector<std::string>& args, console& con) {
  int status;
  try {
    status = run(args, con);
  } catch (const std::bad_alloc&) {
    con.flush();
    con.error("vlt2int: error: out of memory\n");
    return exit_abnormal;
  }
  con.flush();
  if (int err = con.output_error()) {
    con.error(std::string("vlt2int: error: cannot write the output: ") + std::strerror(err) + "\n");
    return exit_output;
  }
  return status;
}

}  // namespace vlt
