// The lexer: numbers, strings, characters, comments, identifiers and line handling.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/errors.h"
#include "compiler/lexer.h"

using namespace vlt;

namespace {

// A copy of the lexer's current-symbol fields after one insymbol call. The fields are copied
// whatever the symbol is, so read value, real or id only for a symbol that sets it.
struct token {
  symbol sym;
  int value;  // curint, or the string length for sstring
  double real;
  std::string id;
};

// What a test can still inspect after the compiler state is freed. After a fatal stop it keeps the
// symbols, errors and listing gathered up to that point.
struct lexed {
  std::vector<token> tokens;
  er_set errs;
  bool fatal = false;
  std::string listing;
};

// Reads symbols from text until a final "." (not part of the tokens).
lexed lex(const std::string& text) {
  auto s = std::make_unique<compiler_state>();
  s->source = source_reader(text);
  initlexer(*s);
  lexed out;
  try {
    // There is no test for the end of the source here: a text without a final "." leaves the loop
    // through fatal_stop. Callers put a blank before the "." so that it is not read as part of a
    // number.
    for (;;) {
      insymbol(*s);
      if (s->cursym == period) break;
      out.tokens.push_back(token{s->cursym, s->cursym == sstring ? s->curlen : s->curint,
                                 s->curreal, s->curid.str()});
    }
  } catch (const fatal_stop&) {
    out.fatal = true;
  }
  out.errs = s->errs;
  out.listing = s->listing;
  return out;
}

}  // namespace

// A number with a base is read as a 16-bit pattern, so 16#FFFF (65535) gives -1, while 16#1FFFF
// does not fit. 16#8000 would be -32768 and is refused. A refused number has the value 0. The long
// row is refused for its digits, although they amount to 1.
TEST(Lexer, Integers) {
  struct {
    const char* text;
    int value;
    bool error;
  } cases[] = {
      {"32767", 32767, false},   {"32768", 0, true},         {"0", 0, false},
      {"16#7FFF", 32767, false}, {"16#FFFF", -1, false},     {"16#ff", 255, false},
      {"16#8000", 0, true},      {"10#5", 0, true},          {"2#101", 5, false},
      {"2#1111111111111111", -1, false},                     {"8#77777", 32767, false},
      {"8#177777", -1, false},   {"16#1FFFF", 0, true},      {"2#102", 0, true},
      {"16#FFFF0", 0, true},     {"00000000000000000000000000000000000000000000000000000000000000000000000000000000001", 0, true},
  };
  for (const auto& c : cases) {
    lexed l = lex(std::string(c.text) + " .");
    // One symbol also shows that a refused number is consumed whole: 2#102 does not leave its last
    // 2 behind as another number.
    ASSERT_EQ(1u, l.tokens.size()) << c.text;
    EXPECT_EQ(intcon, l.tokens[0].sym) << c.text;
    EXPECT_EQ(c.value, l.tokens[0].value) << c.text;
    EXPECT_EQ(c.error, l.errs.has(ernum)) << c.text;
  }
}

// The upper limit lies between 9.9e37 and 1e38, while 1e-40 is still accepted. A point or an "e"
// without digits after it stays a realcon but sets ernum.
TEST(Lexer, Reals) {
  struct {
    const char* text;
    double value;
    bool error;
  } cases[] = {
      {"1.5", 1.5, false},       {"2E3", 2000, false},        {"2e3", 2000, false},
      {"1.5e-3", 0.0015, false}, {"0.00001", 0.00001, false}, {"3.25E+2", 325, false},
      {"9.9e37", 9.9e37, false}, {"1e38", 0, true},           {"1. ", 1, true},
      {"1e", 1, true},           {"1e+x", 1, true},           {"123456789012345678901234567890.5", 1.234567890123456789e29, false},
      {"1e-40", 1e-40, false},
  };
  for (const auto& c : cases) {
    lexed l = lex(std::string(c.text) + " .");
    // At least one symbol, not exactly one: a malformed exponent may leave characters for the next
    // symbol, such as the x of 1e+x.
    ASSERT_GE(l.tokens.size(), 1u) << c.text;
    EXPECT_EQ(realcon, l.tokens[0].sym) << c.text;
    EXPECT_EQ(c.error, l.errs.has(ernum)) << c.text;
    if (!c.error) {
      // The tolerance is relative, a few units in the last place of a double: 2000 may be off by
      // 2e-12. A fixed bound could not serve both 1e-40 and 9.9e37.
      EXPECT_NEAR(c.value, l.tokens[0].real, std::fabs(c.value) * 1e-15) << c.text;
    }
  }
}

