// The object file image: exact bytes, round trip, version check and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/objfile.h"

using namespace vlt;

namespace {

// A small program: two identifiers, one array, two blocks, a real, a string
// and four instructions.
struct fixture {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  // Each row is operation, x, y, type and source line. The line numbers go no further than this
  // array: an instruction takes six bytes in the image, two each for the object code, x and y.
  order code[4] = {
      {ldcon, 0, 5, ints, 1},
      {ldcon, 0, 1, reals, 1},
      {negate, 3, -2, ints, 2},
      {pref, 0, 0, notyp, 3},
  };
  // Counts here must agree with the entries filled in, since the tests derive byte offsets from
  // them. tab, atab, btab and rtab are filled from index 1, stab from index 0.
  fixture() {
    t->ncode = 4;
    t->srcname = "prog.vlt";
    t->progname = make_alfa("demo");
    t->ntab = 1;
    t->tab[1].name = make_alfa("_main");
    t->tab[1].link = -1;
    t->tab[1].object = prozedure;
    t->tab[1].type = notyp;
    t->tab[1].ref = 2;
    t->tab[1].normal = true;
    t->tab[1].lvl = 0;
    // 258 is 0x0102, so its two bytes differ and a swapped byte order would show; the -1 and -3
    // around it do the same for the sign.
    t->tab[1].adr = 258;
    t->tab[1].aux = -3;
    t->natab = 1;
    // The bounds 97 to 99 span three elements of size 1, which gives the 3 at the end.
    t->atab[1] = atabrec{chars, reals, 0, 0, 97, 99, 1, 3};
    t->nbtab = 2;
    t->btab[1] = btabrec{1, 1, 0, 0, 0};
    t->btab[2] = btabrec{1, 1, 5, 7, 250};
    t->nreal = 1;
    t->rtab[1] = 1.5;
    t->nstab = 2;
    t->stab[0] = 'h';
    t->stab[1] = 'i';
    // Has to lie within 0..ntab, or decoding refuses the image.
    t->mainidx = 1;
  }
};

// Overwrites two bytes at offset at, low byte first, negatives in two's complement: -2 becomes fe
// ff. The vector must already reach at + 1, as nothing is grown here.
void put16(std::vector<uint8_t>& v, size_t at, int x) {
  v[at] = uint8_t(x & 0xff);
  v[at + 1] = uint8_t((x >> 8) & 0xff);
}

}  // namespace

