// Console and text I/O: the number readers, characters and lines, value formats and console codes.
#include <gtest/gtest.h>

#include <cmath>

#include "asm_helper.h"
#include "interpreter/textio.h"

using namespace vlt;
using namespace vlt::testing;

namespace {

// Reads one value of readip selector y into the global at 5, which starts
// as 99 (99.0 for reals); reports the machine after the run.
struct reading {
  int32_t status;
  stackrec cell;
};

reading read_one(const std::string& input, int y, int times = 1) {
  asmprog p;
  p.global("v", y == 3 ? reals : ints);
  p.emit(oc_ldaddr, 1, 5);
  if (y == 3) p.emit(oc_ldcon_r, 0, p.real(99.0));
  else p.emit(oc_ldcon_i, 0, 99);
  p.emit(oc_store);
  for (int k = 0; k < times; k++) {
    p.emit(oc_ldaddr, 1, 5);
    p.emit(oc_readip, 0, y);
  }
  p.emit(oc_stop);
  vm v(p, input);
  v.run();
  return {v.m.status, v.cell(5)};
}

}  // namespace

TEST(TextIO, ReadingIntegers) {
  struct {
    const char* input;
    int32_t status;
    int value;
  } cases[] = {
      {"12\n", finished, 12},
      {"  -17\n", finished, -17},
      {"+5\n", finished, 5},
      {"\t7 8\n", finished, 7},
      {"12x\n", finished, 12},
      {"32767\n", finished, 32767},
      {"32768\n", badnumber, 0},
      {"99999999\n", badnumber, 0},
      {"- 17\n", badnumber, 99},  // the sign must be followed by a digit; nothing stored
      {"abc\n", badnumber, 99},
      {"   \n", badnumber, 99},  // line ends are not skipped
      {"16#ff\n", finished, 255},
      {"16#7FFF\n", finished, 32767},
      {"16#FFFF\n", finished, -1},
      {"16#8000\n", badnumber, 0},
      {"2#101\n", finished, 5},
      {"2#1111111111111111\n", finished, -1},
      {"8#777\n", finished, 511},
      {"10#5\n", badnumber, 0},
      {"16#fg\n", badnumber, 0},
      {"16# \n", badnumber, 0},
      // Input that ends without a line end: a number that is there is read;
      // only input exhausted before the number's first character is past
      // the end, and input that ends right after the sign gives nothing.
      {"", pastend, 99},
      {"  ", pastend, 99},
      {"5", finished, 5},
      {"-5", finished, -5},
      {"  32767", finished, 32767},
      {"16#ff", finished, 255},
      {"-", finished, 99},
      {"x", badnumber, 99},
  };
  for (auto& c : cases) {
    reading r = read_one(c.input, 1);
    EXPECT_EQ(c.status, r.status) << "input \"" << c.input << "\"";
    EXPECT_EQ(c.value, r.cell.ival()) << "input \"" << c.input << "\"";
  }
}

TEST(TextIO, ReadingReals) {
  struct {
    const char* input;
    int32_t status;
    double value;
  } cases[] = {
      {"5\n", finished, 5},
      {"5.0\n", finished, 5},
      {"5e3\n", finished, 5000},
      {"-1.5E-3\n", finished, -0.0015},
      {"1.5e+2\n", finished, 150},
      {"0.00001\n", finished, 0.00001},
      {"000123.25\n", finished, 123.25},
      {"1e37\n", finished, 1e37},
      {"9.9e37\n", finished, 9.9e37},
      {"1e-400\n", finished, 0},
      {"1e38\n", badnumber, 1},  // one digit and an exponent of 38: beyond 38 digits
      {".5\n", badnumber, 99},
      {"5.\n", badnumber, 5},
      {"-2e\n", badnumber, -2},
      {"3e99999\n", badnumber, 3},
      {"", pastend, 99},
      {" ", pastend, 99},
      {"2.5", finished, 2.5},
      {"-7", finished, -7},
      {"1e3", finished, 1000},
      {"5.", badnumber, 5},
      {"+", finished, 99},
  };
  for (auto& c : cases) {
    reading r = read_one(c.input, 3);
    EXPECT_EQ(c.status, r.status) << "input \"" << c.input << "\"";
    EXPECT_DOUBLE_EQ(c.value, r.cell.rval()) << "input \"" << c.input << "\"";
  }
}