TEST(Lexer, RangeDotsAreAColon) {
  lexed l = lex("1..10 a[1:2] .");
  ASSERT_EQ(9u, l.tokens.size());
  EXPECT_EQ(intcon, l.tokens[0].sym);
  EXPECT_EQ(1, l.tokens[0].value);
  EXPECT_EQ(colon, l.tokens[1].sym);
  EXPECT_EQ(intcon, l.tokens[2].sym);
  EXPECT_EQ(10, l.tokens[2].value);
  EXPECT_EQ(colon, l.tokens[6].sym);
  EXPECT_TRUE(l.errs.empty());
}

// A string of one character becomes a charcon whose value is the character code, so only longer
// ones are sstring. A doubled quote counts once: 'it''s' has length 4.
TEST(Lexer, StringsAndCharacters) {
  lexed l = lex("'''' 'ab' 'a' #65 'it''s' .");
  ASSERT_EQ(5u, l.tokens.size());
  EXPECT_EQ(charcon, l.tokens[0].sym);
  EXPECT_EQ('\'', l.tokens[0].value);
  EXPECT_EQ(sstring, l.tokens[1].sym);
  EXPECT_EQ(2, l.tokens[1].value);
  EXPECT_EQ(charcon, l.tokens[2].sym);
  EXPECT_EQ('a', l.tokens[2].value);
  EXPECT_EQ(charcon, l.tokens[3].sym);
  EXPECT_EQ(65, l.tokens[3].value);
  EXPECT_EQ(sstring, l.tokens[4].sym);
  EXPECT_EQ(4, l.tokens[4].value);
  EXPECT_TRUE(l.errs.empty());

  lexed empty = lex("'' .");
  ASSERT_EQ(1u, empty.tokens.size());
  EXPECT_EQ(charcon, empty.tokens[0].sym);
  EXPECT_EQ(0, empty.tokens[0].value);
  EXPECT_TRUE(empty.errs.has(erstring));

  // A "#" without digits is a number error, not a string error, and still yields a charcon of code
  // 0.
  lexed nocode = lex("#x .");
  EXPECT_EQ(charcon, nocode.tokens[0].sym);
  EXPECT_EQ(0, nocode.tokens[0].value);
  EXPECT_TRUE(nocode.errs.has(ernum));
}

TEST(Lexer, UnclosedStringStopsAtTheNextLine) {
  // The first character of the next line ends the string and is consumed,
  // a quote too; the string counts as empty.
  for (const char* text : {"'abc\nxy .", "'abc\n'y .", "'\nxy ."}) {
    lexed l = lex(text);
    // Had the first text's x not been consumed, the second symbol would read xy instead of y.
    ASSERT_EQ(2u, l.tokens.size()) << text;
    EXPECT_EQ(charcon, l.tokens[0].sym) << text;
    EXPECT_EQ(0, l.tokens[0].value) << text;
    EXPECT_TRUE(l.errs.has(erstring)) << text;
    EXPECT_EQ(ident, l.tokens[1].sym) << text;
    EXPECT_EQ("y", l.tokens[1].id) << text;
  }
}