TEST(ObjectFile, ExactBytes) {
  fixture f;
  std::vector<uint8_t> image;
  std::string warnings, problem;
  ASSERT_TRUE(encodeobject(*f.t, f.code, image, &warnings, &problem)) << problem;
  EXPECT_EQ("w - priorities not implemented\n", warnings);

  // The layout, field by field, at the offsets the format fixes.
  size_t total = 3 + 2 + 6 * 4 + (1 + 8) + (1 + 4) + 2 + 51 * 2 + 2 + 20 + 2 + 9 * 2 + 800 + 2 + 2 + 2;
  // Starting from zeros means that only nonzero fields need storing below; padding and unused
  // slots are thereby expected to be zero as well.
  std::vector<uint8_t> want(total, 0);
  want[0] = 0, want[1] = 9, want[2] = 33;
  put16(want, 3, 4);
  // The object code depends on operation and type together: ldcon is 24 for ints but 25 for reals.
  const int instr[4][3] = {{24, 0, 5}, {25, 0, 1}, {36, 3, -2}, {96, 0, 0}};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) put16(want, 5 + 6 * i + 2 * k, instr[i][k]);
  // 3 version bytes, 2 for the instruction count and 4 * 6 for the instructions make 29.
  size_t at = 29;
  // The source and program names are a length byte and just that many characters, so everything
  // after them shifts with their length. Names in the identifier table instead fill a fixed 33
  // bytes, which is why link sits at offset 33 of its entry.
  want[at] = 8;
  std::memcpy(&want[at + 1], "prog.vlt", 8);
  at += 9;
  want[at] = 4;
  std::memcpy(&want[at + 1], "demo", 4);
  at += 5;
  put16(want, at, 1);
  at += 2 + 51;  // entry 0 is all zeros
  want[at] = 5;
  std::memcpy(&want[at + 1], "_main", 5);
  put16(want, at + 33, -1);
  want[at + 35] = 3;  // prozedure, 4 bytes
  want[at + 39] = 0;  // notyp
  put16(want, at + 43, 2);
  want[at + 45] = 1;
  want[at + 46] = 0;
  put16(want, at + 47, 258);
  put16(want, at + 49, -3);
  at += 51;
  put16(want, at, 1);
  want[at + 2] = 4;  // chars
  want[at + 6] = 2;  // reals
  put16(want, at + 14, 97);
  put16(want, at + 16, 99);
  put16(want, at + 18, 1);
  put16(want, at + 20, 3);
  at += 22;
  put16(want, at, 2);
  put16(want, at + 2, 1), put16(want, at + 4, 1);
  // A block entry is nine bytes, four 16-bit fields and an owner byte, so block 2 starts at 2 + 9
  // = 11 and its owner is at 19.
  put16(want, at + 11, 1), put16(want, at + 13, 1), put16(want, at + 15, 5), put16(want, at + 17, 7);
  want[at + 19] = 250;
  at += 20;
  const uint8_t onehalf[8] = {0, 0, 0, 0, 0, 0, 0xf8, 0x3f};  // 1.5, little-endian binary64
  std::memcpy(&want[at], onehalf, 8);
  // All hundred real slots are in the image, 100 * 8 bytes, although nreal is 1; no count of them
  // is stored.
  at += 800;
  put16(want, at, 2);
  want[at + 2] = 'h', want[at + 3] = 'i';
  put16(want, at + 4, 1);
  ASSERT_EQ(want.size(), image.size());
  for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(want[i], image[i]) << "byte " << i;
}

TEST(ObjectFile, RoundTripThroughAFile) {
  fixture f;
  f.t->ntab = 60;
  for (int i = 2; i <= 60; i++) {
    char name[8];
    std::snprintf(name, sizeof name, "v%d", i);
    f.t->tab[i].name = make_alfa(name);
    f.t->tab[i].object = variable;
    f.t->tab[i].type = bitsets;
    f.t->tab[i].adr = int16_t(i * 3);
  }
  // Longer than the 200 characters the format holds: writing cuts it rather than failing, so 200
  // come back.
  f.t->srcname = std::string(250, 's');
  std::string name = ::testing::TempDir() + "roundtrip.obj";
  std::string warnings, problem;
  ASSERT_EQ(written, writeobject(name, *f.t, f.code, &warnings, &problem)) << problem;

  auto back = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  std::string version;
  ASSERT_EQ(loaded, readobject(name, *back, code.get(), &version, &problem)) << problem;
  EXPECT_EQ("Compiler version: 0.9.33\n", version);
  EXPECT_EQ(std::string(200, 's'), back->srcname);
  EXPECT_EQ("demo", back->progname.str());
  ASSERT_EQ(60, back->ntab);
  for (int i = 0; i <= 60; i++) {
    // Compares the whole alfa, so the unused characters behind a short name must survive the trip
    // too.
    EXPECT_EQ(0, std::memcmp(&f.t->tab[i].name, &back->tab[i].name, sizeof(alfa)));
    EXPECT_EQ(f.t->tab[i].adr, back->tab[i].adr);
    EXPECT_EQ(f.t->tab[i].type, back->tab[i].type);
  }
  EXPECT_EQ(0, std::memcmp(&f.t->atab[1], &back->atab[1], sizeof(atabrec)));
  // 250 is the highest owner accepted, and it would turn negative if the byte were read as signed.
  EXPECT_EQ(250, back->btab[2].owner);
  EXPECT_EQ(1.5, back->rtab[1]);
  EXPECT_EQ(0.0, back->rtab[100]);
  EXPECT_EQ(2, back->nstab);
  EXPECT_EQ(1, back->mainidx);
  EXPECT_EQ(4, back->ncode);
  EXPECT_EQ(36, code[2].op);
  EXPECT_EQ(3, code[2].x);
  EXPECT_EQ(-2, code[2].y);
  std::remove(name.c_str());
}