TEST(TextIO, LineEndsLookAheadAndCharacters) {
  // Two integers on one line; on two lines the second read fails without readln.
  EXPECT_EQ(34, read_one("12 34\n", 1, 2).cell.ival());
  reading r = read_one("12\n34\n", 1, 2);
  EXPECT_EQ(badnumber, r.status);
  EXPECT_EQ(12, r.cell.ival());

  // read(i); read(c); read(c); readln; read(i); eoln; eof: the x ended the
  // number and is not delivered again; at the line end a character read gets
  // the line end itself.
  asmprog p;
  p.global("i", ints);
  p.global("c", chars);
  int comma = p.string(",");
  auto show = [&](int adr, int y) {
    p.emit(oc_ldaddr, 1, adr);
    p.emit(oc_readip, 0, y);
    p.emit(oc_ldval, 1, adr);
    p.emit(oc_wrval, 0, 1);
    p.emit(oc_ldcon_i, 0, 1);
    p.emit(oc_wrstr, 0, comma);
  };
  show(5, 1);
  show(6, 4);
  show(6, 4);
  p.emit(oc_rdlin);
  show(5, 1);
  for (int f : {18, 17}) {
    p.emit(oc_stfun, 0, f);
    p.emit(oc_wrval, 0, 2);
  }
  p.emit(oc_rdlin);
  p.emit(oc_stfun, 0, 17);
  p.emit(oc_wrval, 0, 2);
  p.emit(oc_rdlin);  // past the end
  p.emit(oc_stop);
  vm v(p, "12xy\nrest\n-3\n");
  EXPECT_EQ("12,121,10,-3,TRUEFALSETRUE", v.run());
  EXPECT_EQ(pastend, v.m.status);
}

TEST(TextIO, RealFormats) {
  struct {
    double x;
    bool has_width;
    int w;
    const char* text;
  } sci[] = {
      {1.5, false, 0, " 1.500000000000000E+000"},
      {1.5, true, 9, " 1.5E+000"},
      {1.5, true, 5, " 1.5E+000"},
      {-0.0015, true, 10, "-1.50E-003"},
      {1.5, true, 30, "        1.500000000000000E+000"},
      {1.5, true, -3, " 1.500000000000000E+000"},
      {-0.0, false, 0, " 0.000000000000000E+000"},
      {9.99, true, 9, " 1.0E+001"},
      {1.25, true, 9, " 1.3E+000"},
      {123456.0, true, 12, " 1.2346E+005"},
      {5e-324, false, 0, " 4.940656458412465E-324"},
      {1.7976931348623157e308, false, 0, " 1.797693134862316E+308"},
      {NAN, false, 0, "Nan"},
      {INFINITY, true, 6, "  +Inf"},
      {-INFINITY, false, 0, "-Inf"},
  };
  for (auto& c : sci) EXPECT_EQ(c.text, real_text(c.x, c.has_width, c.w)) << c.x << ":" << c.w;

  struct {
    double x;
    int w, d;
    const char* text;
  } fixed[] = {
      {3.14159, 8, 2, "    3.14"},
      {3.14159, 8, 0, "       3"},
      {2.5, 0, 0, "3"},
      {-2.5, 0, 0, "-3"},
      {-0.001, 6, 2, " -0.00"},
      {-0.0, 0, 1, "0.0"},
      {0.125, 0, 2, "0.13"},
      {999.96, 0, 1, "1000.0"},
      {0.1, 0, 20, "0.1000000000000000"},
      {1e36, 10, 2, " 1.00E+036"},
      {1.5, 10, -1, " 1.50E+000"},
      {NAN, 5, 2, "  Nan"},
  };
  for (auto& c : fixed) EXPECT_EQ(c.text, fixed_text(c.x, c.w, c.d)) << c.x << ":" << c.w << ":" << c.d;
}

TEST(TextIO, WritingValues) {
  asmprog p;
  int hello = p.string("hello");
  auto value = [&](int v, int sel, int w = -1000) {
    p.emit(oc_ldcon_i, 0, v);
    if (w == -1000) {
      p.emit(oc_wrval, 0, sel);
    } else {
      p.emit(oc_ldcon_i, 0, w);
      p.emit(oc_wrfmt, 0, sel);
    }
  };
  value(-42, 1);
  value(42, 1, 5);
  value(1, 2, 6);
  value(0, 2);
  value(65, 3, 3);
  value(0, 5);       // the empty set
  value(-1, 5, 19);  // an integer's 16 bits seen as a set: no element 16
  p.emit(oc_ldcon_i, 0, 5);
  p.emit(oc_wrstr, 0, hello);
  p.emit(oc_ldcon_i, 0, 5);
  p.emit(oc_ldcon_i, 0, 8);
  p.emit(oc_wrstr, 1, hello);
  p.emit(oc_ldcon_i, 0, 5);
  p.emit(oc_ldcon_i, 0, 2);
  p.emit(oc_wrstr, 1, hello);
  value(7, 9);  // an unknown selector writes nothing
  p.emit(oc_wrlin);
  value(200, 3);  // not a character: halts, writes nothing
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("-42   42  TRUEFALSE  A00000000000000000  01111111111111111hello   hellohello\n", v.run());
  EXPECT_EQ(badchar, v.m.status);
  EXPECT_EQ(4, v.top());
}

