// vlt2comp's driver: file names, console messages, object file and listing.
#include "compiler/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/objfile.h"
#include "compiler/blocks.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/listing.h"

namespace vlt {

namespace {

const char* const banner =
    "- Veltra for IBM PC compatibles - \n"
    "- Compiler Version rx-0.9.33\n"
    "\n"
    "\n";

struct predeclared {
  const char* name;
  objct object;
  types type;
  int adr;
};

// The identifiers every program starts with, in tab entries 0 to 52.
const predeclared standard_identifiers[] = {
    {"", variable, notyp, 0},
    {"maxint", konstant, ints, 32767},
    {"false", konstant, bools, 0},
    {"true", konstant, bools, 1},
    {"char", type1, chars, 1},
    {"boolean", type1, bools, 1},
    {"integer", type1, ints, 1},
    {"real", type1, reals, 1},
    {"semaphore", type1, semafors, 1},
    {"condition", type1, condvars, 1},
    {"synchronous", type1, synchros, 0},
    {"bitset", type1, bitsets, 1},
    {"abs", funktion, notyp, 0},
    {"sqr", funktion, notyp, 2},
    {"odd", funktion, bools, 4},
    {"chr", funktion, chars, 5},
    {"ord", funktion, ints, 6},
    {"succ", funktion, notyp, 7},
    {"pred", funktion, notyp, 8},
    {"round", funktion, ints, 9},
    {"trunc", funktion, ints, 10},
    {"sin", funktion, reals, 11},
    {"cos", funktion, reals, 12},
    {"exp", funktion, reals, 13},
    {"ln", funktion, reals, 14},
    {"sqrt", funktion, reals, 15},
    {"arctan", funktion, reals, 16},
    {"eof", funktion, bools, 17},
    {"eoln", funktion, bools, 18},
    {"random", funktion, ints, 19},
    {"empty", funktion, bools, 20},
    {"bits", funktion, bitsets, 21},
    {"int", funktion, ints, 24},
    {"clock", funktion, ints, 25},
    {"readkey", funktion, chars, 26},
    {"keypressed", funktion, bools, 27},
    {"read", prozedure, notyp, 1},
    {"readln", prozedure, notyp, 2},
    {"write", prozedure, notyp, 3},
    {"writeln", prozedure, notyp, 4},
    {"wait", prozedure, notyp, 5},
    {"signal", prozedure, notyp, 6},
    {"delay", prozedure, notyp, 7},
    {"resume", prozedure, notyp, 8},
    {"initial", prozedure, notyp, 9},
    {"priority", prozedure, notyp, 10},
    {"sleep", prozedure, notyp, 11},
    {"gotoxy", prozedure, notyp, 12},
    {"clrscr", prozedure, notyp, 13},
    {"textcolor", prozedure, notyp, 14},
    {"textbackground", prozedure, notyp, 15},
    {"max_statements", prozedure, notyp, 16},
    {"_main", prozedure, notyp, 0},
};

void enter_standard_identifiers(compiler_state& s) {
  for (const predeclared& p : standard_identifiers) {
    int i = ++s.t.ntab;
    tabrec& e = s.t.tab[i];
    e.name = make_alfa(p.name);
    e.link = index(i - 1);
    e.object = p.object;
    e.type = p.type;
    e.ref = 0;
    e.normal = true;
    e.lvl = 0;
    e.adr = int16_t(p.adr);
    e.aux = 0;
  }
  s.t.mainidx = s.t.ntab;
  btabrec& b = s.t.btab[1];
  b.lastid = index(s.t.ntab);
  b.lastparam = 1;
  b.paramsize = 0;
  b.varsize = 0;
}

bool read_file(const std::string& name, std::string& text, int& err) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    err = errno;
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool ok = !std::ferror(f);
  err = errno;
  std::fclose(f);
  return ok;
}

}  // namespace

bool compile(compiler_state& s) {
  lst(s, banner);
  lst(s, "Compiler listing\n\n");
  initlexer(s);
  s.t.ncode = 0;
  s.errs = er_set{};
  s.success = false;
  try {
    insymbol(s);
    s.t.ntab = -1;
    s.t.natab = 0;
    s.t.nbtab = 1;
    s.t.nstab = 0;
    s.t.nreal = 0;
    s.t.nintab = 0;
    s.display[0] = 1;
    s.lev = 0;

    if (s.cursym == programsy) {
      insymbol(s);
      if (s.cursym == ident) {
        s.t.progname = s.curid;
        insymbol(s);
      } else {
        error(s, erident);
      }
    } else {
      error(s, erprogram);
    }
    s.say("Compiling " + s.t.progname.str() + "\n");

    enter_standard_identifiers(s);
    block(s, blockbegsys + statbegsys, prozedure, 1, s.t.mainidx);
    if (s.cursym != period) error(s, erperiod);
    emit0(s, stop);
    if (s.errs.empty()) {
      s.success = true;
      s.say("Compilation complete\n");
    } else {
      errorsummary(s);
    }
    s.say("\n");
  } catch (const fatal_stop&) {
    s.success = false;
  }
  return s.success;
}

std::unique_ptr<compiler_state> compile_text(const std::string& source) {
  auto s = std::make_unique<compiler_state>();
  s->source = split_lines(source);
  compile(*s);
  return s;
}

int run_compiler(const std::vector<std::string>& args, const text_sink& sink, const text_sink& errsink) {
  if (args.empty()) {
    sink("Usage:  vltcomp <filename> [<listname>]\n");
    return 0;
  }
  sink("\n\n");
  sink(banner);

  std::string srcname = args[0];
  std::string base;
  size_t dot = srcname.find('.');
  if (dot != std::string::npos) {
    base = srcname.substr(0, dot);
  } else {
    base = srcname;
    srcname += ".vlt";
  }
  std::string lstname = args.size() > 1 ? args[1] : base + ".lst";
  std::string objname = args.size() > 2 ? args[2] : base + ".obj";
  sink("\n");

  auto s = std::make_unique<compiler_state>();
  s->sink = sink;
  s->errsink = errsink;
  std::string text;
  int err = 0;
  if (!read_file(srcname, text, err)) {
    sink("Cannot open source file " + srcname + " (code: " + std::to_string(err) + ")\n");
    return 1;
  }
  std::FILE* listing = std::fopen(lstname.c_str(), "w");
  if (!listing) {
    sink("Cannot create listing file " + lstname + " (code: " + std::to_string(errno) + ")\n");
    return 1;
  }
  s->source = split_lines(text);
  s->t.srcname = srcname;
  bool ok = compile(*s);

  int status = ok ? 0 : 1;
  bool tables = true;
  if (ok) {
    std::string warnings, problem;
    write_result w = writeobject(objname, s->t, s->code, &warnings, &problem);
    sink(warnings);
    if (w == cannot_create) {
      sink("Cannot write object file " + objname + ".\n");
      status = 1;
      tables = false;
    } else if (w != written) {
      sink("Error writing object file " + objname + ": " + problem + "\n");
      status = 1;
      tables = false;
    }
  }
  if (tables) write_tables(*s);
  bool written_ok = std::fwrite(s->listing.data(), 1, s->listing.size(), listing) == s->listing.size();
  if (std::fclose(listing) != 0) written_ok = false;
  if (!written_ok) {
    sink("Error writing listing file " + lstname + ": " + std::strerror(errno) + "\n");
    status = 1;
  }
  if (!ok) {
    sink("*********************************\n");
    sink("Compilation errors - see listfile\n");
    sink("*********************************\n");
  }
  return status;
}

}  // namespace vlt