TEST(ObjectFile, UntranslatableInstructionIsRefused) {
  fixture f;
  f.code[1] = order{readip, 0, 0, bools, 1};
  std::string name = ::testing::TempDir() + "refused.obj";
  // A file left by an earlier run would make the stat check below fail.
  std::remove(name.c_str());
  std::string problem;
  EXPECT_EQ(untranslatable, writeobject(name, *f.t, f.code, nullptr, &problem));
  EXPECT_NE(std::string::npos, problem.find("instruction 1"));
  struct stat st;
  EXPECT_NE(0, stat(name.c_str(), &st));
  // An old object file of that name stays as it was.
  std::FILE* old = std::fopen(name.c_str(), "wb");
  ASSERT_NE(nullptr, old);
  std::fputs("old", old);
  std::fclose(old);
  // Translation has to finish before the file is opened for writing, as opening would already
  // empty the old one; its three bytes show that it was not touched.
  EXPECT_EQ(untranslatable, writeobject(name, *f.t, f.code, nullptr, &problem));
  EXPECT_EQ(0, stat(name.c_str(), &st));
  EXPECT_EQ(3, st.st_size);
  std::remove(name.c_str());
}

TEST(ObjectFile, CannotCreateOrOpen) {
  fixture f;
  std::string problem;
  EXPECT_EQ(cannot_create, writeobject("/nonexistent/dir/x.obj", *f.t, f.code, nullptr, &problem));
  auto t = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  EXPECT_EQ(cannot_open, readobject("/nonexistent/dir/x.obj", *t, code.get(), nullptr, &problem));
  EXPECT_EQ("No such file or directory", problem);
  // The path exists but is a directory, which must be reported as cannot_open too, not as a
  // damaged file.
  EXPECT_EQ(cannot_open, readobject(::testing::TempDir(), *t, code.get(), nullptr, &problem));
  EXPECT_EQ("Is a directory", problem);
}

TEST(ObjectFile, AFullDiskIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full here";
  std::fclose(full);
  fixture f;
  std::string problem;
  // Opening /dev/full succeeds and writing to it fails with ENOSPC. With buffered output the error
  // may surface only at the flush or close, so those results count as well.
  EXPECT_EQ(write_failed, writeobject("/dev/full", *f.t, f.code, nullptr, &problem));
  EXPECT_EQ(std::strerror(ENOSPC), problem);
  struct stat st;
  EXPECT_EQ(0, stat("/dev/full", &st));  // not removed
}

TEST(ObjectFile, OtherVersionIsRefusedAfterTheVersionLine) {
  fixture f;
  std::vector<uint8_t> image;
  ASSERT_TRUE(encodeobject(*f.t, f.code, image, nullptr, nullptr));
  image[2] = 34;
  auto t = std::make_unique<program_tables>();
  // A marker value: the version is checked before any table is changed, so it must still be there
  // afterwards.
  t->ntab = 7;
  auto code = std::make_unique<objorder[]>(cmax + 1);
  std::string version;
  EXPECT_EQ(wrong_version, decodeobject(image, *t, code.get(), &version, nullptr));
  EXPECT_EQ("Compiler version: 0.9.34\n", version);
  EXPECT_EQ(7, t->ntab);  // untouched
}

