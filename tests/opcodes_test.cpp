// Translation of compiler instructions, listing texts and trace lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/opcodes.h"
#include "tests/trace_layout.h"

using namespace vlt;

namespace {

// One expected translation: op, x, y and type describe the compiler instruction, code, ox and oy
// the object instruction. For example {wrsfm, 0, 12, notyp, 28, 1, 12} says that wrsfm shares code
// 28 with wrstr and is told apart by x = 1.
struct translation_case {
  opcode op;
  // These are narrowed to int8_t and int16_t when the order is built, so x must stay within
  // -128..127 and y within -32768..32767 for a row to test the values it shows.
  int x, y;
  types type;
  int code, ox, oy;  // code -1: no object instruction
};

// One row per rule of the translation, and every typed variant.
const translation_case translation_cases[] = {
    // copied with x and y
    {ldadr, 2, 7, notyp, 0, 2, 7},     {ldval, 1, 5, ints, 1, 1, 5},
    {ldind, 3, 6, reals, 2, 3, 6},     {updis, 1, 3, notyp, 3, 1, 3},
    {cobeg, 0, 0, notyp, 4, 0, 0},     {coend, 0, 0, notyp, 5, 0, 0},
    {vlt::wait, 1, 0, notyp, 6, 1, 0}, {vlt::signal, 0, 0, notyp, 7, 0, 0},
    {stfun, 0, 15, reals, 8, 0, 15},   {ixrec, 0, 3, notyp, 9, 0, 3},
    {mrkstk, 1, 60, notyp, 18, 1, 60}, {callsub, 1, 4, notyp, 19, 1, 4},
    {ixary, 0, 2, ints, 21, 0, 2},     {ldblk, 0, 9, notyp, 22, 0, 9},
    {cpblk, 0, 9, notyp, 23, 0, 9},    {stop, 0, 0, notyp, 31, 0, 0},
    {retproc, 1, 0, notyp, 32, 1, 0},  {retfun, 0, 0, ints, 33, 0, 0},
    {repadr, 0, 0, ints, 34, 0, 0},    {notop, 0, 0, bools, 35, 0, 0},
    {selec0, 1, 2, notyp, 64, 1, 2},   {delay, 0, 0, notyp, 67, 0, 0},
    {resum, 0, 0, notyp, 68, 0, 0},    {enmon, 0, 0, notyp, 69, 0, 0},
    {exmon, 0, 0, notyp, 70, 0, 0},    {mexec, 0, 88, notyp, 71, 0, 88},
    {mretn, 0, 0, notyp, 72, 0, 0},    {rep1c, 1, 9, ints, 102, 1, 9},
    // copied with y only
    {jmp, 3, 12, notyp, 10, 0, 12},    {jmpiz, 1, 13, notyp, 11, 0, 13},
    {case1, 1, 40, ints, 12, 0, 40},   {for1up, 1, 20, ints, 14, 0, 20},
    {for2up, 1, 21, chars, 15, 0, 21}, {ifloat, 1, 1, notyp, 26, 0, 1},
    {wrstr, 1, 17, notyp, 28, 0, 17},  {chanrd, 4, 2, notyp, 66, 0, 2},
    {lobnd, 1, -32766, ints, 74, 0, -32766}, {hibnd, 1, 126, chars, 75, 0, 126},
    {ecall, 1, 2, notyp, 99, 0, 2},    {acpt1, 4, 2, notyp, 100, 0, 2},
    {acpt2, 4, 2, notyp, 101, 0, 2},   {rep2c, 1, 30, ints, 103, 0, 30},
    {enmap, 1, 0, notyp, 106, 0, 0},   {prtjmp, 1, 44, notyp, 129, 0, 44},
    {prtcnd, 1, 50, notyp, 133, 0, 50},
    // without operands
    {case2, 1, 1, notyp, 13, 0, 0},    {w2frm, 1, 1, reals, 37, 0, 0},
    {store, 1, 1, ints, 38, 0, 0},     {modop, 1, 1, ints, 59, 0, 0},
    {rdlin, 1, 1, notyp, 62, 0, 0},    {wrlin, 1, 1, notyp, 63, 0, 0},
    {slabl, 1, 1, notyp, 78, 0, 0},    {blokk, 1, 1, notyp, 78, 0, 0},
    {param, 1, 1, notyp, 78, 0, 0},    {sleap, 1, 1, notyp, 97, 0, 0},
    {procv, 1, 1, notyp, 98, 0, 0},    {power2, 1, 1, notyp, 104, 0, 0},
    {btest, 1, 1, notyp, 105, 0, 0},   {sinit, 1, 1, notyp, 121, 0, 0},
    {prtsel, 1, 1, notyp, 130, 0, 0},  {prtslp, 1, 1, notyp, 131, 0, 0},
    {gtoxy, 1, 1, notyp, 140, 0, 0},   {clscr, 1, 1, notyp, 141, 0, 0},
    {txtcol, 1, 1, notyp, 142, 0, 0},  {txtbg, 1, 1, notyp, 143, 0, 0},
    {maxst, 1, 1, notyp, 144, 0, 0},
    // by operation and type
    {ldcon, 1, 3, reals, 25, 0, 3},    {ldcon, 1, -5, ints, 24, 0, -5},
    {ldcon, 0, 100, adrs, 24, 0, 100}, {readip, 0, 0, notyp, 27, 0, 1},
    {readip, 0, 0, ints, 27, 0, 1},    {readip, 0, 0, reals, 27, 0, 3},
    {readip, 0, 0, chars, 27, 0, 4},   {readip, 0, 0, bools, -1, 0, 0},
    {wrval, 0, 0, notyp, 29, 0, 1},    {wrval, 0, 0, ints, 29, 0, 1},
    {wrval, 0, 0, semafors, 29, 0, 1}, {wrval, 0, 0, bools, 29, 0, 2},
    {wrval, 0, 0, chars, 29, 0, 3},    {wrval, 0, 0, reals, 29, 0, 4},
    {wrval, 0, 0, bitsets, 29, 0, 5},  {wrval, 0, 0, enums, -1, 0, 0},
    {wrfrm, 0, 0, ints, 30, 0, 1},     {wrfrm, 0, 0, bools, 30, 0, 2},
    {wrfrm, 0, 0, chars, 30, 0, 3},    {wrfrm, 0, 0, reals, 30, 0, 4},
    {wrfrm, 0, 0, bitsets, 30, 0, 5},  {wrfrm, 0, 0, arrays, -1, 0, 0},
    {wrsfm, 0, 12, notyp, 28, 1, 12},  {wrbas, 0, 0, ints, 107, 0, 1},
    {wrbas, 0, 0, bitsets, 107, 0, 5}, {negate, 1, 2, ints, 36, 1, 2},
    {negate, 1, 2, reals, 79, 1, 2},   {negate, 0, 0, bools, -1, 0, 0},
    {relequ, 0, 0, ints, 45, 0, 0},    {relneq, 0, 0, chars, 46, 0, 0},
    {rellt, 0, 0, enums, 47, 0, 0},    {relle, 0, 0, bools, 48, 0, 0},
    {relgt, 0, 0, notyp, 49, 0, 0},    {relge, 0, 0, ints, 50, 0, 0},
    {relequ, 0, 0, reals, 39, 0, 0},   {relneq, 0, 0, reals, 40, 0, 0},
    {rellt, 0, 0, reals, 41, 0, 0},    {relle, 0, 0, reals, 42, 0, 0},
    {relgt, 0, 0, reals, 43, 0, 0},    {relge, 0, 0, reals, 44, 0, 0},
    {relequ, 0, 0, bitsets, 112, 0, 0}, {relneq, 0, 0, bitsets, 113, 0, 0},
    {rellt, 0, 0, bitsets, 114, 0, 0}, {relle, 0, 0, bitsets, 115, 0, 0},
    {relgt, 0, 0, bitsets, 116, 0, 0}, {relge, 0, 0, bitsets, 117, 0, 0},
    {relequ, 0, 0, records, -1, 0, 0}, {orop, 0, 0, bools, 51, 0, 0},
    {orop, 0, 0, bitsets, 118, 0, 0},  {andop, 0, 0, bools, 56, 0, 0},
    {andop, 0, 0, bitsets, 120, 0, 0}, {add, 0, 0, ints, 52, 0, 0},
    {add, 0, 0, reals, 54, 0, 0},      {sub, 0, 0, ints, 53, 0, 0},
    {sub, 0, 0, reals, 55, 0, 0},      {sub, 0, 0, bitsets, 119, 0, 0},
    {mul, 0, 0, ints, 57, 0, 0},       {mul, 0, 0, reals, 60, 0, 0},
    {divop, 0, 0, ints, 58, 0, 0},     {divop, 0, 0, reals, 61, 0, 0},
    {chanwr, 4, 1, ints, 65, 0, 1},    {chanwr, 0, 1, enums, 65, 0, 1},
    {chanwr, 0, 1, bitsets, 65, 0, 1}, {chanwr, 0, 6, records, 65, 1, 6},
    {chanwr, 0, 0, synchros, 65, 1, 0}, {prtex, 1, 9, notyp, 132, 1, 0},
    {pref, 1, 9, notyp, 96, 0, 0},     {selec1, 0, 0, notyp, 24, 0, -1},
    {selec1, 3, 2, notyp, 24, 0, 2},   {selec1, 4, 17, notyp, 24, 0, 17},
    {selec1, 5, 40, notyp, 24, 0, 40}, {selec1, 1, 5, notyp, -1, 0, 0},
    {rdkey, 0, 0, notyp, -1, 0, 0},    {keyprsd, 0, 0, notyp, -1, 0, 0},
};

}  // namespace

