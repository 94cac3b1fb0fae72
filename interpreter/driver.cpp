// The vlt2int driver: command line, banner, loading the object file, runs, reports and the prompt.
#include "interpreter/driver.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "common/objfile.h"
#include "interpreter/diagnostics.h"
#include "interpreter/machine.h"
#include "interpreter/options.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

const char* const usage_text =
    "Usage:\n"
    "    vlt2int [-u] [-d<n>] <objname>\n"
    "\n"
    "    -u      : enable unfair mode\n"
    "    -d<n>   : slowdown execution, wait <n> us each instruction\n";

// A signed decimal integer of 32 bits, the whole text. Returns nullptr, or
// what is wrong with the text.
const char* parse_int32(const std::string& s, int32_t& out) {
  const char* const notnumber = "the delay is not a decimal integer";
  const char* const outside = "the delay is outside -2147483648..2147483647";
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return notnumber;
  long long v = 0;
  bool big = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return notnumber;
    if (!big) v = v * 10 + (s[i] - '0');
    big = big || v > 1LL + INT32_MAX;
  }
  if (neg) v = -v;
  if (big || v < INT32_MIN || v > INT32_MAX) return outside;
  out = int32_t(v);
  return nullptr;
}

// The source file that the object names, if it can be found: its file name
// beside the object first, then the name as stored (relative to where the
// compiler ran), here. Empty when neither exists.
std::string find_source(const std::string& srcname, const std::string& objname, struct stat& st) {
  if (srcname.empty()) return "";
  size_t objslash = objname.rfind('/'), srcslash = srcname.rfind('/');
  std::string beside = (objslash == std::string::npos ? "" : objname.substr(0, objslash + 1)) +
                       (srcslash == std::string::npos ? srcname : srcname.substr(srcslash + 1));
  for (const std::string& name : {beside, srcname})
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
  std::string name;
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') {
      name = a;
      continue;
    }
    if (a.size() == 1) return usage();
    const option_spec* o = find_option(vlt2int_options(), a);
    if (!o) continue;  // an option the table does not have is ignored
    switch (o->id) {
      case opt_once: single = true; break;
      case opt_trace: set.trace = true; break;
      case opt_unfair: set.fair = false; break;
      case opt_quiet: quiet = true; break;
      case opt_delay:
        if (const char* wrong = parse_int32(a.substr(2), set.delay)) {
          usage();
          con.error("vlt2int: error: " + a + ": " + wrong + "\n");
          return exit_usage;
        }
        break;
      case opt_help:
        con.write(help_text(vlt2int_options()));
        return exit_ok;
      case opt_version:
        con.write("vlt2int (Veltra) 0.9.33\n");
        return exit_ok;
    }
  }
  if (name.empty()) return usage();

  std::string objname, pmdname;
  derive_names(name, objname, pmdname);

  con.write("- Interpreter Version rx-0.9.33\n");
  con.flush();  // opening the object may block (a FIFO, a slow file system)
  auto tables = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  std::string versionline, problem;
  read_result res = readobject(objname, *tables, code.get(), &versionline, &problem);
  con.write(versionline);
  switch (res) {
    case cannot_open:
      con.write("Cannot open object file " + objname + "\n");
      con.flush();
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

  auto m = std::make_unique<machine>();
  m->prog = tables.get();
  m->code = code.get();
  m->con = &con;
  m->set = set;
  std::unique_ptr<diagnostics> diag;
  if (!quiet) {
    struct stat st;
    std::string src = find_source(tables->srcname, objname, st);
    diag = std::make_unique<diagnostics>(*tables, code.get(), objname, src.empty() ? tables->srcname : src);
    m->obs = diag.get();
  }
  bool normal = false;
  for (;;) {
    normal = interpret(*m);
    if (con.output_error() != 0) break;  // the run was stopped: nothing more can be shown
    if (normal) con.write("Normal program run.\n\n");
    else postmortem(*m, pmdname);
    if (!normal && diag) con.error(diag->report(*m));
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
// the output-error status.
int run_interpreter(const std::vector<std::string>& args, console& con) {
  int status = run(args, con);
  con.flush();
  if (int err = con.output_error()) {
    con.error(std::string("vlt2int: error: cannot write the output: ") + std::strerror(err) + "\n");
    return exit_output;
  }
  return status;
}

}  // namespace vlt
