// The listing's symbol table and generated-code sections.
#include "compiler/listing.h"

#include "common/decimal.h"
#include "common/opcodes.h"
#include "compiler/errors.h"

namespace vlt {

namespace {

// The longest line of either section, a symbol's: six numbers of at most
// 11 characters, the blanks, kind, type and "normal" texts, the name and
// the line end.
constexpr size_t maxline = 6 * 11 + 1 + 3 + 12 + 12 + 8 + 2 + alng + 1;

}  // namespace

// Each line is put together by hand in a buffer and appended whole: the
// layout is that of printf's "%3d %5d   %s%-12s%5d   %5s%5d%5d%5d  " and the
// name for a symbol, "%5d     %s%s%5d%10d ; %d" for an instruction.
void write_tables(compiler_state& s) {
  const program_tables& t = s.t;
  lst(s, "\n\nSymbol table\n\n");
  lst(s, "     link   object      type          ref  normal  lvl  adr  aux  name\n\n");
  std::string& out = s.listing;
  out.reserve(out.size() + size_t(t.ntab - t.mainidx + 1) * 80 + size_t(t.ncode) * 40 + 32);
  char line[maxline];
  for (int i = t.mainidx; i <= t.ntab; i++) {
    const tabrec& e = t.tab[i];
    char* p = put_field<3>(line, i);
    *p++ = ' ';
    p = put_field<5>(p, e.link);
    p = put_chars(p, "   ", 3);
    p = put_chars(p, kind_name(e.object), 12);
    char* const type = p;  // the type name, padded to 12
    p = put_chars(p, "            ", 12);
    char* end = put_text(type, type_name(e.type));
    if (end > p) p = end;
    p = put_field<5>(p, e.ref);
    p = put_chars(p, e.normal ? "    TRUE" : "   FALSE", 8);
    p = put_field<5>(p, e.lvl);
    p = put_field<5>(p, e.adr);
    p = put_field<5>(p, e.aux);
    p = put_chars(p, "  ", 2);
    put_chars(p, e.name.ch, alng);  // the whole array, then as much as is used
    p += e.name.len;
    *p++ = '\n';
    out.append(line, size_t(p - line));
  }
  lst(s, "\nGenerated P-code\n\n");
  for (int i = 0; i < t.ncode; i++) {
    const order& o = s.code[i];
    char* p = put_field<5>(line, i);
    p = put_chars(p, "     ", 5);
    p = put_text(p, mnemonic(o.op));
    p = put_chars(p, type_suffix(o.type), 4);
    p = put_field<5>(p, o.x);
    p = put_field<10>(p, o.y);
    p = put_chars(p, " ; ", 3);
    p = put_decimal(p, o.line, 0);
    *p++ = '\n';
    out.append(line, size_t(p - line));
  }
}

}  // namespace vlt
