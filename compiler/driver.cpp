// vlt2comp's driver: file names, console messages, object file and listing.
#include "compiler/driver.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/atomicfile.h"
#include "common/objfile.h"
#include "common/visible.h"
#include "common/vmap.h"
#include "compiler/blocks.h"
#include "compiler/diagnostics.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/listing.h"
#include "compiler/options.h"

namespace vlt {

namespace {

// The banner of the console and the listing.
std::string banner() { return "- Veltra for IBM PC compatibles - \n- Compiler Version rx-" + version_text() + "\n\n\n"; }

// For a constant adr is its value, such as 32767 for maxint; for a function it is the number
// standardfunction switches on, such as 6 for ord.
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

// Needs ntab at -1 on entry, so that the first row lands in entry 0. Each entry links to the one
// before it, which makes one chain with entry 0 at its end.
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
  // The last row entered is taken as the main program's entry, so "_main" has to stay the last row
  // of the table.
  s.t.mainidx = s.t.ntab;
  btabrec& b = s.t.btab[1];
  // A search of the outermost block starts here and follows the links downwards.
  b.lastid = index(s.t.ntab);
  b.lastparam = 1;
  b.paramsize = 0;
  b.varsize = 0;
}

// The file names of a compilation. The base name is the source argument up
// to the first "." of its last path component (the directory is kept), or
// the whole argument with ".vlt" appended to make the source name when
// that component has no ".". The map file is named from the object file.
struct file_names {
  std::string source, listing, object, map;
};

file_names derive_names(const std::vector<std::string>& args) {
  file_names n;
  const std::string& arg = args[0];
  size_t slash = arg.rfind('/');
  size_t dot = arg.find('.', slash == std::string::npos ? 0 : slash + 1);
  std::string base = dot == std::string::npos ? arg : arg.substr(0, dot);
  n.source = dot == std::string::npos ? arg + ".vlt" : arg;
  n.listing = args.size() > 1 ? args[1] : base + ".lst";
  n.object = args.size() > 2 ? args[2] : base + ".obj";
  n.map = map_name(n.object);
  return n;
}

// Why the outputs would destroy the source or each other, or "" when they
// would not.
std::string clobbering(const file_names& n) {
  const file_identity src = identify(n.source), lst = identify(n.listing), obj = identify(n.object),
                      map = identify(n.map);
  const std::string source = visible_word(n.source), listing = visible_word(n.listing),
                    object = visible_word(n.object), mapfile = visible_word(n.map);
  if (same_file(lst, src)) return "the listing file " + listing + " is the source file " + source;
  if (same_file(obj, src)) return "the object file " + object + " is the source file " + source;
  if (same_file(map, src)) return "the map file " + mapfile + " is the source file " + source;
  const char* const same = " are the same file";
  if (same_file(lst, obj)) return "the listing file " + listing + " and the object file " + object + same;
  if (same_file(lst, map)) return "the listing file " + listing + " and the map file " + mapfile + same;
  if (same_file(obj, map)) return "the object file " + object + " and the map file " + mapfile + same;
  return "";
}

// The map file of a compilation whose object file has the given bytes:
// the place of each instruction and the text of each line a place names.
vmap map_of(const compiler_state& s, std::string_view objbytes) {
  vmap m;
  m.objhash = object_hash(objbytes);
  m.code.assign(s.place, s.place + s.t.ncode);
  for (srcplace& p : m.code) {
    // Every instruction takes the place of a symbol read before it.
    auto line = s.symlines.find(p.line);
    const bool known = line != s.symlines.end() && p.col >= 1 && size_t(p.col) <= line->second.size();
    assert(known);
    if (known) m.lines.emplace(p.line, line->second);
    else p = srcplace{};
  }
  return m;
}

// Whether name, after its symbolic links, is a regular file: the object
// file written to a device or a pipe gets no map file beside it.
bool regular_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Deleter for the source's unique_ptr, which calls it only for a non-null pointer, so fclose never
// gets null.
struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The compilation of run_compiler from the opened source on.
int compile_file(const file_names& n, std::FILE* source, bool quiet, const text_sink& sink,
                 const text_sink& errsink) {
  auto s = std::make_unique<compiler_state>();
  s->sink = sink;
  s->errsink = errsink;
  s->quiet = quiet;
  atomic_file listing;
  if (!listing.open(n.listing)) {
    sink("Cannot create listing file " + n.listing + " (code: " + std::to_string(listing.error()) + ")\n");
    errsink("vlt2comp: error: cannot create listing file " + visible_word(n.listing) + ": " + listing.problem() + "\n");
    return 1;
  }
  s->source = source_reader(source);
  s->t.srcname = n.source;
  bool ok = compile(*s);

  int status = ok ? 0 : 1;
  bool tables = true;
  if (ok) {
    std::string warnings, problem, bytes;
    write_result w = writeobject(n.object, s->t, s->code, &warnings, &problem, &bytes);
    sink(warnings);
    if (w == cannot_create) {
      sink("Cannot write object file " + n.object + ".\n");
      errsink("vlt2comp: error: cannot write object file " + visible_word(n.object) + ": " + problem + "\n");
      status = 1;
      tables = false;
    } else if (w != written) {
      sink("Error writing object file " + n.object + ": " + problem + "\n");
      status = 1;
      tables = false;
    } else if (regular_file(n.object) && !write_file_atomically(n.map, encode_map(map_of(*s, bytes)), &problem)) {
      errsink("vlt2comp: error: cannot write the map file " + visible_word(n.map) + ": " + problem + "\n");
      status = 1;
    }
  }
  if (tables) write_tables(*s);
  if (!listing.write(s->listing) || !listing.commit()) {
    sink("Error writing listing file " + n.listing + ": " + listing.problem() + "\n");
    status = 1;
  }
  if (!ok) {
    sink("*********************************\n");
    sink("Compilation errors - see listfile\n");
    sink("*********************************\n");
  }
  return status;
}

// Everything compile() does, on the thread that has the stack for it.
bool compile_here(compiler_state& s) {
  lst(s, banner());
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
    linelength(s);
    emit0(s, stop);
    if (s.errs.empty()) {
      s.success = true;
      s.say("Compilation complete\n");
    } else {
      errorsummary(s);
    }
    report_count(s);
    s.say("\n");
  } catch (const fatal_stop&) {
    s.success = false;
    report_count(s);
  }
  return s.success;
}

