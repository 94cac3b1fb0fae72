// The vlt2int driver: command line, banner, loading the object file, runs, reports and the prompt.
#include "vlt2int/driver.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/objfile.h"
#include "common/visible.h"
#include "common/vmap.h"
#include "analysis/diagnostics.h"
#include "analysis/explore.h"
#include "interpreter/machine.h"
#include "interpreter/options.h"
#include "interpreter/postmortem.h"
#include "analysis/replay.h"
#include "analysis/sourcemap.h"
#include "interpreter/strategy.h"
#include "interpreter/termguard.h"

namespace vlt {

namespace {

const char* const usage_text =
    "Usage:\n"
    "    vlt2int [-u] [-d<n>] <objname>\n"
    "\n"
    "    -u      : enable unfair mode\n"
    "    -d<n>   : slowdown execution, wait <n> us each instruction\n";

// The slow-down delay, a decimal integer (signed, as the option has always
// been read) from 0 to max_delay, the whole text: the machine waits that
// many microseconds, so a value it could not wait is refused rather than
// announced and then waited differently. Returns nullptr, or what is
// wrong with the text.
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
    con.error("vlt2int: warning: " + found + " is newer than " + objname + "; recompile it\n");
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

// Explores the loaded program under c.requested schedules: standard input
// read once for all of them (none from a terminal), a progress line while
// standard error is a terminal, the table on standard output. An interrupt
// stops the runs; after the table of those made it ends vlt2int.
int explore_program(console& con, explore_context& c, const run_settings& set, uint64_t jobs) {
  if (!con.input_terminal())
    for (int k; (k = con.peek()) >= 0; con.advance()) c.input += char(k);
  con.forget_input();
  const std::string& input = c.input;
  con.flush();  // what was printed is shown before any file beside the object is read
  sourcemap map = find_sourcemap(c.files, c.t, c.code, nullptr);

  explore_settings s;
  s.runs = c.requested;
  s.jobs = jobs ? int(jobs) : int(std::max(1u, std::thread::hardware_concurrency()));
  s.seed = c.seed;
  s.set = set;
  s.stop = &interrupt_requested();
  bool live = con.error_terminal();
  if (live)
    s.progress = [&](uint64_t done, uint64_t halted, size_t outcomes, double seconds) {
      char line[160];
      std::snprintf(line, sizeof line, "%llu of %llu runs, %.0f runs/s, %zu outcome%s, %llu halted ",
                    (unsigned long long)done, (unsigned long long)c.requested, seconds > 0 ? double(done) / seconds : 0.0,
                    outcomes, outcomes == 1 ? "" : "s", (unsigned long long)halted);
      con.progress(line, false);
    };
  stop_on_interrupt(true);
  exploration e = explore(c.t, c.code, map, input, s);
  if (live) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu runs in %.2f s, %.0f runs/s on %d threads",
                  (unsigned long long)e.runs, e.seconds, e.seconds > 0 ? double(e.runs) / e.seconds : 0.0, e.jobs);
    con.progress(line, true);
  }
  con.write(explore_report(e, c));
  con.flush();
  stop_on_interrupt(false);
  if (interrupt_requested().load()) reraise_interrupt();
  return explore_status(e);
}

