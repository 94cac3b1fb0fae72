// The vlt2int driver: command line, banner, loading the object file, runs, reports and the prompt.
#include "interpreter/driver.h"

#include <climits>
#include <memory>

#include "common/objfile.h"
#include "interpreter/diagnostics.h"
#include "interpreter/machine.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

const char* const usage_text =
    "Usage:\n"
    "    vlt2int [-u] [-d<n>] <objname>\n"
    "\n"
    "    -u      : enable unfair mode\n"
    "    -d<n>   : slowdown execution, wait <n> us each instruction\n";

// A signed decimal integer of 32 bits, the whole text.
bool parse_int32(const std::string& s, int32_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 1LL + INT32_MAX) return false;
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

}  // namespace

void derive_names(const std::string& name, std::string& objname, std::string& pmdname) {
  size_t dot = name.find('.');
  objname = dot == std::string::npos ? name + ".obj" : name;
  pmdname = (dot == std::string::npos ? name : name.substr(0, dot)) + ".pmd";
}

int run_interpreter(const std::vector<std::string>& args, console& con) {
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
    switch (a[1]) {
      case '1': single = true; break;
      case 't': case 'T': set.trace = true; break;
      case 'u': case 'U': set.fair = false; break;
      case 'q': case 'Q': quiet = true; break;
      case 'd': case 'D':
        if (!parse_int32(a.substr(2), set.delay)) return usage();
        break;
      default: break;
    }
  }
  if (name.empty()) return usage();

  std::string objname, pmdname;
  derive_names(name, objname, pmdname);

  con.write("- Interpreter Version rx-0.9.33\n");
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

  auto m = std::make_unique<machine>();
  m->prog = tables.get();
  m->code = code.get();
  m->con = &con;
  m->set = set;
  std::unique_ptr<diagnostics> diag;
  if (!quiet) {
    diag = std::make_unique<diagnostics>(*tables, code.get(), objname);
    m->obs = diag.get();
  }
  bool normal = false;
  for (;;) {
    normal = interpret(*m);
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
  con.flush();
  return normal ? exit_ok : exit_abnormal;
}

}  // namespace vlt
