// The map file's format: what is written reads back, and every damaged number is refused with its reason.
#include <gtest/gtest.h>

#include "common/vmap.h"

namespace {

using vlt::srcplace;

vlt::vmap sample() {
  vlt::vmap m;
  m.objhash = 0x0123456789abcdefull;
  m.lines = {{3, "\tx := a div b"}, {12, "end."}};
  // One {line, column} pair for each instruction, numbered from 0. Instruction 2 has {0, 0}, which
  // stands for no source place.
  m.code = {{3, 2}, {3, 9}, {0, 0}, {12, 1}};
  return m;
}

TEST(Vmap, WrittenMapReadsBack) {
  const std::string text = vlt::encode_map(sample());
  // The text is spelled out because a round trip alone would still pass if writer and reader
  // changed together. The 4 after the hash counts the code entries, and each line record gives its
  // length before its text.
  EXPECT_EQ("veltra map 1\n"
            "object 0123456789abcdef 4\n"
            "line 3 13 \tx := a div b\n"
            "line 12 4 end.\n"
            "code\n3 2\n3 9\n0 0\n12 1\nend\n",
            text);
  vlt::vmap back;
  std::string why;
  ASSERT_TRUE(vlt::decode_map(text, back, &why)) << why;
  EXPECT_EQ(sample().objhash, back.objhash);
  EXPECT_EQ(sample().lines, back.lines);
  EXPECT_EQ(sample().code, back.code);
}

TEST(Vmap, DamagedMapsAreRefused) {
  const std::string good = vlt::encode_map(sample());
  // Swaps the first occurrence of from in the good map, so each case carries a single fault.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    // If the format changes and from is gone, this names the stale pattern; the undamaged map
    // returned would then decode.
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // Lengths decide where a text stops: from "end." only 31 characters remain, so 40 is cut short,
  // while 10 takes in the line end and "code".
  struct {
    std::string text, why;
  } cases[] = {
      {"", "it is not a map file"},
      {"veltra listing 1\n", "it is not a map file"},
      {with("map 1", "map 7"), "it is of another version (7)"},
      {with("map 1", "map 01"), "its version is not a number from 0 to 999999"},
      {with("0123456789abcdef", "0123456789ABCDEF"), "its object hash is not 16 hexadecimal digits"},
      {with("abcdef 4", "abcdef 4001"), "its instruction count is not a number from 0 to 4000"},
      {with("line 3 13", "line 0 13"), "a line number is not a number from 1 to 1000000"},
      {with("line 12 4", "line 2 4"), "line 2 comes after line 3"},
      {with("line 3 13", "line 3 12"), "line 3 is longer than its length"},
      {with("line 12 4 end.", "line 12 40 end."), "line 12 is cut short"},
      {with("line 12 4 end.", "line 12 10 end."), "line 12 holds a line end"},
      {with("line 3 13", "line 3 99999"), "the length of line 3 is not a number from 0 to 4096"},
      {with("\n3 9\n", "\n3 14\n"), "the place of instruction 1 names column 14 of line 3, which has 13 characters"},
      {with("\n3 9\n", "\n4 1\n"), "the place of instruction 1 names line 4, which the map does not carry"},
      {with("\n0 0\n", "\n0 5\n"), "the place of instruction 2 has a line without a column or a column without a line"},
      {with("\n3 9\n", "\n3 -9\n"), "the column of instruction 1 is not a number from 0 to 4096"},
      {with("12 1\nend\n", "12 1\n"), "it does not end after its code section"},
      {with("12 1\nend\n", "end\n"), "the line of instruction 3 is not a number from 0 to 1000000"},
      {good + "x", "it has more after its end"},
      {with("code\n", ""), "it has no code section"},
  };
  for (const auto& c : cases) {
    // Starts filled, so the emptiness check below shows that a refusal clears old contents, even
    // when the fault is the very last byte.
    vlt::vmap m = sample();
    std::string why;
    EXPECT_FALSE(vlt::decode_map(c.text, m, &why)) << c.text;
    EXPECT_EQ(c.why, why) << c.text;
    EXPECT_TRUE(m.code.empty() && m.lines.empty());
  }
}

// The name is cut at the first dot after the last slash: a.b/prog.x.obj loses .x.obj but keeps the
// directory's dot.
TEST(Vmap, NameFollowsTheObjectFilesOwnName) {
  EXPECT_EQ("prog.vmap", vlt::map_name("prog.obj"));
  EXPECT_EQ("a.b/prog.vmap", vlt::map_name("a.b/prog.x.obj"));
  EXPECT_EQ("out.vmap", vlt::map_name("out"));
  EXPECT_EQ("dir/.vmap", vlt::map_name("dir/.obj"));
}

}  // namespace
