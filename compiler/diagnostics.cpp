// Diagnostics on standard error: each error the listing marks, with its source line, a caret and a note.
//
// The listing counts columns in the line with its tabs expanded; a
// diagnostic gives the column in the line as written, counting a tab as
// one, and echoes the line as written. Its caret line repeats each tab of
// the line before the caret, so the caret stands under the character
// whatever width a terminal gives a tab.
#include "compiler/diagnostics.h"

#include <cctype>
#include <string>
#include <vector>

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
const char* const relation_note =
    "'and' and 'or' bind more tightly than comparisons: put each comparison in parentheses, as in"
    " (a > 0) and (b > 0)";

// The source name as diagnostics print it, on one line whatever it holds.
std::string file_of(const compiler_state& s) { return s.t.srcname.empty() ? "<source>" : visible_word(s.t.srcname); }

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

// The entry that name denotes in the visible scopes, or nullptr; unlike
// locate, this leaves the search sentinel alone.
const tabrec* visible(const compiler_state& s, const alfa& name) {
  for (int l = s.lev; l >= 0; l--)
    for (int i = s.t.btab[s.display[l]].lastid; i > 0; i = s.t.tab[i].link)
      if (s.t.tab[i].name == name) return &s.t.tab[i];
  return nullptr;
}

// Whether name is, in the visible scopes, a variable that holds a process.
bool names_process(const compiler_state& s, const alfa& name) {
  const tabrec* e = visible(s, name);
  return e && (e->object == variable || e->object == address) && contains(s, e->type, e->ref, typset{procs});
}

// Whether the current symbol, an identifier, begins a statement beyond
// doubt: it names a procedure, or the rest of its line goes on, after any
// selectors, with ":=", "!" or "?", which no expression holds.
bool begins_statement(const compiler_state& s) {
  if (const tabrec* e = visible(s, s.curid))
    if (e->object == prozedure || e->object == monproc || e->object == grdproc || e->object == xgrdproc)
      return true;
  int i = s.cc;  // the character after the identifier
  auto blanks = [&] {
    while (i <= s.ll && s.srcline[i] == ' ') i++;
  };
  for (;;) {
    blanks();
    if (i > s.ll) return false;
    const char c = s.srcline[i];
    if (c == '[') {
      int depth = 0;
      for (; i <= s.ll; i++) {
        if (s.srcline[i] == '[') depth++;
        else if (s.srcline[i] == ']' && --depth == 0) break;
      }
      if (i > s.ll) return false;
      i++;
    } else if (c == '.') {
      i++;
      blanks();
      if (i > s.ll || !std::isalpha((unsigned char)s.srcline[i])) return false;
      while (i <= s.ll && (std::isalnum((unsigned char)s.srcline[i]) || s.srcline[i] == '_')) i++;
    } else {
      return c == '!' || c == '?' || (c == ':' && i < s.ll && s.srcline[i + 1] == '=');
    }
  }
}

// The symbols an expression can end with.
const symset operand_ends{intcon, realcon, charcon, sstring, ident, rparent, rbrack};

// Whether the expression being read is the last part of its statement:
// the value of an assignment (not a for's first bound), of a send, the
// variable of a receive, or the condition of "until". An "if", "while"
// or "for" expression goes on with "then", "do" or "to".
bool ends_statement(const compiler_state& s) {
  if (s.exprhead == becomes) return s.exprhead2 != forsy;
  return s.exprhead == shriek || s.exprhead == query || s.exprhead == untilsy;
}

// The note for an identifier that is undeclared here but is exported by
// a visible monitor or resource: "inc is a procedure of monitor m: ...".
std::string monitor_procedure_note(const compiler_state& s) {
  std::vector<const tabrec*> owners;
  for (int l = s.lev; l >= 0; l--)
    for (int i = s.t.btab[s.display[l]].lastid; i > 0; i = s.t.tab[i].link) {
      const tabrec& m = s.t.tab[i];
      if (m.object != variable || (m.type != monvars && m.type != protvars)) continue;
      for (int j = blockof(s, m.ref).lastid; j > 0; j = s.t.tab[j].link) {
        const tabrec& p = s.t.tab[j];
        if (p.name == s.curid && (p.object == monproc || p.object == xgrdproc)) owners.push_back(&m);
      }
    }
  if (owners.empty()) return "";
  const std::string name(s.curid.view());
  auto kind = [](const tabrec* m) { return m->type == monvars ? "monitor " : "resource "; };
  std::string text = name + " is a procedure of ";
  for (size_t k = 0; k < owners.size(); k++)
    text += (k == 0 ? "" : k + 1 == owners.size() ? " and of " : ", of ") + std::string(kind(owners[k])) +
            std::string(owners[k]->name.view());
  return text + ": call it as " + std::string(owners[0]->name.view()) + "." + name;
}