// Runs the rows through translate, then checks that each opcode had at least one row, so a new
// opcode without a case fails here. A missing type variant of an opcode that already has a row is
// not noticed.
TEST(Translation, EveryRule) {
  bool seen[nopcodes] = {};
  for (const auto& c : translation_cases) {
    // Names the row in failure messages by mnemonic and type suffix, since the checks below show
    // only numbers.
    SCOPED_TRACE(std::string(mnemonic(c.op)) + type_suffix(c.type));
    seen[c.op] = true;
    order o{c.op, int8_t(c.x), int16_t(c.y), c.type, 1};
    // translate has to overwrite these start values. No row expects a code of -7 or an x of 9, and
    // case2 with operands 1 and 1 must give 0 and 0, so an operand that was left alone is caught.
    objorder out{-7, 9, 9};
    bool ok = translate(o, out);
    // For a refused instruction only the return value counts; the contents of out are not checked.
    if (c.code < 0) {
      EXPECT_FALSE(ok);
      continue;
    }
    // Stops the test at once, because comparing the fields of a failed translation would only add
    // misleading messages.
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.code, out.op);
    EXPECT_EQ(c.ox, out.x);
    EXPECT_EQ(c.oy, out.y);
  }
  for (int op = 0; op < nopcodes; op++) EXPECT_TRUE(seen[op]) << "no case for " << mnemonic(opcode(op));
}

