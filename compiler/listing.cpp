// The listing's symbol table and generated-code sections.
#include "compiler/listing.h"

#include <cstdio>

#include "common/opcodes.h"
#include "compiler/errors.h"

namespace vlt {

void write_tables(compiler_state& s) {
  const program_tables& t = s.t;
  lst(s, "\n\nSymbol table\n\n");
  lst(s, "     link   object      type          ref  normal  lvl  adr  aux  name\n\n");
  char line[160];
  for (int i = t.mainidx; i <= t.ntab; i++) {
    const tabrec& e = t.tab[i];
    std::snprintf(line, sizeof line, "%3d %5d   %s%-12s%5d   %5s%5d%5d%5d  ", i, e.link,
                  kind_name(e.object), type_name(e.type), e.ref, e.normal ? "TRUE" : "FALSE",
                  e.lvl, e.adr, e.aux);
    lst(s, line);
    lst(s, e.name.str());
    lstln(s);
  }
  lst(s, "\nGenerated P-code\n\n");
  for (int i = 0; i < t.ncode; i++) {
    const order& o = s.code[i];
    std::snprintf(line, sizeof line, "%5d     %s%s%5d%10d ; %d\n", i, mnemonic(o.op),
                  type_suffix(o.type), o.x, o.y, o.line);
    lst(s, line);
  }
}

}  // namespace vlt