TEST(Lexer, AStringClosedAtTheEndOfAFullLineEndsThere) {
  // A line of 255 characters gets no blank: a quote opening the next line
  // is not the second half of a doubled quote.
  lexed l = lex(std::string(251, ' ') + "'ab'\n'x' .");
  // 251 blanks and 'ab' fill the 255 columns, so the two quotes are neighbours in the character
  // stream. Taken as a doubled quote they would give one string of length 4, ab'x.
  ASSERT_EQ(2u, l.tokens.size());
  EXPECT_EQ(sstring, l.tokens[0].sym);
  EXPECT_EQ(2, l.tokens[0].value);
  EXPECT_EQ(charcon, l.tokens[1].sym);
  EXPECT_EQ('x', l.tokens[1].value);
  EXPECT_TRUE(l.errs.empty());
}

TEST(Lexer, StringTableOverflowIsFatal) {
  std::string text;
  // A line per string keeps the text clear of the 255-column cut, which would drop most of the
  // strings if they shared one line.
  for (int i = 0; i < 1001; i++) text += "'abc'\n";
  lexed l = lex(text + ".");
  EXPECT_TRUE(l.fatal);
  EXPECT_NE(std::string::npos,
            l.listing.find("\n\nFATAL ERROR - compiler table for strings is too small\n"));
}