// A warning is not a refusal: pref still translates and returns true. The text has no line end
// here, while the warnings collected by encodeobject end each one with a newline.
TEST(Translation, OnlyPrefWarns) {
  const char* warning = nullptr;
  objorder out;
  ASSERT_TRUE(translate(order{pref, 0, 0, notyp, 0}, out, &warning));
  ASSERT_NE(nullptr, warning);
  EXPECT_STREQ("w - priorities not implemented", warning);
  // The pointer still holds the text from pref, so translate itself must set it back to null.
  // Otherwise a loop sharing one pointer would report the warning again for the next instruction.
  ASSERT_TRUE(translate(order{ldcon, 0, 1, ints, 0}, out, &warning));
  EXPECT_EQ(nullptr, warning);
}

TEST(ListingTexts, MnemonicsSuffixesAndNames) {
  for (int op = 0; op < nopcodes; op++) {
    size_t len = std::strlen(mnemonic(opcode(op)));
    // Mnemonics are 5 characters wide, apart from txtcol and keyprsd with 6. A new mnemonic of
    // another length fails here.
    EXPECT_EQ(op == txtcol || op == keyprsd ? 6u : 5u, len) << op;
  }
  // The qualifier keeps the enumerator apart from the C library's signal function.
  EXPECT_STREQ("signl", mnemonic(vlt::signal));
  EXPECT_STREQ("kbprsd", mnemonic(keyprsd));
  // The texts are not always the enumerator names: prtsel is listed as prsel and retfun as retfn.
  EXPECT_STREQ("prsel", mnemonic(prtsel));
  EXPECT_STREQ("retfn", mnemonic(retfun));
  EXPECT_STREQ(".r  ", type_suffix(reals));
  EXPECT_STREQ(".adr", type_suffix(adrs));
  EXPECT_STREQ(".enm", type_suffix(enums));
  EXPECT_STREQ(".bs ", type_suffix(bitsets));
  // A type without a suffix gives four blanks rather than an empty string, the same width as ".r
  // " or ".adr".
  EXPECT_STREQ("    ", type_suffix(semafors));
  EXPECT_STREQ("enum type", type_name(enums));
  EXPECT_STREQ("synch", type_name(synchros));
  EXPECT_STREQ("protq", type_name(protq));
  EXPECT_STREQ("xgrdproc    ", kind_name(xgrdproc));
  // Kind names are padded with blanks to 12 characters, so this holds for the short ones as well.
  for (int k = 0; k < nobjcts; k++) EXPECT_EQ(12u, std::strlen(kind_name(objct(k))));
}

