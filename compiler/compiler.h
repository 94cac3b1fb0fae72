// The compiler's state: program tables, code, lexer, errors, scopes and flags.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/tables.h"
#include "common/vmap.h"
#include "compiler/source.h"

namespace vlt {

enum symbol : uint8_t {
  intcon, realcon, charcon, sstring, notsy, plus, minus, times, idiv, rdiv,
  imod, andsy, orsy, eql, neq, gtr, geq, lss, leq, lparent,
  rparent, lbrack, rbrack, comma, semicolon, period, shriek, query, colon, becomes,
  arrow, constsy, typesy, varsy, functionsy, proceduresy, processsy, arraysy, recordsy, channelsy,
  programsy, ident, beginsy, ifsy, casesy, repeatsy, whilesy, forsy, foreversy, endsy,
  elsesy, untilsy, ofsy, dosy, tosy, thensy, selectsy, whensy, prisy, termsy,
  nullsy, exportsy, monitorsy, atsy, offsetsy, insy, adrsy, timeoutsy, resourcesy, guardedsy,
  requeuesy, forwardsy, entrysy, acceptsy, providessy, replicatesy, percent, rbrace
};
constexpr int nsymbols = 78;
static_assert(rbrace == nsymbols - 1);
using symset = enumset<symbol, nsymbols>;

enum er : uint8_t {
  erdec, erdup, erident, ertyp, erlparent, errparent, erlbrack, errbrack, ercolon, ersemi,
  erperiod, ereql, erbecomes, erprogram, erof, erthen, eruntil, erdo, erto, erbegin,
  erend, erselect, erexport, erreplicate, erpar, ervarpar, erparmatch, erchar, ersym, erstring,
  erlev, ernum, erassign, ercapsprocdecs, erinx, erent, ernotinproc, ermap, ertimetermelse, ercob,
  erfordec, erprovdec, ervar, erentmiss, ercasedup, erprocinrec, ersetlit, ernotprocvar, ersub, erconst,
  erentext, erentmatch, ernestacpt, eracptinproc, ernotingrdproc, eronlyingrdproc, ermustbeguarded,
  eronlyinres, ergrdcall, ercomma, erlinelong
};
constexpr int nerrors = 61;
static_assert(erlinelong == nerrors - 1);
using er_set = enumset<er, nerrors>;

// The compiler tables named by fatal errors, numbered as in the listing message.
enum fatal_table : uint8_t {
  ftab_identifier = 1, ftab_blocks, ftab_strings, ftab_arrays, ftab_levels, ftab_code,
  ftab_channels, ftab_select, ftab_monprocs, ftab_reals, ftab_interrupts, ftab_enums,
  ftab_case, ftab_monitors
};

// The construct being compiled, as far as the notes under errors need it
// (set by hint_scope, compiler/diagnostics.h).
enum hint_context : uint8_t {
  no_hint,
  hint_alternative,  // the head and statements of a select alternative
  hint_bound,        // an array bound
  hint_entrycall     // an entry call
};

// A fatal error stops the parse: thrown by the error reporter, caught by compile().
struct fatal_stop {};

struct item {
  types type = notyp;
  index ref = 0;
};

struct conrec {
  types type = notyp;
  int16_t value = 0;
  index enumref = 0;
  double rvalue = 0;
};

struct chanrec {
  types type = notyp;
  index ref = 0;
  int size = 0;
};

struct exportrec {
  alfa name;
  bool declared = false;
};

constexpr symset constbegsys{intcon, realcon, charcon, plus, minus, ident};
constexpr symset typebegsys{lparent, arraysy, recordsy, channelsy, ident};
constexpr symset blockbegsys{constsy, typesy, varsy, functionsy, proceduresy, processsy,
                             beginsy, monitorsy, resourcesy, guardedsy};
constexpr symset facbegsys{intcon, realcon, charcon, notsy, lparent, lbrack, ident};
constexpr symset statbegsys{beginsy, ifsy, casesy, repeatsy, whilesy, forsy,
                            selectsy, prisy, nullsy, requeuesy, acceptsy};
constexpr typset unmappable{semafors, channels, condvars, entrys};

struct compiler_state {
  program_tables t;
  order code[cmax + 1];
  srcplace place[cmax + 1];         // the construct each instruction implements (the map file)

  // Output: the listing file's text, what the compiler shows on the console
  // (standard output), and its diagnostics for the user (standard error).
  // Each is handed to its sink as it is produced, or collected in console
  // and errors when there is no sink.
  std::string listing;
  std::string console;
  std::string errors;
  std::function<void(std::string_view)> sink;
  std::function<void(std::string_view)> errsink;
  bool success = false;

  void say(std::string_view text) {
    if (sink) sink(text);
    else console += text;
  }
  void say_error(std::string_view text) {
    if (errsink) errsink(text);
    else errors += text;
  }