TEST(Lexer, IdentifiersAndKeywords) {
  lexed l = lex("BEGIN Begin begin Count count cobegin coend x_1 "
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN .");
  ASSERT_EQ(9u, l.tokens.size());
  for (int i = 0; i < 3; i++) EXPECT_EQ(beginsy, l.tokens[i].sym);
  EXPECT_EQ(ident, l.tokens[3].sym);
  EXPECT_EQ("count", l.tokens[3].id);
  EXPECT_EQ("count", l.tokens[4].id);
  EXPECT_EQ(beginsy, l.tokens[5].sym);
  // cobegin shares its symbol with begin, and coend with end; the spelling left in the id is what
  // tells them apart.
  EXPECT_EQ("cobegin", l.tokens[5].id);
  EXPECT_EQ(endsy, l.tokens[6].sym);
  EXPECT_EQ("x_1", l.tokens[7].id);
  // Letters are folded to lower case and the name is cut: 26 + 14 = 40 characters go in, 32 come
  // out.
  EXPECT_EQ("abcdefghijklmnopqrstuvwxyzabcdef", l.tokens[8].id);
}

TEST(Lexer, EveryKeyword) {
  const char* words[] = {"accept", "address", "and", "array", "at", "begin", "case", "channel",
                         "const", "div", "do", "else", "end", "entry", "export", "for", "forever",
                         "forward", "function", "guarded", "if", "in", "mod", "monitor", "not",
                         "null", "of", "offset", "or", "pri", "procedure", "process", "program",
                         "provides", "record", "repeat", "replicate", "requeue", "resource",
                         "select", "terminate", "then", "timeout", "to", "type", "until", "var",
                         "when", "while"};
  // Entry i belongs to entry i of words. Add to both lists at the same place, since the loop below
  // indexes this one by the size of words.
  const symbol syms[] = {acceptsy, adrsy, andsy, arraysy, atsy, beginsy, casesy, channelsy,
                         constsy, idiv, dosy, elsesy, endsy, entrysy, exportsy, forsy, foreversy,
                         forwardsy, functionsy, guardedsy, ifsy, insy, imod, monitorsy, notsy,
                         nullsy, ofsy, offsetsy, orsy, prisy, proceduresy, processsy, programsy,
                         providessy, recordsy, repeatsy, replicatesy, requeuesy, resourcesy,
                         selectsy, termsy, thensy, timeoutsy, tosy, typesy, untilsy, varsy,
                         whensy, whilesy};
  std::string text;
  for (const char* w : words) text += std::string(w) + "\n";
  lexed l = lex(text + "accepts .");
  ASSERT_EQ(std::size(words) + 1, l.tokens.size());
  for (size_t i = 0; i < std::size(words); i++) EXPECT_EQ(syms[i], l.tokens[i].sym) << words[i];
  // "accepts" begins with a keyword but is an identifier: the whole word has to match.
  EXPECT_EQ(ident, l.tokens.back().sym);
}

TEST(Lexer, SpecialSymbols) {
  lexed l = lex("+ - * / ( ) [ ] , ; ! ? % } = => < <= <> > >= : := .. .");
  // "}" outside a comment is a symbol of its own, whereas "{" is left out of the text because it
  // would open a comment. The last colon comes from "..".
  const symbol want[] = {plus, minus, times, rdiv, lparent, rparent, lbrack, rbrack, comma,
                         semicolon, shriek, query, percent, rbrace, eql, arrow, lss, leq, neq,
                         gtr, geq, colon, becomes, colon};
  ASSERT_EQ(std::size(want), l.tokens.size());
  for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(want[i], l.tokens[i].sym) << i;
}

TEST(Lexer, CommentsInAnyCombination) {
  lexed l = lex("a (* x } b { y *) c ({ z } d (* ** *) e {*) f .");
  ASSERT_EQ(6u, l.tokens.size());
  // The brace before f is closed by "*)"; if only "}" could close it, f and the final period would
  // be lost in the comment.
  EXPECT_EQ("f", l.tokens[5].id);
  EXPECT_TRUE(l.errs.empty());
  lexed open = lex("a { never closed\n\n");
  EXPECT_TRUE(open.fatal);
  EXPECT_NE(std::string::npos, open.listing.find("\nFATAL ERROR - program incomplete\n"));
}

TEST(Lexer, IllegalCharactersAreMarkedUnderThemselves) {
  lexed l = lex("x :=  $ y \" z&w\n.");
  // An illegal character gives no symbol but still separates: z&w becomes two identifiers. The
  // double quote in column 11 is marked at 12 + 11 = 23, while "&" in column 14 would need 26,
  // directly behind the previous "^27".
  EXPECT_TRUE(l.errs.has(erchar));
  EXPECT_EQ(5u, l.tokens.size());  // x := y z w
  // The marker of "$" in column 7 stands in listing column 12 + 7; the "&"
  // is too close to the previous marker to get its own.
  EXPECT_NE(std::string::npos, l.listing.find("\n***********       ^27 ^27\n"));
}

TEST(Lexer, ListingLinesAndTabs) {
  // Tabs in columns 1, 7, 8 and 9 give 8, 2, 9 and 8 blanks.
  lexed l = lex("\tw\nabcdef\tx\nabcdefg\ty\nabcdefgh\tz\n\n.");
  // A line number of 5 columns, a number of 6 and a blank precede the text, which are the 12
  // columns added to place error marks. A tab fills up to the next multiple of 8, but in column 8
  // it runs on to 16, giving 9 blanks and not 1.
  EXPECT_EQ("    1     0         w\n"
            "    2     0 abcdef  x\n"
            "    3     0 abcdefg         y\n"
            "    4     0 abcdefgh        z\n"
            "    5     0 \n"
            "    6     0 .\n",
            l.listing);
}

TEST(Lexer, FullLineGetsNoBlank) {
  // A line of 255 characters has no appended blank, so its last identifier
  // runs on into the next line.
  std::string line = std::string(254, ' ') + "a";
  lexed l = lex(line + "\nb .");
  ASSERT_EQ(1u, l.tokens.size());
  EXPECT_EQ("ab", l.tokens[0].id);
  // Longer lines are cut to 255 characters.
  lexed cut = lex(std::string(254, ' ') + "cdef\n .");
  ASSERT_EQ(1u, cut.tokens.size());
  // c stands in column 255 and is kept, def is dropped. The blank opening the next line ends the
  // identifier.
  EXPECT_EQ("c", cut.tokens[0].id);
}

TEST(Lexer, LongLinesAreReportedUnlessTheirExcessIsBlank) {
  struct {
    std::string line;
    bool reported;
  } cases[] = {
      {std::string(255, ' ') + "x", true},
      {std::string(32, '\t') + "x", true},  // 32 tabs reach column 257
      {std::string(254, ' ') + "a" + std::string(300, ' '), false},
      {std::string(254, ' ') + "a\t\t \t", false},
      {std::string(254, ' ') + "a\r", false},  // the CR before the line end is not part of it
      {std::string(255, ' '), false},
  };
  for (const auto& c : cases) {
    lexed l = lex(c.line + "\n.");
    EXPECT_EQ(c.reported, l.errs.has(erlinelong)) << c.line.size();
  }
  // The marker stands under the last character kept, the error is listed.
  lexed l = lex("  x\n" + std::string(250, ' ') + "y := 1" + std::string(10, ' ') + "z\n.");
  EXPECT_NE(std::string::npos,
            l.listing.find("\n***********" + std::string(255, ' ') + "^60 \n    3     0 .\n"));
}

TEST(Lexer, ALongLastLineIsReportedAtTheEndOfTheSource) {
  // No line follows: the lexer reports it before the fatal error.
  lexed l = lex(std::string(255, ' ') + "x");
  // The x is cut, so the lexer sees only blanks and then runs out of source without a period.
  EXPECT_TRUE(l.fatal);
  EXPECT_TRUE(l.errs.has(erlinelong));
}

TEST(SourceReader, LinesTabsAndLineEnds) {
  source_reader r(std::string("a\tb\r\n\r\nlast\r"));
  source_line l;
  ASSERT_EQ(source_reader::line, r.next(l));
  EXPECT_EQ("a       b", l.text);
  ASSERT_EQ(source_reader::line, r.next(l));
  // A lone CR LF is an empty line, not the end of the source.
  EXPECT_EQ("", l.text);
  ASSERT_EQ(source_reader::line, r.next(l));
  EXPECT_EQ("last", l.text);
  EXPECT_EQ(source_reader::end, r.next(l));
  // The end is reported again on further calls, so a caller may ask once too often.
  EXPECT_EQ(source_reader::end, r.next(l));
  source_reader none{std::string()};
  EXPECT_EQ(source_reader::end, none.next(l));
}

TEST(SourceReader, AHugeLineIsHeldToItsFirstCharacters) {
  source_reader r(std::string(1000000, 'q') + "\nx\n");
  source_line l;
  ASSERT_EQ(source_reader::line, r.next(l));
  EXPECT_EQ(std::string(255, 'q'), l.text);
  EXPECT_TRUE(l.overlong);
  // The rest of the huge line is skipped, not delivered as more lines, and the overlong mark is
  // cleared although the same source_line is reused.
  ASSERT_EQ(source_reader::line, r.next(l));
  EXPECT_EQ("x", l.text);
  EXPECT_FALSE(l.overlong);
}

TEST(SourceReader, TheWholeSourceIsCapped) {
  source_line l;
  // Bytes: a source of exactly the cap is read, one byte more is not.
  source_reader exact(std::string(size_t(source_bytes_max), 'x'));
  EXPECT_EQ(source_reader::line, exact.next(l));
  EXPECT_EQ(source_reader::end, exact.next(l));
  source_reader bytes(std::string(size_t(source_bytes_max) + 1, 'x'));
  // Too many bytes are refused on the first call, before a line is delivered.
  EXPECT_EQ(source_reader::too_large, bytes.next(l));
  // Lines.
  source_reader lines(std::string(size_t(source_lines_max) + 1, '\n'));
  long n = 0;
  source_reader::result r;
  while ((r = lines.next(l)) == source_reader::line) n++;
  EXPECT_EQ(source_reader::too_large, r);
  // The lines up to the cap are still delivered; only the one beyond it gives too_large.
  EXPECT_EQ(source_lines_max, n);
}

TEST(SourceReader, AFileIsReadLineByLine) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  std::string text;
  // About 209,000 bytes, more than a stdio buffer usually holds, so lines also cross the borders
  // between reads.
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i) + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  // Going back to the start is needed to read the text again, and C requires repositioning or a
  // flush between writing and reading one stream.
  std::rewind(f);
  source_reader r(f);
  source_line l;
  int n = 0;
  while (r.next(l) == source_reader::line) {
    // The number in each line exposes a lost, repeated or split line at once, and the assertion
    // stops at the first one.
    ASSERT_EQ("line " + std::to_string(n), l.text);
    n++;
  }
  EXPECT_EQ(20000, n);
  std::fclose(f);
}
