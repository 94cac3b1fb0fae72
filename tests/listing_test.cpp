// The listing's symbol table and code sections against the printf layout of each line.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/opcodes.h"
#include "compiler/compiler.h"
#include "compiler/listing.h"

using namespace vlt;

namespace {

// The two sections as their layout reads, with printf's padding.
std::string layout_sections(const compiler_state& s) {
  const program_tables& t = s.t;
  std::string out = "\n\nSymbol table\n\n";
  out += "     link   object      type          ref  normal  lvl  adr  aux  name\n\n";
  char line[200];
  for (int i = t.mainidx; i <= t.ntab; i++) {
    const tabrec& e = t.tab[i];
    std::snprintf(line, sizeof line, "%3d %5d   %s%-12s%5d   %5s%5d%5d%5d  ", i, e.link, kind_name(e.object),
                  type_name(e.type), e.ref, e.normal ? "TRUE" : "FALSE", e.lvl, e.adr, e.aux);
    out += line + e.name.str() + "\n";
  }
  out += "\nGenerated P-code\n\n";
  for (int i = 0; i < t.ncode; i++) {
    const order& o = s.code[i];
    std::snprintf(line, sizeof line, "%5d     %s%s%5d%10d ; %d\n", i, mnemonic(o.op), type_suffix(o.type), o.x,
                  o.y, o.line);
    out += line;
  }
  return out;
}

// Every kind, type and opcode, both "normal" values, names of every length,
// and numbers at the edges of their fields and of their types.
TEST(Listing, EveryFieldFollowsTheLayout) {
  auto s = std::make_unique<compiler_state>();
  program_tables& t = s->t;
  const int16_t wide[] = {-32767, -1000, -1, 0, 9, 99, 999, 9999, 32767};
  const int8_t small[] = {-128, -8, -1, 0, 1, 7, 127};
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789_";
  t.mainidx = 3;
  t.ntab = tmax;
  for (int i = t.mainidx, k = 0; i <= t.ntab; i++, k++) {
    tabrec& e = t.tab[i];
    e.name = make_alfa(letters.substr(0, size_t(k % (alng + 1))));
    e.link = wide[k % 9];
    e.object = objct(k % nobjcts);
    e.type = types(k % ntypes);
    e.ref = wide[(k + 3) % 9];
    e.normal = k % 2 == 0;
    e.lvl = uint8_t(k % 2 == 0 ? k % 16 : 255 - k % 3);
    e.adr = wide[(k + 5) % 9];
    e.aux = wide[(k + 7) % 9];
  }
  t.ncode = 2 * nopcodes * 5;
  for (int i = 0; i < t.ncode; i++) {
    order& o = s->code[i];
    o.op = opcode(i % nopcodes);
    o.type = types(i % ntypes);
    o.x = small[i % 7];
    o.y = i % 10 == 9 ? int16_t(-32768) : wide[i % 9];
    o.line = wide[(i + 4) % 9];
  }
  s->listing = "before\n";
  write_tables(*s);
  EXPECT_EQ("before\n" + layout_sections(*s), s->listing);
}

}  // namespace
