// Text for a terminal: control characters and stray bytes shown visibly.
#include <gtest/gtest.h>

#include "common/visible.h"

TEST(Visible, ControlsAndStrayBytesAreShownTextIsKept) {
  struct {
    std::string in, text, word;
  } cases[] = {
      {"plain text, tab\tand line\n", "plain text, tab\tand line\n", "plain text, tab\tand line^J"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m", "^[[31mred^[[0m"},
      {std::string("a\0b", 3), "a^@b", "a^@b"},
      {"\r\x7f\x1f\x07", "^M^?^_^G", "^M^?^_^G"},
      // Well-formed UTF-8 stays, up to four bytes.
      {"d\xc3\xa9j\xc3\xa0 \xe2\x86\x92 \xf0\x9f\x99\x82", "d\xc3\xa9j\xc3\xa0 \xe2\x86\x92 \xf0\x9f\x99\x82",
       "d\xc3\xa9j\xc3\xa0 \xe2\x86\x92 \xf0\x9f\x99\x82"},
      // The controls U+0080..U+009F (the one-byte escape of U+009B among them).
      {"\xc2\x9b" "2J\xc2\xa0", "\\xc2\\x9b" "2J\xc2\xa0", "\\xc2\\x9b" "2J\xc2\xa0"},
      // A lone byte, a stray continuation, an overlong form, a surrogate,
      // past U+10FFFF, a sequence cut short by the end.
      {"\xff\x80\xc0\xaf", "\\xff\\x80\\xc0\\xaf", "\\xff\\x80\\xc0\\xaf"},
      {"\xed\xa0\x80\xf4\x90\x80\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"\xe2\x86", "\\xe2\\x86", "\\xe2\\x86"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, vlt::visible_text(c.in)) << c.in;
    EXPECT_EQ(c.word, vlt::visible_word(c.in)) << c.in;
  }
}
