// The compiler's diagnostics on standard error: the position, the line as written, the caret, the notes, the count.
#include <gtest/gtest.h>

#include <sstream>

#include "compiler/diagnostics.h"
#include "compiler/driver.h"

using namespace vlt;

namespace {

// Compiles short programs in memory and compares the text the compiler sends to standard error,
// character for character, with the text expected. A source string goes through compile_as_prog,
// which returns the diagnostics and the listing as a pair. The tests then either compare the whole
// error text or cut it down with first_diagnostic, and markers does the like for the listing. The
// larger tests are driven by tables of programs, where traps that earn an explanatory note stand
// beside look-alikes that must get none. The expected line and column numbers are counted by hand
// from the fixtures, so a line added to a shared fixture moves the positions that depend on it.
struct compiled {
  std::string errors;   // standard error
  std::string listing;
};

// Compiles text as the source file prog.vlt.
compiled compile_as_prog(const std::string& text, bool quiet = false) {
  // The state is freed when this function returns. The result holds strings of its own, so a test
  // can keep two results side by side and compare them.
  auto s = std::make_unique<compiler_state>();
  s->source = source_reader(text);
  // The name must be in place before compile runs, because it becomes the prefix of each position.
  // The expected texts and first_diagnostic's search for notes both rely on "prog.vlt:".
  s->t.srcname = "prog.vlt";
  // Also set before compile: with quiet on, the errors string stays empty while the listing is
  // produced as usual.
  s->quiet = quiet;
  compile(*s);
  return {s->errors, s->listing};
}

// The marker lines of a listing, in order.
std::string markers(const std::string& listing) {
  std::string out;
  // A marker line is recognised by eleven asterisks right after a line break, so at is the index
  // of that line break and the text proper starts at at + 1.
  for (size_t at = 0; (at = listing.find("\n***********", at)) != std::string::npos;) {
    size_t end = listing.find('\n', at + 1);
    // The length end - at, counted from at + 1, takes in the closing line break, so the markers
    // come out as whole lines. If the last line had no line break, end would be npos: substr would
    // take the rest and the next find would end the loop.
    out += listing.substr(at + 1, end - at);
    // The search resumes on the line break itself, not after it, because that same character may
    // be the one that opens the next marker line.
    at = end;
  }
  return out;
}

struct diag_case {
  // Printed when the comparison fails, to tell which row of the table it was.
  const char* what;
  const char* source;
  // The whole of standard error, count line included, so a surplus diagnostic fails the case just
  // as a missing one does. An empty string means the program must compile without a word.
  const char* errors;
};

// One case per kind of place a caret can stand.
const diag_case positions[] = {
    {"mid-line",
     "program p;\nbegin\n  writeln(y, 1)\nend.\n",
     "prog.vlt:3:11: error 0: undeclared identifier\n"
     "  writeln(y, 1)\n"
     "          ^\n"
     "1 error\n"},
    {"under the last character of the symbol read when the error was found",
     "program p;\nvar x : integer;\nbegin\n  x := 1 + true;\n  x := 2\nend.\n",
     "prog.vlt:4:16: error 3: type error\n"
     "  x := 1 + true;\n"
     "               ^\n"
     "1 error\n"},
    {"column 1",
     "program p;\nbegin\ny := 1\nend.\n",
     "prog.vlt:3:1: error 0: undeclared identifier\n"
     "y := 1\n"
     "^\n"
     "1 error\n"},
    {"an illegal character: the caret under it",
     "program p;\nbegin\n  writeln(1) $\nend.\n",
     "prog.vlt:3:14: error 27: illegal character\n"
     "  writeln(1) $\n"
     "             ^\n"
     "1 error\n"},
    {"after tabs: the line as written, a tab in the caret line for each tab before the caret",
     "program p;\nvar x : integer;\nbegin\n\tx :=\t\ty\nend.\n",
     "prog.vlt:4:8: error 0: undeclared identifier\n"
     "\tx :=\t\ty\n"
     "\t    \t\t^\n"
     "1 error\n"},
    {"after UTF-8 text: one column in the caret line per character",
     "program p;\nbegin\n  { caf\xc3\xa9 } z := 1\nend.\n",
     "prog.vlt:3:13: error 0: undeclared identifier\n"
     "  { caf\xc3\xa9 } z := 1\n"
     "           ^\n"
     "1 error\n"},
    {"at the end of a line, with the line's carriage return dropped",
     "program p;\nvar x : integer;\nbegin\n  x := y\r\nend.\n",
     "prog.vlt:4:8: error 0: undeclared identifier\n"
     "  x := y\n"
     "       ^\n"
     "1 error\n"},
    {"two errors on one line, in the order of the markers",
     "program p;\nvar x : integer;\nbegin\n  x := y + zz\nend.\n",
     "prog.vlt:4:8: error 0: undeclared identifier\n"
     "  x := y + zz\n"
     "       ^\n"
     "prog.vlt:4:13: error 0: undeclared identifier\n"
     "  x := y + zz\n"
     "            ^\n"
     "2 errors\n"},
    {"a fatal error: the caret just past the last character read",
     "program p;\nbegin\n  writeln(1)\n",
     "prog.vlt:3:13: fatal error: program incomplete\n"
     "  writeln(1)\n"
     "            ^\n"
     "1 error\n"},
    {"a fatal error before any line",
     "",
     "prog.vlt: fatal error: program incomplete\n"
     "1 error\n"},
    {"errors and a fatal error together",
     "program p;\nbegin\n  q\n",
     "prog.vlt:3:3: error 0: undeclared identifier\n"
     "  q\n"
     "  ^\n"
     "prog.vlt:3:4: fatal error: program incomplete\n"
     "  q\n"
     "   ^\n"
     "2 errors\n"},
    {"no errors, nothing at all",
     "program p;\nbegin\n  writeln(1)\nend.\n",
     ""},
};

TEST(CompilerDiagnostics, EachErrorWithItsLineAndACaretThenTheCount) {
  // The column in the heading and the blanks before the caret are two different counts. In the
  // UTF-8 case the accented letter takes two bytes, so z is byte 13 of its line and the heading
  // says 3:13, yet the caret follows only 11 blanks, since the letter fills one column on screen.
  // In the tab case the caret line repeats the tabs, so the caret lines up at whatever width a
  // terminal gives them. A fatal error goes into the count like any other.
  for (const diag_case& c : positions) EXPECT_EQ(c.errors, compile_as_prog(c.source).errors) << c.what;
}

// The caret stands under the character the listing's marker points at,
// whatever the tabs before it expand to there.
TEST(CompilerDiagnostics, TheCaretMatchesTheListingsMarker) {
  // The text before y is a tab, four characters and two more tabs, which makes y the eighth
  // character. In the listing the same text fills 8 + 4 + 4 + 8 = 24 columns, which puts y in
  // column 25. A listing line has 12 characters of numbering before the source text, so y is
  // character 37 there, and the marker reaches it with 11 asterisks and 25 blanks.
  compiled r = compile_as_prog("program p;\nvar x : integer;\nbegin\n\tx :=\t\ty\nend.\n");
  // The tabs expand to 8, 4 and 8 blanks: y stands in column 25 there,
  // column 8 as written.
  EXPECT_EQ("***********                         ^ 0 \n", markers(r.listing));
  // A result of 0 means that the error text begins with this position, not merely that it contains
  // it.
  EXPECT_EQ(0u, r.errors.find("prog.vlt:4:8: "));
}

TEST(CompilerDiagnostics, AnOverlongLineIsShownAsFarAsItWasRead) {
  // The first part has 12 characters and the blanks 243, which makes 255, so the x is character
  // 256, the first one over the limit.
  std::string line = "  writeln(1)" + std::string(243, ' ') + "x";
  compiled r = compile_as_prog("program p;\nbegin\n" + line + "\nend.\n");
  // The expected echo stops before the x. The x also causes no undeclared identifier error, as the
  // count of one error shows: what lies past the limit is not compiled either.
  std::string kept = line.substr(0, 255);
  EXPECT_EQ("prog.vlt:3:255: error 60: line longer than 255 characters\n" + kept + "\n" +
                std::string(254, ' ') + "^\n1 error\n",
            r.errors);
}

TEST(CompilerDiagnostics, QuietWritesNothingAndLeavesTheListingAlone) {
  // Two different errors, an undeclared name and an illegal character, so that the listings
  // compared below contain markers.
  const std::string source = "program p;\nbegin\n  y := 1;\n  $\nend.\n";
  compiled loud = compile_as_prog(source), quiet = compile_as_prog(source, true);
  EXPECT_EQ("", quiet.errors);
  // Shows that the program does produce diagnostics; without this check, the empty text above
  // could simply mean that the source had no errors.
  EXPECT_NE("", loud.errors);
  // Equal listings show that quiet affects the reporting alone and not how the errors are found or
  // marked.
  EXPECT_EQ(loud.listing, quiet.listing);
}

// Past reported_max errors only the count goes on; a fatal error that
// follows is still shown, since it says why the compilation stopped.
TEST(CompilerDiagnostics, ManyErrorsAreCountedPastTheLimit) {
  std::string source = "program p;\nbegin\n";
  // Each added line holds one illegal character and so gives one error. The loop goes 20 past the
  // limit, far enough to tell "stops showing" from "stops counting".
  for (int i = 0; i < reported_max + 20; i++) source += "  $\n";
  compiled r = compile_as_prog(source);
  size_t shown = 0;
  // Stepping at by one after a hit keeps find from returning the same place again. Searching for
  // the number with its colon counts the headings of this error only, not the fatal error or the
  // closing lines.
  for (size_t at = 0; (at = r.errors.find("error 27:", at)) != std::string::npos; at++) shown++;
  EXPECT_EQ(size_t(reported_max), shown);
  // This line carries no line and column, since it speaks of the whole compilation. Its text
  // spells out 100, so changing reported_max means changing it here and in the tail below.
  EXPECT_NE(std::string::npos,
            r.errors.find("prog.vlt: more than 100 errors; the others are marked only in the listing\n"));
  const std::string tail = "prog.vlt:122:4: fatal error: program incomplete\n  $\n   ^\n121 errors\n";
  EXPECT_EQ(tail, r.errors.substr(r.errors.size() - tail.size()));
}

// compile_text, which has no file, collects its diagnostics in the state
// under a name of its own.
TEST(CompilerDiagnostics, CompileTextCollectsThem) {
  // The state comes back with its errors filled in, and the prefix is <source> in place of a file
  // name; the layout is otherwise the same as for a named file.
  auto s = compile_text("program p;\nbegin\n  y := 1\nend.\n");
  EXPECT_EQ("<source>:3:3: error 0: undeclared identifier\n  y := 1\n  ^\n1 error\n", s->errors);
}

// ---- notes ----

const char* const select_note =
    "note: the 'or' before this continues the expression that ends the alternative before it, as a boolean"
    " operator; end that alternative with ';' or wrap its statements in 'begin ... end'\n";

const char* const select_head =
    "program p;\n"
    "var ch : channel of integer;\n"
    "    x, y : integer;\n"
    "    b : boolean;\n"
    "process q;\n"
    "begin\n"
    "  select\n";
// Closes the select and the process body and adds an empty main program. The text put before it
// must end with a line break, or its last word would run into this one's first line.
const char* const select_tail = "  end\nend;\nbegin\nend.\n";

// The first diagnostic of compiling text: its three lines and its notes.
std::string first_diagnostic(const std::string& text) {
  // Reading the text back line by line lets the notes be told from the next diagnostic, which
  // starts with the same file name.
  std::istringstream in(compile_as_prog(text).errors);
  std::string out;
  std::string l;
  // The three lines are the heading, the source line and the caret line. This holds only for an
  // error that has a place: a fatal error before any line has a heading alone, and the count line
  // would be taken in with it.
  for (int k = 0; k < 3 && std::getline(in, l); k++) out += l + "\n";
  // Takes as many notes as follow directly and stops at the first line of another kind, be it the
  // next error or the count. Errors that come later in the program therefore don't disturb a case
  // that is about the first one.
  while (std::getline(in, l) && l.rfind("prog.vlt:", 0) == 0 && l.find(": note: ") != std::string::npos)
    out += l + "\n";
  return out;
}

// The word "or" is both the boolean operator and the separator of alternatives. After an
// expression such as x + 1 it is read as the operator, so the error appears only at the next word
// that can't be an operand, after the "or" that caused it.
TEST(CompilerDiagnostics, SelectAlternativeEndingInAnExpressionBeforeOr) {
  struct {
    const char* what;
    const char* alternatives;
    const char* first;  // the first diagnostic, with its note
  } cases[] = {
      {"before a timeout",
       "    ch ? x; y := x + 1\n  or\n    timeout 10; writeln('t')\n",
       "prog.vlt:10:11: error 28: unexpected symbol\n"
       "    timeout 10; writeln('t')\n"
       "          ^\n"},
      {"a send before a channel alternative: the unexpected symbol is the '?'",
       "    ch ! y or ch ? x\n",
       "prog.vlt:8:18: error 28: unexpected symbol\n"
       "    ch ! y or ch ? x\n"
       "                 ^\n"},
      {"before a guard",
       "    ch ? x; b := x > 0\n  or when b => ch ? y\n",
       "prog.vlt:9:9: error 28: unexpected symbol\n"
       "  or when b => ch ? y\n"
       "        ^\n"},
      {"before a terminate",
       "    ch ? x; b := true\n  or terminate\n",
       "prog.vlt:9:14: error 28: unexpected symbol\n"
       "  or terminate\n"
       "             ^\n"},
  };
  for (const auto& c : cases) {
    std::string text = std::string(select_head) + c.alternatives + select_tail;
    std::string first = c.first;
    // Cuts the heading before " error", which leaves the position with its colon: from
    // "prog.vlt:10:11: error 28: ..." comes "prog.vlt:10:11:".
    std::string at = first.substr(0, first.find(" error"));
    // The note is expected at the very position of the error, so it is built from that position
    // rather than written out in each case.
    EXPECT_EQ(first + at + " " + select_note, first_diagnostic(text)) << c.what;
  }
}

// The note names a cause outright, so it must stay away wherever the same kind of error could come
// from something else. Each source here has an "or" near an error but differs in one respect from
// the trap above.
TEST(CompilerDiagnostics, NoSelectNoteWhereTheTrapIsNotCertain) {
  const char* const sources[] = {
      // the alternative ends with ';': an empty statement before "or"
      "    ch ? x; y := x + 1;\n  or\n    timeout 10; y := )\n",
      // "or timeout" outside a select
      "    ch ? x\n  end;\n  b := b or timeout 10;\n  select ch ? x\n",
      // the unexpected symbol is not the head of an alternative
      "    ch ? x; b := b or )\n",
  };
  for (const char* alternatives : sources) {
    std::string e = compile_as_prog(std::string(select_head) + alternatives + select_tail).errors;
    // Without this check a source that compiled cleanly would pass the search for notes without
    // testing anything.
    EXPECT_NE("", e) << alternatives;
    // The entire text is searched, not only the first diagnostic, because a wrong note could also
    // follow a later error.
    EXPECT_EQ(std::string::npos, e.find("note:")) << e;
  }
}

TEST(CompilerDiagnostics, ArrayBoundThatIsAnExpression) {
  // Begins with "note: " and has no position, which the loop below puts in front from each case's
  // own error.
  const char* const note = "note: array bounds must be constants or literals, not expressions\n";
  struct {
    const char* decl;
    const char* first;  // "" when no note is due
  } cases[] = {
      {"a : array [0..n-1] of integer;",
       "prog.vlt:3:20: error 28: unexpected symbol\n"
       "var a : array [0..n-1] of integer;\n"
       "                   ^\n"},
      {"a : array [n*2..40] of integer;",
       "prog.vlt:3:17: error 28: unexpected symbol\n"
       "var a : array [n*2..40] of integer;\n"
       "                ^\n"},
      {"a : array [(n)..40] of integer;",
       "prog.vlt:3:16: error 28: unexpected symbol\n"
       "var a : array [(n)..40] of integer;\n"
       "               ^\n"},
      {"a : array [1..n, 0..n div 2] of integer;",
       "prog.vlt:3:29: error 28: unexpected symbol\n"
       "var a : array [1..n, 0..n div 2] of integer;\n"
       "                            ^\n"},
      // a variable as a bound, a bound left out: other errors, no note
      {"a : array [1..v] of integer;", ""},
      {"a : array [..4] of integer;", ""},
      // the element type's expression is no bound
      {"a : array [1..n] of -n;", ""},
  };
  for (const auto& c : cases) {
    std::string text = std::string("program p;\nconst n = 10;\nvar ") + c.decl + "\n    v : integer;\nbegin\nend.\n";
    std::string e = compile_as_prog(text).errors;
    // Ends the test at once, since a declaration that compiles would leave the checks below
    // nothing to look at.
    ASSERT_NE("", e) << c.decl;
    // An empty first marks a case that must have no note. It is handled before the position is cut
    // out, as there is no heading to cut from.
    if (*c.first == 0) {
      EXPECT_EQ(std::string::npos, e.find("note:")) << e;
      continue;
    }
    std::string first = c.first;
    std::string at = first.substr(0, first.find(" error"));
    EXPECT_EQ(first + at + " " + note, first_diagnostic(text)) << c.decl;
  }
}

// A server with an entry, called from a procedure and from a process,
// and a main program whose statements are main.
std::string entry_source(const std::string& main) {
  return "program p;\n"
         "process server;\n"
         "entry e(x : integer);\n"
         "begin\n"
         "  accept e(x : integer) do writeln(x)\n"
         "end;\n"
         "procedure call;\n"
         "begin\n"
         "  server.e(2)\n"
         "end;\n"
         "process client;\n"
         "begin\n"
         "  server.e(3)\n"
         "end;\n"
         "begin\n" +
         main + "end.\n";
}

TEST(CompilerDiagnostics, EntryCallInTheMainProgram) {
  // Comparing the whole text also shows that a note isn't counted: one error and its note still
  // end in "1 error".
  EXPECT_EQ(
      "prog.vlt:16:11: error 30: level error\n"
      "  server.e(1);\n"
      "          ^\n"
      "prog.vlt:16:11: note: entries can be called only in a process body or in a procedure or function, not in"
      " the main program's body\n"
      "1 error\n",
      compile_as_prog(entry_source("  server.e(1);\n  cobegin server; client coend\n")).errors);
  // After a cobegin the name starts the process, and the "." is the surprise.
  EXPECT_EQ(
      "prog.vlt:17:11: error 9: ';' expected\n"
      "    server.e(1)\n"
      "          ^\n"
      "prog.vlt:17:11: note: after a cobegin the main program names a process only to start it; entries can be"
      " called only in a process body or in a procedure or function\n"
      "1 error\n",
      compile_as_prog(entry_source("  cobegin\n    server.e(1)\n  coend\n")).errors);
  // The same error after a procedure's name is no entry call.
  std::string e = compile_as_prog(entry_source("  cobegin server coend;\n  call.e\n")).errors;
  // Here "call" is a procedure, so the "." raises the same error 9 as after a process name. This
  // makes sure that the case really reaches that error before the missing note is checked.
  EXPECT_NE(std::string::npos, e.find("error 9: ';' expected")) << e;
  EXPECT_EQ(std::string::npos, e.find("note:")) << e;
  // Entry calls in a process body and in a procedure compile.
  EXPECT_EQ("", compile_as_prog(entry_source("  cobegin server; client coend\n")).errors);
}

// The traps whose cause the error's place makes certain: each case gives
// the first diagnostic with its note; each counter-case, which only looks
// like the trap, has errors but no note.
struct trap_case {
  // Names the case in a failure message; rows of the table are otherwise hard to tell apart, since
  // many sources differ by a word or a line break.
  const char* what;
  const char* source;
  const char* first;  // the first diagnostic with its note; "" for a counter-case
};

const trap_case traps[] = {
    // ---- a missing ';' between statements on different lines ----
    {"an assignment, then an assignment",
     "program p;\nvar x, y : integer;\nbegin\n  x := 1\n  y := 2\nend.\n",
     "prog.vlt:5:3: error 28: unexpected symbol\n"
     "  y := 2\n"
     "  ^\n"
     "prog.vlt:5:3: note: a ';' is missing after the statement that ends on line 4: statements are separated by"
     " ';', even on separate lines\n"},
    {"a loop's last statement, then an element assigned, past a comment line",
     "program p;\nvar i : integer;\n    a : array [1..3] of integer;\nbegin\n  for i := 1 to 3 do a[i] := i\n"
     "  { then }\n  a[a[1] + 1] := 0\nend.\n",
     "prog.vlt:7:3: error 28: unexpected symbol\n"
     "  a[a[1] + 1] := 0\n"
     "  ^\n"
     "prog.vlt:7:3: note: a ';' is missing after the statement that ends on line 5: statements are separated by"
     " ';', even on separate lines\n"},
    {"a send, then a procedure call",
     "program p;\nvar ch : channel of integer;\nprocedure q; begin end;\nbegin\n  ch ! 1\n  q\nend.\n",
     "prog.vlt:6:3: error 28: unexpected symbol\n"
     "  q\n"
     "  ^\n"
     "prog.vlt:6:3: note: a ';' is missing after the statement that ends on line 5: statements are separated by"
     " ';', even on separate lines\n"},
    {"on the same line", "program p;\nvar x, y : integer;\nbegin\n  x := 1 y := 2\nend.\n", ""},
    {"inside an argument list", "program p;\nvar x, y : integer;\nbegin\n  writeln(x\n  y := 2)\nend.\n", ""},
    {"a missing 'then'", "program p;\nvar x : integer;\nbegin\n  if x > 0\n  x := 2\nend.\n", ""},
    {"a missing 'to'", "program p;\nvar x, i : integer;\nbegin\n  for i := 1\n  x := 2\nend.\n", ""},
    {"a name that need not begin a statement", "program p;\nvar x, y : integer;\nbegin\n  x := x\n  y\nend.\n", ""},

    // ---- a monitor procedure called without its monitor's name ----
    {"from a process",
     "program p;\nmonitor m;\nexport inc;\nvar n : integer;\nprocedure inc;\nbegin\n  n := n + 1\nend;\n"
     "begin\n  n := 0\nend;\nprocess q;\nbegin\n  inc\nend;\nbegin\n  cobegin q coend\nend.\n",
     "prog.vlt:14:5: error 0: undeclared identifier\n"
     "  inc\n"
     "    ^\n"
     "prog.vlt:14:5: note: inc is a procedure of monitor m: call it as m.inc\n"},
    {"of a resource",
     "program p;\nresource r;\nexport take;\nguarded procedure take when true;\nbegin\nend;\nbegin\nend;\n"
     "begin\n  take\nend.\n",
     "prog.vlt:10:6: error 0: undeclared identifier\n"
     "  take\n"
     "     ^\n"
     "prog.vlt:10:6: note: take is a procedure of resource r: call it as r.take\n"},
    {"a procedure the monitor does not export",
     "program p;\nmonitor m;\nexport inc;\nprocedure inc; begin end;\nprocedure helper; begin end;\n"
     "begin end;\nbegin\n  helper\nend.\n",
     ""},
    {"an exported function in an expression",
     "program p;\nvar x : integer;\nmonitor m;\nexport get;\nprocedure get; begin end;\nbegin end;\n"
     "begin\n  x := get\nend.\n",
     ""},

    // ---- signal on a condition, and the other mix-ups ----
    {"signal on a condition",
     "program p;\nmonitor m;\nexport put;\nvar c : condition;\nprocedure put;\nbegin\n  signal(c)\nend;\n"
     "begin end;\nbegin\n  m.put\nend.\n",
     "prog.vlt:7:11: error 3: type error\n"
     "  signal(c)\n"
     "          ^\n"
     "prog.vlt:7:11: note: a condition takes resume, not signal: resume and delay are for conditions, signal and"
     " wait for semaphores\n"},
    {"wait on a condition",
     "program p;\nmonitor m;\nexport put;\nvar c : condition;\nprocedure put;\nbegin\n  wait(c)\nend;\n"
     "begin end;\nbegin\n  m.put\nend.\n",
     "prog.vlt:7:9: error 3: type error\n"
     "  wait(c)\n"
     "        ^\n"
     "prog.vlt:7:9: note: a condition takes delay, not wait: resume and delay are for conditions, signal and"
     " wait for semaphores\n"},
    {"resume on a semaphore",
     "program p;\nvar s : semaphore;\nbegin\n  resume(s)\nend.\n",
     "prog.vlt:4:11: error 3: type error\n"
     "  resume(s)\n"
     "          ^\n"
     "prog.vlt:4:11: note: a semaphore takes signal, not resume: signal and wait are for semaphores, resume and"
     " delay for conditions\n"},
    {"signal on an integer", "program p;\nvar i : integer;\nbegin\n  signal(i)\nend.\n", ""},

    // ---- a comparison combined with and/or without parentheses ----
    {"in a while",
     "program p;\nvar a, b : integer;\nbegin\n  while a > 0 and b > 0 do\n    a := a - 1\nend.\n",
     "prog.vlt:4:21: error 28: unexpected symbol\n"
     "  while a > 0 and b > 0 do\n"
     "                    ^\n"
     "prog.vlt:4:21: note: 'and' and 'or' bind more tightly than comparisons: put each comparison in"
     " parentheses, as in (a > 0) and (b > 0)\n"},
    {"a type error of its own in the operand of or",
     "program p;\nvar a : integer;\n    c : boolean;\nbegin\n  c := (a < 0 or a[1] >= 9)\nend.\n",
     ""},
    {"with or, inside parentheses",
     "program p;\nvar a, b : integer;\n    c : boolean;\nbegin\n  c := (a < 0 or b >= 9)\nend.\n",
     "prog.vlt:5:21: error 3: type error\n"
     "  c := (a < 0 or b >= 9)\n"
     "                    ^\n"
     "prog.vlt:5:21: note: 'and' and 'or' bind more tightly than comparisons: put each comparison in"
     " parentheses, as in (a > 0) and (b > 0)\n"},
    {"a boolean, then a comparison",
     "program p;\nvar n : integer;\n    done : boolean;\nbegin\n  if done or n > 9 then n := 0\nend.\n",
     "prog.vlt:5:16: error 3: type error\n"
     "  if done or n > 9 then n := 0\n"
     "               ^\n"
     "prog.vlt:5:16: note: 'and' and 'or' bind more tightly than comparisons: put each comparison in"
     " parentheses, as in (a > 0) and (b > 0)\n"},
    {"a comparison in parentheses, then one without",
     "program p;\nvar a, b : integer;\nbegin\n  if (a > 0) and b > 0 then a := 0\nend.\n",
     "prog.vlt:4:20: error 3: type error\n"
     "  if (a > 0) and b > 0 then a := 0\n"
     "                   ^\n"
     "prog.vlt:4:20: note: 'and' and 'or' bind more tightly than comparisons: put each comparison in"
     " parentheses, as in (a > 0) and (b > 0)\n"},
    {"or of an integer, without a comparison",
     "program p;\nvar n : integer;\n    done : boolean;\nbegin\n  if done or n then n := 0\nend.\n", ""},
    {"the or inside parentheses before a comparison",
     "program p;\nvar n : integer;\n    done : boolean;\nbegin\n  if (done or n) > 9 then n := 0\nend.\n", ""},
    {"a chained comparison", "program p;\nvar a, b : integer;\n    c : boolean;\nbegin\n  c := a > b > 0\nend.\n",
     ""},
    {"the and inside a call's argument",
     "program p;\nvar a : integer;\n    c : boolean;\nfunction f(x : boolean) : integer; begin f := 1 end;\n"
     "begin\n  c := a > f(c and c) > 0\nend.\n",
     ""},

    // ---- a process started without its arguments ----
    {"a process, the error a line later",
     "program p;\nprocess worker(n : integer; var done : boolean);\nbegin\nend;\nbegin\n  cobegin\n    worker\n"
     "  coend\nend.\n",
     "prog.vlt:8:7: error 24: error in parameter list\n"
     "  coend\n"
     "      ^\n"
     "prog.vlt:8:7: note: worker is started on line 7 without arguments, but has 2 parameters: write"
     " worker(n, done), with a value for each\n"},
    {"an element of an array of processes",
     "program p;\nprocess type worker(n : integer);\nbegin\nend;\nvar ws : array [1..2] of worker;\n"
     "    i : integer;\nbegin\n  cobegin\n    for i := 1 to 2 do ws[i]\n  coend\nend.\n",
     "prog.vlt:10:7: error 24: error in parameter list\n"
     "  coend\n"
     "      ^\n"
     "prog.vlt:10:7: note: ws[i] is started on line 9 without arguments, but has 1 parameter: write"
     " ws[i](n), with a value for each\n"},
    {"a procedure",
     "program p;\nprocedure q(a : integer); begin end;\nbegin\n  q;\nend.\n",
     "prog.vlt:4:4: error 24: error in parameter list\n"
     "  q;\n"
     "   ^\n"
     "prog.vlt:4:4: note: q is called without arguments, but has 1 parameter: write q(a), with a value for each\n"},
    {"too few arguments", "program p;\nprocedure q(a, b : integer); begin end;\nbegin\n  q(1)\nend.\n", ""},

    // ---- a ';' before else ----
    {"after the then statement",
     "program p;\nvar x : integer;\nbegin\n  if x > 0 then\n    x := 1;\n  else\n    x := 2\nend.\n",
     "prog.vlt:6:6: error 9: ';' expected\n"
     "  else\n"
     "     ^\n"
     "prog.vlt:6:6: note: the ';' before this 'else' ends the if statement, which then has no else part: remove"
     " the ';'\n"},
    {"after a while", "program p;\nvar x : integer;\nbegin\n  while x > 0 do\n    x := 1;\n  else\n    x := 2\nend.\n",
     ""},
    {"in a case", "program p;\nvar k : integer;\nbegin\n  case k of\n    1: k := 0;\n  else k := 2\n  end\nend.\n", ""},

    // ---- a string in double quotes ----
    {"a string in double quotes",
     "program p;\nbegin\n  writeln(\"it's\", \"x\")\nend.\n",
     "prog.vlt:3:11: error 27: illegal character\n"
     "  writeln(\"it's\", \"x\")\n"
     "          ^\n"
     "prog.vlt:3:11: note: strings are written in single quotes, as in 'it''s'\n"},
    {"a lone double quote", "program p;\nvar x : integer;\nbegin\n  x := 5\"\nend.\n", ""},
};

TEST(CompilerDiagnostics, NotesWhereTheTrapIsCertain) {
  for (const trap_case& c : traps) {
    const compiled r = compile_as_prog(c.source);
    // Checked for traps and look-alikes alike: a look-alike that compiled would prove nothing
    // about notes.
    ASSERT_NE("", r.errors) << c.what;
    // Look-alikes are searched through to the last line, while traps are compared only up to the
    // end of the first diagnostic's notes, since one mistake may lead to further errors. The if
    // and else need no braces, because the gtest macros are written to stand there.
    if (*c.first == 0) EXPECT_EQ(std::string::npos, r.errors.find("note:")) << c.what << "\n" << r.errors;
    else EXPECT_EQ(c.first, first_diagnostic(c.source)) << c.what;
  }
}

// A note changes nothing but standard error: the listing's markers are
// those of the same errors without it.
TEST(CompilerDiagnostics, NotesLeaveTheListingAlone) {
  for (const trap_case& c : traps) {
    // The quiet compilation writes no notes at all, so it serves as the reference. Look-alikes go
    // through the same comparison as the traps.
    const compiled loud = compile_as_prog(c.source), quiet = compile_as_prog(c.source, true);
    EXPECT_EQ(loud.listing, quiet.listing) << c.what;
  }
}

}  // namespace
