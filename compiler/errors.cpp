// Error reporting: markers under the listed line, skipping, fatal stops, the summary.
#include "compiler/errors.h"

#include <cstdio>
#include <cstring>

#include "compiler/diagnostics.h"
#include "compiler/lexer.h"

namespace vlt {

namespace {

// Indexed by error code, so the order is fixed: an entry inserted or moved changes the number and
// text of those after it, in the listing and on standard error alike.
const char* const messages[nerrors] = {
    "undeclared identifier",
    "identifier duplicated",
    "identifier expected",
    "type error",
    "'(' expected",
    "')' expected",
    "'[' expected",
    "']' expected",
    "':' expected",
    "';' expected",
    "'.' expected",
    "'=' expected",
    "':=' expected",
    "'program' expected",
    "'of' expected",
    "'then' expected",
    "'until' or 'forever' expected",
    "'do' expected",
    "'to' expected",
    "'begin' expected",
    "'end' expected",
    "'select' expected",
    "'export' expected",
    "'replicate' expected",
    "error in parameter list",
    "must be var parameter",
    "parameter list does not match previous declaration",
    "illegal character",
    "unexpected symbol",
    "string expected",
    "level error",
    "number error",
    "assignment not permitted",
    "exported monitor/resource procedure(s) not declared",
    "must not be var parameter",
    "malformed entry call",
    "not allowed in a process",
    "this type must not be mapped",
    "'timeout' 'terminate' and 'else' mutually exclusive",
    "multiple cobegins",
    "'forward' declaration(s) not resolved",
    "'provides' declaration(s) not resolved",
    "variable expected",
    "missing entry or entries declared in 'provides'",
    "case label duplicated",
    "processes not allowed in record fields",
    "invalid set literal",
    "variable is an array, not a process",
    "error in array subscript declaration",
    "constant expected",
    "no corresponding \"provides\" declaration",
    "does not match \"provides\" declaration",
    "illegally nested accept",
    "accept not allowed in subprogram",
    "not allowed in a guarded procedure",
    "only allowed in a guarded procedure body",
    "destination must be guarded procedure",
    "only allowed in a resource",
    "call not allowed within a resource",
    "',' expected",
    "line longer than 255 characters",
};

// Indexed by fatal_table; the text completes "compiler table for ... is too small".
const char* const table_names[15] = {
    "",        "identifier", "blocks",     "strings",   "arrays",
    "levels",  "code",       "channels",   "select",    "monprocs",
    "reals",   "interrupts", "enum type",  "case",      "monitors",
};

}  // namespace

// The listing grows in memory and compile_file writes it out after the parse, so text added before
// a fatal stop is kept. Nothing here moves errpos: whoever writes to a marker line must do that.
void lst(compiler_state& s, const std::string& text) { s.listing += text; }
void lst(compiler_state& s, const char* text) { s.listing += text; }
void lstln(compiler_state& s) { s.listing += '\n'; }

const char* error_message(er n) { return messages[n]; }

// Marks the error under the current line and reports it, unless an earlier marker already covers
// this column. errpos is the width of the marker line after its stars, 0 while the line has no
// marker. With cc = 10 on a fresh line, code 5 gives 9 blanks and "^ 5 ", which ends at 13;
// further errors on that line are then dropped until cc reaches 14.
void error(compiler_state& s, er n, std::string_view note) {
  if (s.errpos == 0) lst(s, "***********");
  if (s.cc > s.errpos) {
    // erchar gets one blank more but no trailing space, so both forms end at cc + 3.
    int blanks = n == erchar ? s.cc - s.errpos : s.cc - s.errpos - 1;
    lst(s, std::string(size_t(blanks), ' '));
    char mark[8];
    std::snprintf(mark, sizeof mark, n == erchar ? "^%2d" : "^%2d ", int(n));
    lst(s, mark);
    s.errpos = s.cc + 3;
    // compile_here judges success by this set being empty, so a dropped error relies on the
    // earlier one that covers it.
    s.errs.add(n);
    report_error(s, n, n == erchar ? s.cc : s.cc - 1, note);
  }
}

// Underlines the skipped text with dashes from the last marker up to cc.
void endskip(compiler_state& s) {
  while (s.errpos < s.cc) {
    lst(s, "-");
    s.errpos++;
  }
  s.skipflag = false;
}

void endmarkerline(compiler_state& s) {
  if (s.errpos != 0) {
    // A skip that runs past the line end gets its dashes here; the cleared flag keeps skip() from
    // drawing them again on a later line.
    if (s.skipflag) endskip(s);
    lstln(s);
    s.errpos = 0;
  }
}

// Reads nothing when the current symbol is already in stop.
void skip(compiler_state& s, const symset& stop, er n) {
  error(s, n);
  s.skipflag = true;
  while (!stop.has(s.cursym)) insymbol(s);
  if (s.skipflag) endskip(s);
}

// On return the symbol may come from s2 rather than s1, so callers can't assume that one of s1
// follows.
void test(compiler_state& s, const symset& s1, const symset& s2, er n) {
  if (!s1.has(s.cursym)) skip(s, s1 + s2, n);
}

void testsemicolon(compiler_state& s, const symset& fsys) {
  // A missing semicolon is reported but parsing goes on as if it were there. Should test() then
  // fail at the same symbol, its second ersemi is dropped, as cc is still below errpos, but the
  // skipping takes place.
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
  test(s, symset{ident} + blockbegsys, fsys, ersemi);
}

namespace {

// Ends the parse with a fatal error: its message in the listing after
// breaks line ends (the first ends a partial line), and on standard error
// at column col of the current line (-1: without a position).
[[noreturn]] void stop_parse(compiler_state& s, int breaks, const std::string& message, int col) {
  for (int k = 0; k < breaks; k++) lstln(s);
  lst(s, "FATAL ERROR - " + message);
  lstln(s);
  s.success = false;
  report_fatal(s, message, col);
  // Caught in compile_here, which still reports the error count but bypasses errorsummary.
  throw fatal_stop{};
}

}  // namespace

void fatal(compiler_state& s, fatal_table k) {
  stop_parse(s, 2, std::string("compiler table for ") + table_names[k] + " is too small", s.cc - 1);
}

// The caret stands just past the last character read: where more was needed.
void incomplete(compiler_state& s) { stop_parse(s, 1, "program incomplete", s.cc); }

void toolarge(compiler_state& s) {
  stop_parse(s, 1,
             "source too large: more than " + std::to_string(source_bytes_max >> 20) + " MB or " +
                 std::to_string(source_lines_max) + " lines",
             -1);
}

void unreadable(compiler_state& s, int err) {
  stop_parse(s, 1, std::string("source cannot be read: ") + std::strerror(err), -1);
}

void toodeep(compiler_state& s) { stop_parse(s, 2, "program too deeply nested", s.cc - 1); }

nesting_guard::nesting_guard(compiler_state& st) : s(st) {
  // Level max_nesting itself is still accepted. The limit keeps the recursion within the stack
  // that compile() gives the parsing thread.
  if (++s.nesting > max_nesting) toodeep(s);
}

void errorsummary(compiler_state& s) {
  lstln(s);
  lst(s, "Error codes found");
  lstln(s);
  lstln(s);
  // Lists each code once, in ascending order, however often it occurred.
  for (int n = 0; n < nerrors; n++) {
    if (!s.errs.has(er(n))) continue;
    lst(s, "  Error " + std::to_string(n) + ": " + messages[n]);
    lstln(s);
  }
}

}  // namespace vlt