TEST(ObjectFile, EveryTruncationIsRefused) {
  fixture f;
  std::vector<uint8_t> image;
  ASSERT_TRUE(encodeobject(*f.t, f.code, image, nullptr, nullptr));
  auto t = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  // Every proper prefix is tried, from the empty image to the one lacking its last byte, so each
  // field is cut at least once.
  for (size_t n = 0; n < image.size(); n++) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + long(n));
    std::string problem;
    ASSERT_EQ(damaged, decodeobject(cut, *t, code.get(), nullptr, &problem)) << n;
    EXPECT_NE(std::string::npos, problem.find("ends early")) << n << ": " << problem;
    // Damage leaves ntab at -1, unlike a wrong version, which leaves the tables alone.
    EXPECT_EQ(-1, t->ntab);
  }
  image.push_back(0);
  std::string problem;
  EXPECT_EQ(damaged, decodeobject(image, *t, code.get(), nullptr, &problem));
  EXPECT_EQ("there is unexpected data after the end", problem);
}

TEST(ObjectFile, CorruptedCountsAndFieldsAreRefused) {
  fixture f;
  std::vector<uint8_t> good;
  ASSERT_TRUE(encodeobject(*f.t, f.code, good, nullptr, nullptr));
  // Offsets into the fixture's image, each built on the one before: ntab_at is 43, tab1 96,
  // natab_at 147, nbtab_at 169, nstab_at 989 and main_at 993. A change to the fixture's names or
  // counts moves them.
  const size_t names = 29, ntab_at = 29 + 9 + 5, tab1 = ntab_at + 2 + 51, natab_at = tab1 + 51;
  const size_t nbtab_at = natab_at + 22, nstab_at = nbtab_at + 20 + 800, main_at = nstab_at + 4;
  // Each case spoils one field, two bytes if wide and one otherwise. Most values are just past a
  // limit, and the exact message shows that a count is checked before it is used: 4001
  // instructions give a range error, not an early end. The main index is bounded by the image's
  // own ntab, here 1.
  struct {
    size_t at;
    int value;
    bool wide;
    const char* problem;
  } cases[] = {
      {3, 4001, true, "the instruction count 4001 is outside 0..4000"},
      {3, -1, true, "the instruction count -1 is outside 0..4000"},
      {names, 201, false, "the source name is longer than 200 characters"},
      {ntab_at, 251, true, "the last identifier index 251 is outside 0..250"},
      {ntab_at, -1, true, "the last identifier index -1 is outside 0..250"},
      {tab1, 33, false, "identifier 1 has a name longer than 32 characters"},
      {tab1 + 35, 9, false, "identifier 1 has an unknown kind"},
      {tab1 + 39, 19, false, "identifier 1 has an unknown type"},
      {tab1 + 45, 2, false, "identifier 1 has an invalid normal flag"},
      {tab1 + 46, 8, false, "identifier 1 has a level above 7"},
      {natab_at, 21, true, "the array count 21 is outside 0..20"},
      {natab_at + 2, 200, false, "array 1 has an unknown type"},
      {nbtab_at, 51, true, "the block count 51 is outside 0..50"},
      {nbtab_at + 2 + 9 + 8, 251, false, "block 2 has an owner above 250"},
      {nstab_at, 3002, true, "the string length 3002 is outside 0..3001"},
      {main_at, 2, true, "the main program index 2 is outside 0..1"},
  };
  auto t = std::make_unique<program_tables>();
  auto code = std::make_unique<objorder[]>(cmax + 1);
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.wide) put16(bad, c.at, c.value);
    else bad[c.at] = uint8_t(c.value);
    std::string problem;
    EXPECT_EQ(damaged, decodeobject(bad, *t, code.get(), nullptr, &problem)) << c.problem;
    EXPECT_EQ(c.problem, problem);
  }
  // A long program name is cut to 32 characters, as the format allows.
  std::vector<uint8_t> longname(good.begin(), good.begin() + 38);
  // Bytes 38 to 42 held the length 4 and "demo"; a length of 40 and forty letters replace them,
  // and the rest follows from byte 43.
  longname.push_back(40);
  for (int i = 0; i < 40; i++) longname.push_back('p');
  longname.insert(longname.end(), good.begin() + 43, good.end());
  std::string problem;
  ASSERT_EQ(loaded, decodeobject(longname, *t, code.get(), nullptr, &problem)) << problem;
  EXPECT_EQ(std::string(32, 'p'), t->progname.str());
}