// The driver but for the final check of the output.
int run(const std::vector<std::string>& args, console& con) {
  auto usage = [&] {
    con.write(usage_text);
    con.flush();
    return int(exit_ok);
  };
  if (args.empty()) return usage();

  run_settings set;
  bool single = false, quiet = false;
  uint64_t seed = first_seed;
  uint64_t explore_runs = 0, jobs = 0;
  std::string explore_arg, jobs_arg, priority_arg, trace_arg, delay_arg;
  std::string name;
  // A bad value of a new option: one line naming it, and nothing is run.
  auto bad = [&](const std::string& a, const std::string& why) {
    con.error("vlt2int: error: " + visible_word(a) + ": " + why + "\n");
    return int(exit_usage);
  };
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') {
      name = a;
      continue;
    }
    if (a.size() == 1) return usage();
    const option_spec* o = find_option(vlt2int_options(), a);
    if (!o) {
      // A letter the table does not have is ignored; a long option is an error.
      const std::string unknown = unknown_option_line(vlt2int_options(), a);
      if (unknown.empty()) continue;
      con.error(unknown);
      return exit_usage;
    }
    switch (o->id) {
      case opt_once: single = true; break;
      case opt_trace:
        set.trace = true;
        trace_arg = a;
        break;
      case opt_unfair: set.fair = false; break;
      case opt_quiet: quiet = true; break;
      case opt_virtual: {
        set.virtual_time = true;
        uint64_t rate = default_virtual_rate;
        if (a.size() > 2 && !parse_whole(a.substr(2), 1, INT32_MAX, rate))
          return bad(a, "the instructions per tick are not a whole number from 1 to 2147483647");
        set.virtual_rate = int32_t(rate);
        break;
      }
      case opt_seed:
        if (!parse_whole(a.substr(2), 0, UINT64_MAX, seed))
          return bad(a, "the seed is not a whole number from 0 to 18446744073709551615");
        break;
      case opt_explore:
        if (!parse_whole(a.substr(2), 1, max_explored_runs, explore_runs))
          return bad(a, "the number of runs is not a whole number from 1 to " + std::to_string(max_explored_runs));
        explore_arg = a;
        break;
      case opt_jobs:
        if (!parse_whole(a.substr(2), 1, max_jobs, jobs))
          return bad(a, "the number of threads is not a whole number from 1 to " + std::to_string(max_jobs));
        jobs_arg = a;
        break;
      case opt_priority:
        if (!parse_priorities(a.substr(2), set))
          return bad(a, "the priority strategy takes a depth from 1 to " + std::to_string(max_priority_depth) +
                            " and a number of steps from 1, as in -p3 or -p3:500");
        priority_arg = a;
        break;
      case opt_delay:
        if (const char* wrong = parse_delay(a.substr(2), set.delay)) {
          usage();
          con.error("vlt2int: error: " + visible_word(a) + ": " + wrong + "\n");
          return exit_usage;
        }
        delay_arg = set.delay != 0 ? a : "";  // a later -d0 takes the slow-down back
        break;
      case opt_help:
        con.write(help_text(vlt2int_options()));
        return exit_ok;
      case opt_version:
        con.write("vlt2int (Veltra) " + version_text() + "\n");
        return exit_ok;
    }
  }
  if (explore_runs > 0) {
    if (name.empty()) return bad(explore_arg, "no object file to explore");
    if (!trace_arg.empty()) return bad(trace_arg, "explored runs are not traced; trace one of them by its replay command");
    if (!delay_arg.empty()) return bad(delay_arg, "explored runs are not slowed down; slow one of them down by its replay command");
  } else {
    if (!jobs_arg.empty()) return bad(jobs_arg, "the number of threads is for an exploration (-x<n>)");
    if (!priority_arg.empty() && set.priority_steps == 0)
      return bad(priority_arg, "a single run needs the number of steps too, as in " + priority_arg + ":500");
  }
  if (name.empty()) return usage();

  std::string objname, pmdname;
  derive_names(name, objname, pmdname);

  con.write("- Interpreter Version rx-" + version_text() + "\n");
  con.flush();  // opening the object may block (a FIFO, a slow file system)
  auto tables = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  std::string versionline, problem, bytes;
  read_result res = readobject(objname, *tables, code.get(), &versionline, &problem, &bytes);
  con.write(versionline);
  switch (res) {
    case cannot_open:
      con.write("Cannot open object file " + objname + "\n");
      con.flush();
      con.error("vlt2int: error: cannot open object file " + objname + ": " + problem + "\n");
      return exit_cannot_open;
    case wrong_version:
      con.write("Compiled with an incompatible version of vlt2comp.\nPlease recompile the source code.\n");
      con.flush();
      return exit_version;
    case damaged:
      con.write("Damaged object file " + objname + ": " + problem + "\n");
      con.flush();
      return exit_damaged;
    case loaded: break;
  }
  if (!check_program(*tables, code.get(), &problem)) {
    con.write("Damaged object file " + objname + ": " + problem + "\n");
    con.flush();
    return exit_damaged;
  }

  if (!quiet) warn_if_stale(con, tables->srcname, objname);
  const source_files files{objname, object_hash(bytes), tables->srcname};
  bytes = std::string();

  if (explore_runs > 0) {
    explore_context c{*tables, code.get(), "", name, files, con.input_name(), explore_runs, seed, !quiet};
    return explore_program(con, c, set, jobs);
  }

  auto m = std::make_unique<machine>();
  m->prog = tables.get();
  m->code = code.get();
  m->con = &con;
  m->set = set;
  m->rng = seed;
  priorities prio;
  m->prio = &prio;
  std::unique_ptr<diagnostics> diag;
  if (!quiet) {
    diag = std::make_unique<diagnostics>(*tables, code.get(), files);
    m->obs = diag.get();
  }
  replay_facts replay;
  replay.objarg = name;
  replay.set = set;
  bool normal = false;
  for (int runs = 1;; runs++) {
    replay.seed = m->rng;
    con.forget_input();
    normal = interpret(*m);
    if (con.output_error() != 0) break;  // the run was stopped: nothing more can be shown
    if (normal) con.write("Normal program run.\n\n");
    else postmortem(*m, pmdname);
    if (!normal && !quiet) {
      con.flush();  // the post-mortem is shown before any file beside the object is read
      if (diag) con.error(diag->report(*m));
      replay.read_input = con.input_asked();
      if (replay.read_input) replay.input_name = con.input_name();
      con.error(replay_line(replay, m->clock_used));
    }
    if (single) break;
    con.write("\n(r)erun or e(x)it - ");
    int key = con.readkey();
    std::string echo = key >= 32 && key < 127 ? std::string(1, char(key)) : std::string();
    con.write(echo + "\n");
    if (key != 'r' && key != 'R') break;
  }
  return normal ? exit_ok : exit_abnormal;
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
