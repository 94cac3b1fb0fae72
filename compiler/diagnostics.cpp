// Diagnostics on standard error: each error the listing marks, with its source line, a caret and a note.
//
// The listing counts columns in the line with its tabs expanded; a
// diagnostic gives the column in the line as written, counting a tab as
// one, and echoes the line as written. Its caret line repeats each tab of
// the line before the caret, so the caret stands under the character
// whatever width a terminal gives a tab.
#include "compiler/diagnostics.h"

#include <string>

#include "common/visible.h"
#include "compiler/errors.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

const char* const select_or_note =
    "the 'or' before this continues the expression that ends the alternative before it, as a boolean"
    " operator; end that alternative with ';' or wrap its statements in 'begin ... end'";
const char* const bound_note = "array bounds must be constants or literals, not expressions";
const char* const entry_note =
    "entries can be called only in a process body or in a procedure or function, not in the main program's body";
const char* const activation_note =
    "after a cobegin the main program names a process only to start it; entries can be called only in a"
    " process body or in a procedure or function";

std::string file_of(const compiler_state& s) { return s.t.srcname.empty() ? "<source>" : s.t.srcname; }

// The column, in the line as written, of the character that column col
// of the expanded line comes from; columns past the end continue one by one.
int written_column(const std::string& raw, int col) {
  int c = 1;  // the expanded column of raw[i]
  for (size_t i = 0; i < raw.size(); i++) {
    int width = 1;
    if (raw[i] == '\t') {
      width = 2;
      while ((c - 1 + width) % 8 != 0) width++;
    }
    if (col < c + width) return int(i) + 1;
    c += width;
  }
  return int(raw.size()) + 1 + (col - c);
}

// Whether name is, in the visible scopes, a variable that holds a process;
// unlike locate, this leaves the search sentinel alone.
bool names_process(const compiler_state& s, const alfa& name) {
  for (int l = s.lev; l >= 0; l--) {
    for (int i = s.t.btab[s.display[l]].lastid; i > 0; i = s.t.tab[i].link) {
      const tabrec& e = s.t.tab[i];
      if (!(e.name == name)) continue;
      return (e.object == variable || e.object == address) && contains(s, e.type, e.ref, typset{procs});
    }
  }
  return false;
}

// The note for error n at the current symbol, or nullptr. Each stands only
// where the error's place and symbol leave no doubt about the trap.
const char* note_for(const compiler_state& s, er n) {
  switch (s.hint) {
    case hint_alternative: {
      // An alternative's last expression read the "or" that was to begin
      // the next alternative, and the head of that alternative is the
      // unexpected symbol: "... x + 1 or timeout", "... x or ch ? y".
      const symset heads{timeoutsy, termsy, whensy, acceptsy, forsy};
      if (n != ersym) break;
      if (heads.has(s.cursym) && s.prevsym == orsy) return select_or_note;
      if ((s.cursym == query || s.cursym == shriek) && s.prevsym == ident && s.prevsym2 == orsy)
        return select_or_note;
      break;
    }
    case hint_bound: {
      // A bound went on past its constant: "n-1", "2*n", "(n)".
      const symset operators{plus, minus, times, rdiv, idiv, imod, andsy, orsy, lparent};
      if (n == ersym && operators.has(s.cursym)) return bound_note;
      break;
    }
    case hint_entrycall:
      if (n == erlev) return entry_note;
      break;
    case no_hint: break;
  }
  // After a cobegin a statement that names a process starts it, so in the
  // main program "p.e(x)" stops at the "." with "';' expected".
  if (n == ersemi && s.cursym == period && s.prevsym == ident && s.lev == 1 && s.cobeginseen &&
      names_process(s, s.curid))
    return activation_note;
  return nullptr;
}

// Counts one more error; false when it is past the ones written out.
bool counted(compiler_state& s) {
  s.nreported++;
  if (s.nreported <= reported_max) return true;
  if (s.nreported == reported_max + 1)
    s.say_error(file_of(s) + ": more than " + std::to_string(reported_max) +
                " errors; the others are marked only in the listing\n");
  return false;
}

std::string position(const compiler_state& s, int col) {
  return file_of(s) + ":" + std::to_string(s.lineno) + ":" + std::to_string(col) + ": ";
}

}  // namespace

void report_error(compiler_state& s, er n, int col) {
  if (s.quiet || !counted(s)) return;
  const int wcol = written_column(s.rawline, col < 1 ? 1 : col);
  const std::string at = position(s, wcol);
  std::string text = at + "error " + std::to_string(int(n)) + ": " + error_message(n) + "\n" + s.rawline + "\n" +
                     caret_line(s.rawline, wcol);
  if (const char* note = note_for(s, n)) text += at + "note: " + note + "\n";
  s.say_error(text);
}

void report_fatal(compiler_state& s, std::string_view message, int col) {
  s.nreported++;  // written out even past the limit: it says why the compilation stopped
  if (s.quiet) return;
  if (col < 0 || s.lineno == 0) {
    s.say_error(file_of(s) + ": fatal error: " + std::string(message) + "\n");
    return;
  }
  const int wcol = written_column(s.rawline, col < 1 ? 1 : col);
  s.say_error(position(s, wcol) + "fatal error: " + std::string(message) + "\n" + s.rawline + "\n" +
              caret_line(s.rawline, wcol));
}

void report_count(compiler_state& s) {
  if (s.quiet || s.nreported == 0) return;
  s.say_error(std::to_string(s.nreported) + (s.nreported == 1 ? " error\n" : " errors\n"));
}

}  // namespace vlt
