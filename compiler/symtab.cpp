// The identifier table: entering, searching and the display of visible scopes.
#include "compiler/symtab.h"

#include <bitset>

#include "compiler/errors.h"
#include "compiler/lexer.h"

namespace vlt {

// Keeps declared names in one array, tab, where the entries of a scope form a chain through link,
// newest first, ending at index 0. The display gives the block of each open level, and that
// block's lastid heads its chain. New entries go to the head of the current level's chain; lookup
// tries the chains from the innermost level outwards. Index 0 holds no declaration, so it also
// reports that nothing was found or entered.
int enter(compiler_state& s, const alfa& name, objct kind) {
  if (s.t.ntab == tmax) fatal(s, ftab_identifier);
  int j = s.t.btab[s.display[s.lev]].lastid;
  if (name.len != 0 && search(s, j, name) != 0) {
    error(s, erdup);
    return 0;
  }
  int i = ++s.t.ntab;
  tabrec& e = s.t.tab[i];
  e.name = name;
  e.link = index(j);
  e.object = kind;
  e.type = notyp;
  e.ref = 0;
  e.lvl = uint8_t(s.lev);
  e.adr = 0;
  e.aux = 0;
  s.t.btab[s.display[s.lev]].lastid = index(i);
  return i;
}

// Unlike enter, makes no duplicate check and does not write type, ref, adr or aux.
int enterhidden(compiler_state& s, const alfa& name, objct kind) {
  if (s.t.ntab == tmax) fatal(s, ftab_identifier);
  int i = ++s.t.ntab;
  tabrec& e = s.t.tab[i];
  e.name = name;
  e.link = s.t.btab[s.display[s.lev]].lastid;
  e.object = kind;
  e.lvl = uint8_t(s.lev);
  s.t.btab[s.display[s.lev]].lastid = index(i);
  return i;
}

int search(compiler_state& s, int start, const alfa& name) {
  // Entry 0 is a sentinel: with the name planted there, the loop stops at the chain's end without
  // testing for 0.
  s.t.tab[0].name = name;
  int i = start;
  while (!(s.t.tab[i].name == name)) i = s.t.tab[i].link;
  return i;
}

int locate(compiler_state& s, const alfa& name) {
  for (int l = s.lev; l >= 0; l--) {
    int j = search(s, s.t.btab[s.display[l]].lastid, name);
    if (j != 0) return j;
  }
  return 0;
}

int loc(compiler_state& s, const alfa& name) {
  int j = locate(s, name);
  if (j == 0) error(s, erdec);
  return j;
}

int entervariable(compiler_state& s) {
  if (s.cursym != ident) {
    error(s, erident);
    return 0;
  }
  // A duplicate yields 0 as well, but its identifier is still read past; a symbol that is no
  // identifier stays current.
  int i = enter(s, s.curid, variable);
  insymbol(s);
  return i;
}

int enterblock(compiler_state& s) {
  if (s.t.nbtab == bmax) fatal(s, ftab_blocks);
  btabrec& b = s.t.btab[++s.t.nbtab];
  b.lastid = 0;
  b.lastparam = 0;
  // The owner is whatever was entered last, so it must be entered before its block.
  b.owner = uint8_t(s.t.ntab);
  return s.t.nbtab;
}

void openscope(compiler_state& s, int b) {
  if (s.lev == lmax) fatal(s, ftab_levels);
  s.lev++;
  s.display[s.lev] = b;
}

namespace {

// The walk of contains, marking every array and record entered: after error
// recovery a record can be reachable from its own fields, and a type seen
// once without a member of the set has none the second time either.
struct containment {
  const compiler_state& s;
  const typset& set;
  std::bitset<amax + 1> arrays_seen;
  std::bitset<bmax + 1> records_seen;

  bool walk(types t, int r) {
    // Tested before r, so a simple type with r = 0 can still match.
    if (set.has(t)) return true;
    if (r == 0) return false;
    if (t == arrays) {
      if (r < 1 || r > s.t.natab || arrays_seen[size_t(r)]) return false;
      arrays_seen[size_t(r)] = true;
      return walk(s.t.atab[r].elemtype, s.t.atab[r].elemref);
    }
    if (t == records) {
      if (r < 1 || r > s.t.nbtab || records_seen[size_t(r)]) return false;
      records_seen[size_t(r)] = true;
      for (int i = s.t.btab[r].lastid; i != 0; i = s.t.tab[i].link)
        if (walk(s.t.tab[i].type, s.t.tab[i].ref)) return true;
    }
    return false;
  }
};

}  // namespace

bool contains(const compiler_state& s, types t, int r, const typset& set) {
  containment c{s, set, {}, {}};
  return c.walk(t, r);
}

void settype(tabrec& e, types t, int r) {
  e.type = t;
  if (t == enums) {
    e.aux = index(r);
    e.ref = 0;
  } else {
    e.ref = index(r);
    e.aux = 0;
  }
}

const btabrec& blockof(const compiler_state& s, int r) {
  // Static, so the returned reference stays valid after the call.
  static const btabrec none{};
  return r >= 1 && r <= s.t.nbtab ? s.t.btab[r] : none;
}

int16_t clamp16(int v) {
  if (v > 32767) return 32767;
  // The range is symmetric: -32768 becomes -32767, as 40000 becomes 32767.
  if (v < -32767) return -32767;
  return int16_t(v);
}

}  // namespace vlt