// A line is the pc in at least 4 places between brackets, the name right-aligned in 12, then x and
// y in at least 5 places each. Wider numbers are not cut: y = -32768 takes 6 places and runs into
// x, as in "-7-32768". A message takes the place of name and operands when the code or its type
// operand is unknown.
TEST(Trace, Lines) {
  struct {
    // Plain ints, so that codes outside the table, such as -3 or 145, can be passed. The operands
    // can choose the name: code 24 prints as ldcon.i with y = 5 but as selec1 with y = -1.
    int pc, op, x, y;
    const char* line;
  } cases[] = {
      {12, 24, 0, 5, "[  12]     ldcon.i    0    5\n"},
      {3, 24, 0, -1, "[   3]      selec1    0   -1\n"},
      {0, 96, 0, 0, "[   0]        pref    0    0\n"},
      {9, 144, 0, 0, "[   9]       maxst    0    0\n"},
      {1, 27, 0, 1, "[   1]    readip.i    0    1\n"},
      {1, 27, 0, 3, "[   1]    readip.r    0    3\n"},
      {1, 27, 0, 4, "[   1]    readip.c    0    4\n"},
      {1, 27, 0, 2, "[   1]  Invalid type in readip\n"},
      {2, 28, 0, 7, "[   2]       wrstr    0    7\n"},
      {2, 28, 1, 7, "[   2]       wrsfm    1    7\n"},
      {2, 28, 2, 7, "[   2]  Invalid type in write\n"},
      {4, 29, 0, 5, "[   4]    wrval.bs    0    5\n"},
      {4, 30, 0, 2, "[   4]     wrfmt.b    0    2\n"},
      {4, 29, 0, 0, "[   4]  Invalid type in  wrval\n"},
      {4, 30, 0, 6, "[   4]  Invalid type in  wrval\n"},
      {5, 65, 0, 1, "[   5]      chanwr    0    1\n"},
      {5, 65, 1, 3, "[   5]   chanwr.sp    1    3\n"},
      {5, 65, 4, 1, "[   5]  Invalid type in chanwr\n"},
      {6, 107, 0, 1, "[   6]     wrbas.i    0    1\n"},
      {6, 107, 0, 5, "[   6]       wrbas    0    5\n"},
      {6, 107, 0, 2, "[   6]  Invalid type in wrbas\n"},
      {7, 112, 0, 0, "[   7]   relequ.bs    0    0\n"},
      {7, 54, 0, 0, "[   7]         add    0    0\n"},
      {8, 16, 0, 0, "[   8]  Don't know how to decode opcode: 16\n"},
      {8, 145, 0, 0, "[   8]  Don't know how to decode opcode: 145\n"},
      {8, -3, 0, 0, "[   8]  Don't know how to decode opcode: -3\n"},
      {12345, 10, -7, -32768, "[12345]         jmp   -7-32768\n"},
      {4, 29, 0, 1, "[   4]     wrval.i    0    1\n"},
      {4, 29, 0, 3, "[   4]     wrval.c    0    3\n"},
      {4, 29, 0, 4, "[   4]     wrval.r    0    4\n"},
      {4, 30, 0, 5, "[   4]    wrfmt.bs    0    5\n"},
      {1, 27, 0, 5, "[   1]  Invalid type in readip\n"},
      {1, 27, 0, -1, "[   1]  Invalid type in readip\n"},
      {5, 65, -1, 1, "[   5]  Invalid type in chanwr\n"},
      {0, 71, -128, 32767, "[   0]       mexec -12832767\n"},
      {10000, 4, 127, -9999, "[10000]       cobeg  127-9999\n"},
      {8, 2147483647, 0, 0, "[   8]  Don't know how to decode opcode: 2147483647\n"},
      {8, -2147483647 - 1, 0, 0, "[   8]  Don't know how to decode opcode: -2147483648\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, trace_line(c.pc, c.op, c.x, c.y));
}

// Checked for every code against a spread of operands that selects each
// name form and message, and numbers at the edges of their widths.
TEST(Trace, EveryCodeAndOperandFollowsTheLayout) {
  // 9999 is the last pc that fits the 4 places and 10000 the first that widens the line; -1 adds a
  // sign.
  const int pcs[] = {0, 7, 999, 1000, 9999, 10000, cmax, -1};
  // -128 and 127 are the ends of int8_t. The values near 0 switch between name forms, as x = 0 and
  // x = 1 do for chanwr and chanwr.sp.
  const int xs[] = {-128, -2, -1, 0, 1, 2, 127};
  // 0 to 6 covers the type operands 1 to 5 and one value past each end. -9999 just fills 5 places,
  // while -10000 needs 6.
  const int ys[] = {-32768, -10000, -9999, -1, 0, 1, 2, 3, 4, 5, 6, 9999, 10000, 32767};
  // The smallest int is written as a difference because 2147483648 does not fit an int, so its
  // negation would not be an int constant.
  std::vector<int> ops{-2147483647 - 1, 2147483647};
  // Runs from two codes below zero to six past maxobjcode, so unassigned codes at both ends and in
  // between, such as 16, are checked for their message.
  for (int op = -2; op <= maxobjcode + 6; op++) ops.push_back(op);
  int differences = 0;
  for (int op : ops)
    for (int pc : pcs)
      for (int x : xs)
        for (int y : ys) {
          // layout_line gives the expected text independently of the table of cases above, for 8 *
          // 7 * 14 = 784 operand combinations per code.
          std::string want = layout_line(pc, op, x, y), got = trace_line(pc, op, x, y);
          // The counter goes up only on a mismatch, because && skips it when the lines agree. Only
          // the first ten are printed, so a broken format does not flood the output.
          if (want != got && ++differences <= 10) ADD_FAILURE() << "want " << want << " got " << got;
          char line[trace_line_max];
          // format_trace_line writes into the caller's buffer and must return the length of the
          // same line, without counting a terminator. The buffer of trace_line_max has to hold
          // even the longest message.
          EXPECT_EQ(got.size(), format_trace_line(line, pc, op, x, y));
        }
  // Fails with the full number of differences, including those beyond the ten that were printed.
  EXPECT_EQ(0, differences);
}
