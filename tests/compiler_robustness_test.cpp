// No source text crashes the compiler: deep nesting and random symbol soup.
#include <gtest/gtest.h>

#include <random>

#include "compiler/driver.h"
#include "compiler/errors.h"
#include "compiler/symtab.h"

namespace {

bool mentions(const std::string& listing, const char* text) {
  return listing.find(text) != std::string::npos;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Wraps text into lines short enough for the lexer, breaking at blanks
// where it can.
std::string lines(const std::string& text) {
  std::string out;
  size_t col = 0;
  for (char c : text) {
    if (c == ' ' && col > 150) {
      out += '\n';
      col = 0;
    } else if (col == 250) {
      out += '\n';
      col = 0;
    }
    out += c;
    col++;
  }
  return out + "\n";
}

}  // namespace

const char* const too_deep = "\n\nFATAL ERROR - program too deeply nested\n";

// The nesting limit holds in every build: the deepest sources it admits are
// parsed to the end, on a stack that holds them, and one level more is the
// fatal error. An assignment's expression is two levels (its statement and
// the expression), each parenthesis one more.
TEST(CompilerRobustness, TheNestingLimitIsExact) {
  auto parens = [](int n) {
    return lines("program p; var i: integer; begin i := " + repeat("(", n) + "1" + repeat(")", n) + " end.");
  };
  auto at = vlt::compile_text(parens(vlt::max_nesting - 2));
  EXPECT_TRUE(at->success) << at->listing.substr(at->listing.size() - 300);
  auto over = vlt::compile_text(parens(vlt::max_nesting - 1));
  EXPECT_FALSE(over->success);
  EXPECT_TRUE(mentions(over->listing, too_deep));
}

// The kinds of nesting that emit no code on the way down reach the limit;
// each costs a different amount of stack per level.
TEST(CompilerRobustness, EveryKindOfDeepNestingIsAFatalErrorNotACrash) {
  const int n = vlt::max_nesting + 10;
  const std::string head = "program p; var i: integer; b: boolean; t: bitset; begin ";
  const std::string cases[] = {
      head + "i := " + repeat("(", n) + "1" + repeat(")", n) + " end.",
      head + "i := " + repeat("-(", n) + "1" + repeat(")", n) + " end.",
      head + "i := " + repeat("abs(", n) + "1" + repeat(")", n) + " end.",
      head + "t := " + repeat("[", n) + "1" + repeat("]", n) + " end.",
      head + "b := " + repeat("not ", n) + "true end.",
      head + repeat("begin ", n) + repeat("end ", n) + "end.",
      head + repeat("repeat ", n) + repeat("until b ", n) + "end.",
  };
  for (const std::string& src : cases) {
    auto s = vlt::compile_text(lines(src));
    EXPECT_FALSE(s->success);
    EXPECT_TRUE(mentions(s->listing, too_deep)) << src.substr(0, 80);
  }
}

// Nesting that emits code on the way down fills the code table first.
TEST(CompilerRobustness, DeepNestingThatEmitsCodeFillsTheCodeTable) {
  const int n = vlt::max_nesting + 10;
  const std::string head = "program p; var i: integer; a: array [1..2] of integer;\n"
                           "function f(x: integer): integer; begin f := x end;\nbegin ";
  const std::string cases[] = {
      head + repeat("if true then ", n) + "i := 1 end.",
      head + repeat("if true then i := 1 else ", n) + "i := 2 end.",
      head + repeat("while true do ", n) + "i := 1 end.",
      head + repeat("case i of 1: ", n) + "i := 1" + repeat(" end", n) + " end.",
      head + "i := " + repeat("f(", n) + "1" + repeat(")", n) + " end.",
      head + "i := " + repeat("a[", n) + "1" + repeat("]", n) + " end.",
      head + repeat("cobegin ", n) + repeat("coend ", n) + "end.",
  };
  for (const std::string& src : cases) {
    auto s = vlt::compile_text(lines(src));
    EXPECT_FALSE(s->success);
    EXPECT_TRUE(mentions(s->listing, "\n\nFATAL ERROR - compiler table for code is too small\n"))
        << src.substr(0, 120);
  }
}

TEST(CompilerRobustness, DeepTypesFillTheirTables) {
  const std::string cases[] = {
      "program p; type t = " + repeat("array [1..2] of ", 3000) + "integer; begin end.",
      "program p; type t = " + repeat("record f: ", 3000) + "integer" + repeat(" end", 3000) + "; begin end.",
  };
  for (const std::string& src : cases) {
    auto s = vlt::compile_text(lines(src));
    EXPECT_FALSE(s->success);
    EXPECT_TRUE(mentions(s->listing, "\n\nFATAL ERROR - compiler table for ")) << s->listing.substr(0, 300);
  }
}

TEST(CompilerRobustness, ModerateNestingCompiles) {
  // Nesting the old limit of 200 refused: 199 parentheses, an else-if
  // chain of 200 branches.
  auto s = vlt::compile_text(lines("program p; var i: integer; begin i := " + repeat("(", 199) + "1" +
                                   repeat(")", 199) + "; " + repeat("begin ", 300) + repeat("end ", 300) +
                                   "; " + repeat("if i = 1 then i := 2 else ", 200) + "i := 3 end."));
  EXPECT_TRUE(s->success) << s->listing;
}

TEST(CompilerRobustness, RandomSymbolSoupNeverCrashes) {
  const char* const words[] = {
      "program", "p", ";", "var", "x", "y", ":", "integer", "real", "array", "[", "]", "..", "of",
      "record", "end", "begin", "if", "then", "else", "while", "do", "for", ":=", "to", "case",
      "procedure", "function", "process", "type", "const", "=", "(", ")", ",", ".", "+", "-", "*",
      "/", "div", "mod", "and", "or", "not", "'s'", "'str'", "1", "32767", "1.5e3", "16#FF",
      "write", "writeln", "read", "repeat", "until", "forever", "monitor", "export", "resource",
      "guarded", "when", "select", "accept", "entry", "provides", "forward", "cobegin", "coend",
      "channel", "semaphore", "condition", "wait", "signal", "!", "?", "requeue", "at", "offset",
      "address", "in", "%", "=>", "timeout", "terminate", "replicate", "pri", "null", "bitset",
      "$", "succ", "abs", "random", "{", "}", "(*", "*)", "#65", "''''",
  };
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(1, 400);
  for (int round = 0; round < 300; round++) {
    std::string src = "program p;\n";
    int n = length(rng);
    for (int i = 0; i < n; i++) {
      src += words[pick(rng)];
      src += (i % 12 == 11) ? "\n" : " ";
    }
    auto s = vlt::compile_text(src);
    // Either outcome is fine; what matters is that the compiler came back.
    EXPECT_FALSE(s->listing.empty());
  }
}

// A damaged table in which a record is reachable from its own fields (as
// error recovery could once leave it): the containment test still ends.
TEST(CompilerRobustness, ContainmentEndsOnARecordThatContainsItself) {
  auto s = std::make_unique<vlt::compiler_state>();
  vlt::program_tables& t = s->t;
  t.nbtab = 2;
  t.ntab = 2;
  for (int i = 1; i <= 2; i++) {  // two fields of record 2, both of type record 2
    t.tab[i].type = vlt::records;
    t.tab[i].ref = 2;
    t.tab[i].link = vlt::index(i - 1);
  }
  t.btab[2].lastid = 2;
  t.natab = 1;
  t.atab[1].elemtype = vlt::records;
  t.atab[1].elemref = 2;
  EXPECT_FALSE(vlt::contains(*s, vlt::records, 2, vlt::typset{vlt::semafors}));
  EXPECT_FALSE(vlt::contains(*s, vlt::arrays, 1, vlt::typset{vlt::procs}));
  t.tab[1].type = vlt::semafors;
  EXPECT_TRUE(vlt::contains(*s, vlt::arrays, 1, vlt::typset{vlt::semafors}));
}