// Carries the state into the parsing thread and the outcome back. It lives on the stack of
// compile, which joins the thread before it returns.
struct parse_job {
  compiler_state& s;
  bool result = false;
  std::exception_ptr failure;  // anything but a fatal stop, such as an exhausted memory
};

void* parse_thread(void* p) {
  auto* job = static_cast<parse_job*>(p);
  try {
    job->result = compile_here(job->s);
  } catch (...) {
    // An exception that left a thread's start routine would terminate the program, so it is stored
    // and compile rethrows it in the calling thread.
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool compile(compiler_state& s) {
  if constexpr (!parse_on_own_thread) return compile_here(s);
  // The parse recurses once per nesting level of the source, up to
  // max_nesting levels: it runs on a thread whose stack holds that many.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int e = pthread_attr_setstacksize(&attr, parse_stack_size);
  parse_job job{s, false, {}};
  pthread_t thread;
  if (e == 0) e = pthread_create(&thread, &attr, parse_thread, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) throw std::system_error(e, std::generic_category(), "cannot start the compiler's parsing thread");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return job.result;
}

std::vector<standard_name> standard_names() {
  std::vector<standard_name> names;
  for (const predeclared& p : standard_identifiers)
    if (p.name[0] != '\0' && p.name[0] != '_') names.push_back({p.name, p.object});
  names.push_back({any_name, variable});
  return names;
}

// The result of compile is not returned; callers find it in the success field of the state.
std::unique_ptr<compiler_state> compile_text(const std::string& source) {
  auto s = std::make_unique<compiler_state>();
  s->source = source_reader(source);
  compile(*s);
  return s;
}

int run_compiler(const std::vector<std::string>& arguments, const text_sink& sink, const text_sink& rawerrsink,
                 const std::string& program) {
  // Everything on standard error shows its control characters visibly:
  // source lines and file names reach the terminal as text.
  const text_sink errsink = [&](std::string_view text) { rawerrsink(visible_text(text)); };
  // Options stand before the source name; from it on every argument is a file name.
  bool quiet = false;
  size_t first = 0;
  for (; first < arguments.size(); first++) {
    const option_spec* o = comp_option_of(arguments[first]);
    if (!o) {
      // A long option the table does not have is an error; anything else is the source name.
      const std::string unknown = unknown_option_line(vlt2comp_options(), arguments[first]);
      if (unknown.empty()) break;
      errsink(unknown);
      return 1;
    }
    switch (o->id) {
      case comp_quiet: quiet = true; break;
      case comp_help: sink(comp_help_text(program.c_str())); return 0;
      case comp_version: sink(comp_version_text()); return 0;
    }
  }
  const std::vector<std::string> args(arguments.begin() + long(first), arguments.end());
  if (args.empty()) {
    sink("Usage:  vltcomp <filename> [<listname>]\n");
    return 0;
  }
  if (args.size() > 3) {
    errsink("vlt2comp: error: " + visible_word(args[3]) +
            ": too many arguments; the source name may be followed by a listing name and an object name only\n");
    return 1;
  }
  sink("\n\n");
  sink(banner());
  const file_names n = derive_names(args);
  sink("\n");

  std::unique_ptr<std::FILE, file_closer> source(std::fopen(n.source.c_str(), "rb"));
  int err = errno;
  struct stat st;
  if (source && fstat(fileno(source.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    source.reset();
    err = EISDIR;
  }
  if (!source) {
    sink("Cannot open source file " + n.source + " (code: " + std::to_string(err) + ")\n");
    errsink("vlt2comp: error: cannot open source file " + visible_word(n.source) + ": " + std::strerror(err) + "\n");
    return 1;
  }
  const std::string clobbered = clobbering(n);
  if (!clobbered.empty()) {
    errsink("vlt2comp: error: " + clobbered + "; nothing was written\n");
    return 1;
  }
  // The second and third arguments name the outputs whatever they are: an
  // option misplaced after the source name becomes a file name.
  for (const auto& [what, name] : {std::pair{"listing", &n.listing}, std::pair{"object file", &n.object}})
    if (name->starts_with('-'))
      errsink(std::string("vlt2comp: warning: the ") + what + " is written to a file named " + visible_word(*name) +
              "; options stand before the source name\n");
  try {
    return compile_file(n, source.get(), quiet, sink, errsink);
  } catch (const std::bad_alloc&) {
    errsink("vlt2comp: error: out of memory\n");
  } catch (const std::system_error& e) {
    errsink(std::string("vlt2comp: error: ") + e.what() + "\n");
  }
  return 1;
}

}  // namespace vlt
