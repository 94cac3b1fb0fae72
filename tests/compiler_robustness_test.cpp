// No source text crashes the compiler: deep nesting and random symbol soup.
#include <gtest/gtest.h>

#include <random>

#include "compiler/driver.h"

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

TEST(CompilerRobustness, DeepNestingIsAFatalError) {
  const std::string cases[] = {
      "program p; var i: integer; begin i := " + repeat("(", 5000) + "1" + repeat(")", 5000) + " end.",
      "program p; var i: integer; begin " + repeat("begin ", 5000) + repeat("end ", 5000) + "end.",
      "program p; var i: integer; begin " + repeat("if true then ", 5000) + "i := 1 end.",
      "program p; var i: integer; begin i := " + repeat("-(", 3000) + "1" + repeat(")", 3000) + " end.",
      "program p; type t = " + repeat("array [1..2] of ", 3000) + "integer; begin end.",
      "program p; var i: integer; begin i := " + repeat("not ", 5000) + "true end.",
  };
  for (const std::string& src : cases) {
    auto s = vlt::compile_text(lines(src));
    EXPECT_FALSE(s->success);
    EXPECT_TRUE(mentions(s->listing, "\n\nFATAL ERROR - ")) << s->listing.substr(0, 300);
  }
}

TEST(CompilerRobustness, ModerateNestingCompiles) {
  auto s = vlt::compile_text(lines("program p; var i: integer; begin i := " + repeat("(", 60) + "1" +
                                   repeat(")", 60) + "; " + repeat("begin ", 60) + repeat("end ", 60) +
                                   " end."));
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