TEST(TextIO, NumberBases) {
  EXPECT_EQ("      FF", based_text(255, 16));
  EXPECT_EQ("    FFFF", based_text(-1, 16));
  EXPECT_EQ("     101", based_text(5, 2));
  EXPECT_EQ("1111111111111111", based_text(-1, 2));
  EXPECT_EQ("         10", based_text(8, 8));
  EXPECT_EQ("     100", based_text(100, 10));
  EXPECT_EQ("      -7", based_text(-7, 3));

  asmprog p;  // a bitset is written through its integer encoding
  p.emit(oc_ldcon_i, 0, 16);
  p.emit(oc_power2);
  p.emit(oc_ldcon_i, 0, 16);
  p.emit(oc_wrbas, 0, 5);
  p.emit(oc_ldcon_i, 0, 4095);
  p.emit(oc_ldcon_i, 0, 8);
  p.emit(oc_wrbas, 0, 1);
  p.emit(oc_stop);
  vm v(p);
  EXPECT_EQ("    8000       7777", v.run());
}

// The console instructions write ANSI sequences to a terminal only.
TEST(TextIO, ConsoleCodesAndKeys) {
  asmprog p;
  auto two = [&](int a, int b, int op) {
    p.emit(oc_ldcon_i, 0, a);
    p.emit(oc_ldcon_i, 0, b);
    p.emit(op);
  };
  auto one = [&](int a, int op) {
    p.emit(oc_ldcon_i, 0, a);
    p.emit(op);
  };
  two(5, 3, oc_gtoxy);
  two(81, 1, oc_gtoxy);   // outside the 80 x 25 screen: nothing
  two(261, 2, oc_gtoxy);  // the low 8 bits: column 5
  p.emit(oc_clscr);
  one(14, oc_txtcol);
  one(20, oc_txtcol);  // red, blinking
  one(9, oc_txtbg);    // the low 3 bits: blue
  for (int f : {27, 26, 27, 26}) {
    p.emit(oc_stfun, 0, f);
    p.emit(oc_wrval, 0, 1);
  }
  p.emit(oc_stop);
  vm tty(p, "a", true);
  EXPECT_EQ("\x1b[3;5H\x1b[2;5H\x1b[2J\x1b[H\x1b[25;93m\x1b[5;31m\x1b[44m197026\x1b[0m\x1b[?25h", tty.run());
  vm file(p, "a", false);
  EXPECT_EQ("197026", file.run());  // readkey at the end of input gives 26
}

// The colours a program sets are the terminal's own again when its run
// ends (the driver's lines and the prompt follow), and apply again when a
// rerun starts; a run that set none leaves the terminal alone.
TEST(TextIO, ColoursEndWithTheRunAndComeBackWithTheNext) {
  asmprog p;
  p.emit(oc_stfun, 0, 26);  // the colours are set when the key is "c"
  p.emit(oc_ldcon_i, 0, 'c');
  p.emit(oc_relequ_i);
  int skip = p.emit(oc_jmpiz);
  p.emit(oc_ldcon_i, 0, 20);
  p.emit(oc_txtcol);
  p.emit(oc_ldcon_i, 0, 2);
  p.emit(oc_txtbg);
  p.patch(skip, p.here());
  p.emit(oc_ldcon_i, 0, 'x');
  p.emit(oc_wrval, 0, 3);
  p.emit(oc_stop);
  const std::string coloured = "\x1b[5;31m\x1b[42mx\x1b[0m\x1b[?25h";
  vm tty(p, "nc", true);
  EXPECT_EQ("x", tty.run());
  EXPECT_EQ(coloured, tty.run());
  EXPECT_EQ(coloured, tty.run());  // set in the run before
  vm file(p, "c", false);
  EXPECT_EQ("x", file.run());
}

TEST(TextIO, EscapeSequencesAndKeyDecoding) {
  EXPECT_EQ("\x1b[12;40H", ansi_gotoxy(40, 12));
  EXPECT_EQ("\x1b[25;30m", ansi_textcolor(0, false));
  EXPECT_EQ("\x1b[25;33m", ansi_textcolor(6, false));   // brown
  EXPECT_EQ("\x1b[25;97m", ansi_textcolor(15, false));  // white
  EXPECT_EQ("\x1b[5;90m", ansi_textcolor(8, true));     // dark grey, blinking
  EXPECT_EQ("\x1b[46m", ansi_textbackground(3));        // cyan
  struct {
    const char* bytes;
    int key;
  } keys[] = {
      {"a", 97},           {"\r", 13},         {"\x7f", 8},         {"\x1b", 27},
      {"\x1b[A", 200},     {"\x1b[B", 208},    {"\x1b[C", 205},     {"\x1b[D", 203},
      {"\x1bOH", 199},     {"\x1b[4~", 207},   {"\x1b[5~", 201},    {"\x1b[6~", 209},
      {"\x1b[3~", 211},    {"\x1b[2~", 210},   {"\x1bOP", 187},     {"\x1b[15~", 191},
      {"\x1b[21~", 196},   {"\x1b[24~", 262},  {"\x1b[1;5A", 200},  {"\x1b[[A", 187},
      {"\x1b[99~", 27},
  };
  for (auto& k : keys) EXPECT_EQ(k.key, decode_key(k.bytes)) << k.bytes + 1;
}