  // ---- lexer ----
  source_reader source;             // where the lines come from
  char srcline[257] = {};           // the current line, 1-based, with a blank appended
  std::string rawline;              // the same line as written, tabs kept (for diagnostics)
  bool overlong = false;            // the current line had more than 255 characters, not yet reported
  int ll = 0;                       // its length
  int cc = 0;                       // column of curch
  char curch = ' ';
  int lineno = 0;
  int scanline = 0;                 // line on which the current symbol's scan began
  int emitline = 0;                 // line stamped on emitted instructions
  uint16_t colmap[linemax + 2] = {};  // colmap[cc]: the column, as written, of expanded column cc
  int colmapline = 0;               // the line colmap was made for (made when a symbol needs it)
  std::map<int, std::string> symlines;  // each line a symbol begins on, as written, for the map file
  srcplace sympos;                  // where cursym begins
  srcplace lastpos;                 // where the symbol before cursym begins: the place emitters stamp
  symbol cursym = intcon;
  symbol prevsym = intcon;          // the symbol before cursym
  symbol prevsym2 = intcon;         // and the one before that
  alfa curid;
  int curint = 0;
  int curlen = 0;
  double curreal = 0;
  // The shape of the expression being read, for the notes under errors
  // (follow_expression, lexer.cpp): it ends at a symbol that cannot stand
  // in an expression.
  int brackets = 0;                 // "(" and "[" read and not yet closed
  int relation_at = -1;             // the bracket depth of its last relational operator, -1 for none
  bool joined = false;              // an "and" or "or" at that depth after it
  int logic_at = -1;                // the bracket depth of its last "and" or "or", -1 for none
  symbol exprhead = semicolon;      // the symbol before it, which cannot stand in an expression
  symbol exprhead2 = semicolon;     // and the one before that (the "for" of "for i := 1")

  // ---- errors ----
  er_set errs;
  int errpos = 0;
  bool skipflag = false;

  // ---- diagnostics on standard error ----
  bool quiet = false;               // none are written
  int nreported = 0;                // errors reported there so far, a fatal one included
  hint_context hint = no_hint;
  srcplace if_semicolon;            // the ";" right after an if statement without "else", for the note at an "else" after it

  // ---- scopes ----
  int display[lmax + 1] = {};
  int lev = 0;        // current level (the scope depth used for declaring and look-up)
  int blocklev = 0;   // level of the frame the statements being compiled run in (block_scope)
  symset blockfsys;   // stop set of the block being compiled (block_scope)
  int nesting = 0;    // recursion depth of the parser, against pathological sources

  // ---- declarations ----
  chanrec chantab[chanmax + 1];
  int nchan = 0;
  int enumtab[enummax + 1] = {};  // highest ordinal of each enumeration type
  int nenum = 0;

  // ---- monitors and resources ----
  exportrec exports[expmax + 1];
  int nexports = 0;
  int moninit[monmax + 1] = {};   // code addresses of monitor initialisations
  int nmoninit = 0;
  int hiddenq = 0;                // guarded procedures so far (names of hidden queues)
  int curmonitor = 0;
  bool ingrdbody = false;
  int grdfirst = -1;              // code address of the current resource's first guard
  int grdlast = -1;               // index of its guard chain jump still to be patched

  // ---- statement flags ----
  bool inprocess = false;
  bool inloop = false;
  bool cobeginseen = false;
  bool maincobegin = false;
};

// Sets, for its lifetime, the level of the frame in which the statements
// and expressions being compiled will run, and the stop set of their block.
// Every routine that compiles the statements or expressions of a block (a
// block's body, a guard, a guarded procedure's body, an initialisation
// body) opens one, so that calls emit the display repair they need.
class block_scope {
 public:
  block_scope(compiler_state& st, int level, const symset& fsys)
      : s(st), savedlev(st.blocklev), savedfsys(st.blockfsys) {
    s.blocklev = level;
    s.blockfsys = fsys;
  }
  ~block_scope() {
    s.blocklev = savedlev;
    s.blockfsys = savedfsys;
  }
  block_scope(const block_scope&) = delete;
  block_scope& operator=(const block_scope&) = delete;

 private:
  compiler_state& s;
  int savedlev;
  symset savedfsys;
};

// Sets, for its lifetime, one of the flags that say what is being
// compiled (inloop: a loop's body; inprocess: a process; ingrdbody: a
// guarded procedure), and restores it after, on every path out.
class flag_scope {
 public:
  flag_scope(bool& f, bool value) : flag(f), saved(f) { flag = value; }
  ~flag_scope() { flag = saved; }
  flag_scope(const flag_scope&) = delete;
  flag_scope& operator=(const flag_scope&) = delete;

 private:
  bool& flag;
  bool saved;
};

// Compiles the source that s.source reads: fills the tables, the code
// and the listing up to the error summary, and says "Compiling" and the
// outcome on the console. Returns true when the compilation succeeded.
bool compile(compiler_state& s);

}  // namespace vlt