// The note for a '"' that opens a string in double quotes: the first '"'
// of its line, with another after it.
std::string double_quote_note(const compiler_state& s) {
  for (int i = 1; i < s.cc; i++)
    if (s.srcline[i] == '"') return "";
  int close = s.cc + 1;
  while (close <= s.ll && s.srcline[close] != '"') close++;
  if (close > s.ll) return "";
  std::string text;
  for (int i = s.cc + 1; i < close; i++) text += s.srcline[i] == '\'' ? "''" : std::string(1, s.srcline[i]);
  return "strings are written in single quotes, as in '" + text + "'";
}

// The note for error n at the current symbol, or "". Each stands only
// where the error's place and symbol leave no doubt about the trap.
std::string note_for(const compiler_state& s, er n) {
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
  // A line that begins a statement right after one that ended with a value
  // ("x := 1" then "y := 2"), outside any bracket: the ';' between them is
  // missing. After a statement that ends otherwise the error is "';'
  // expected" itself.
  if (n == ersym && s.cursym == ident && s.lineno > s.scanline && operand_ends.has(s.prevsym) &&
      s.brackets == 0 && ends_statement(s) && begins_statement(s))
    return "a ';' is missing after the statement that ends on line " + std::to_string(s.scanline) +
           ": statements are separated by ';', even on separate lines";
  // "while a > 0 and b > 0": the second comparison stands where the
  // operand of "and" ended (error 28), or, inside parentheses, where the
  // operands of "and" proved not to be boolean (error 3); so does the
  // comparison of "if done or n > 9", where "done or n" is not boolean.
  const symset relops{eql, neq, gtr, geq, lss, leq, insy};
  if ((n == ersym || n == ertyp) && relops.has(s.cursym) &&
      ((s.relation_at == s.brackets && s.joined) || s.logic_at == s.brackets))
    return relation_note;
  // A statement that names a monitor's procedure without the monitor; in
  // an expression such a call is not allowed at all.
  const symset statement_starts{semicolon, beginsy, thensy, elsesy, dosy, repeatsy, colon, arrow};
  if (n == erdec && s.cursym == ident && statement_starts.has(s.prevsym)) return monitor_procedure_note(s);
  if (n == erchar && s.curch == '"') return double_quote_note(s);
  // "if c then x := 1; else ...": the ';' ended the if statement, and an
  // "else" cannot begin the statement it seems to separate.
  if (n == ersemi && s.cursym == elsesy && s.prevsym == semicolon && s.lastpos == s.if_semicolon)
    return "the ';' before this 'else' ends the if statement, which then has no else part: remove the ';'";
  return "";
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

void report_error(compiler_state& s, er n, int col, std::string_view given) {
  if (s.quiet || !counted(s)) return;
  const int wcol = written_column(s.rawline, col < 1 ? 1 : col);
  const std::string at = position(s, wcol);
  std::string text = at + "error " + std::to_string(int(n)) + ": " + error_message(n) + "\n" + s.rawline + "\n" +
                     caret_line(s.rawline, wcol);
  const std::string note = given.empty() ? note_for(s, n) : std::string(given);
  if (!note.empty()) text += at + "note: " + note + "\n";
  s.say_error(text);
}

std::string sync_note(int n, types t) {
  const bool onsemaphore = n == 5 || n == 6;
  if (t == condvars && onsemaphore)
    return std::string("a condition takes ") + (n == 6 ? "resume" : "delay") +
           ", not " + (n == 6 ? "signal" : "wait") + ": resume and delay are for conditions, signal and wait for semaphores";
  if (t == semafors && !onsemaphore)
    return std::string("a semaphore takes ") + (n == 8 ? "signal" : "wait") + ", not " + (n == 8 ? "resume" : "delay") +
           ": signal and wait are for semaphores, resume and delay for conditions";
  return "";
}

std::string written_text(const compiler_state& s, const srcplace& from, const srcplace& to) {
  if (from.line != to.line || from.col < 1 || to.col < from.col) return "";
  auto line = s.symlines.find(from.line);
  if (line == s.symlines.end() || size_t(to.col) > line->second.size()) return "";
  return line->second.substr(size_t(from.col - 1), size_t(to.col - from.col + 1));
}

std::string arguments_note(const compiler_state& s, std::string_view name, int first, int last, bool process) {
  std::string params;
  for (int k = first; k <= last; k++) params += (k == first ? "" : ", ") + std::string(s.t.tab[k].name.view());
  const int n = last - first + 1;
  // The name was read before the symbol where the error stands, perhaps on an earlier line.
  const std::string where = s.scanline < s.lineno ? " on line " + std::to_string(s.scanline) : "";
  return std::string(name) + " is " + (process ? "started" : "called") + where +
         " without arguments, but has " + std::to_string(n) + (n == 1 ? " parameter" : " parameters") + ": write " +
         std::string(name) + "(" + params + "), with a value for each";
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
