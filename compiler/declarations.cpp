// Constant, type and variable declarations, type expressions and constants.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it.
#include "compiler/declarations.h"

#include "compiler/diagnostics.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

// The level rules of a declared type: semaphores, channels and processes
// only in the main program; conditions in the main program's types or
// directly inside a monitor.
void levelcheck(compiler_state& s, const typedesc& d) {
  // Asks contains rather than comparing d.type, so that a semaphore, channel or process inside a
  // structured type is held to the same rule.
  if (contains(s, d.type, d.ref, typset{semafors, channels, procs}) && s.lev != 1) error(s, erlev);
  if (contains(s, d.type, d.ref, typset{condvars})) {
    bool inmonitor = s.lev == 2 && s.curmonitor != 0 && s.t.tab[s.curmonitor].type == monvars;
    // Level 1 is allowed so that the main program can name a condition type; vardec separately
    // refuses condition variables outside a monitor.
    bool outside = s.lev == 1 && s.curmonitor == 0;
    if (!inmonitor && !outside) error(s, erlev);
  }
}

// The at clause of the variable or field i just declared (0 when none was
// entered): a mapped one becomes an address at the given place.
void mapped(compiler_state& s, const symset& fsys, int i, const symset& clause, bool offset) {
  int adr = 0;
  // atclause comes first in the test so the clause is read even when the identifier was not
  // entered; otherwise its symbols would be left for the caller.
  if (atclause(s, fsys, clause, offset, adr) && i != 0) {
    // The object kind doubles as a mark: vardec and recordtype look for address once the type is
    // known, and find the given place in adr.
    s.t.tab[i].object = address;
    s.t.tab[i].adr = int16_t(adr);
  }
}

// Enters a new array table entry; false is never returned: a full table is fatal.
int enterarray(compiler_state& s, types indextype, int low, int high) {
  if (low > high) error(s, ersub);
  // Bounds must lie within -32767 to 32767. Outside that both become 0, which leaves a one-element
  // array to carry on with.
  if (low < -32767 || low > 32767 || high < -32767 || high > 32767) {
    error(s, ersub);
    low = high = 0;
  }
  if (s.t.natab == amax) fatal(s, ftab_arrays);
  // The count is raised before use, so entries start at 1.
  atabrec& a = s.t.atab[++s.t.natab];
  a.indextype = indextype;
  a.low = index(low);
  a.high = index(high);
  return s.t.natab;
}

// bound = constant
conrec bound(compiler_state& s, const symset& fsys) {
  // With this hint an ersym at an operator, as in "n-1", explains that bounds must be constants.
  hint_scope hint(s, hint_bound);
  return constant(s, fsys);
}

// arraytype dimensions = constant ":" constant ("," dimensions | "]" "of" type)
typedesc dimensions(compiler_state& s, const symset& fsys) {
  // Each further dimension recurses into this routine, so the depth is guarded here as well as in
  // typ.
  nesting_guard guard(s);
  conrec low = bound(s, fsys + symset{rbrack, colon, ofsy});
  bool realbound = low.type == reals;
  if (realbound) error(s, ertyp);
  if (s.cursym == colon) insymbol(s);
  else skip(s, fsys + constbegsys + symset{rbrack, colon}, erperiod);
  conrec high = bound(s, fsys + symset{rbrack, comma, ofsy});
  int indexref = low.type == enums ? low.enumref : 0;
  // A mismatched pair is reported and high takes low's value, so the array has one element and
  // parsing goes on.
  if (high.type != low.type) {
    error(s, ertyp);
    high.value = low.value;
  } else if (low.type == enums && high.enumref != low.enumref) {
    error(s, ertyp);
    indexref = 0;
  }
  types indextype = realbound ? notyp : low.type;
  int lo = realbound ? 0 : low.value, hi = realbound ? 0 : high.value;
  // Entered before the element type is read, so an outer dimension has a lower number than its
  // inner ones. The element fields can be filled in only afterwards.
  int a = enterarray(s, indextype, lo, hi);

  typedesc elem;
  // A comma makes an array of arrays. For [1:3, 1:4] with one-cell elements the inner entry has
  // size 4, and the outer has elemsize 4 and size 3 * 4 = 12.
  if (s.cursym == comma) {
    insymbol(s);
    typedesc inner = dimensions(s, fsys);
    elem = typedesc{arrays, inner.ref, inner.size};
  } else {
    if (s.cursym == rbrack) insymbol(s);
    else error(s, errbrack);
    if (s.cursym == ofsy) insymbol(s);
    else error(s, erof);
    elem = typ(s, fsys);
  }
  atabrec& e = s.t.atab[a];
  e.elemtype = elem.type;
  e.elemref = index(elem.ref);
  e.elemsize = clamp16(elem.size);
  e.indexref = index(indexref);
  // Multiplied as int and only then clamped: 200 elements of 200 cells make 40000, more than a
  // signed 16-bit value holds.
  int size = (e.high - e.low + 1) * elem.size;
  e.size = clamp16(size);
  return typedesc{arrays, a, e.size};
}

// recordtype = "record" fieldlist { ";" fieldlist } "end"
typedesc recordtype(compiler_state& s, const symset& fsys) {
  insymbol(s);
  int b = enterblock(s);
  // The fields get a scope of their own, so they are chained in block b, apart from the
  // surrounding names; s.lev-- at the end closes it.
  openscope(s, b);
  int offset = 0, size = 0;
  // Symbols the enclosing phrase is waiting for end the loop too, so a missing "end" does not
  // swallow what follows the record. Separators and ident are taken out because they occur between
  // fields.
  const symset stop = fsys - symset{comma, semicolon, ident};
  while (s.cursym != endsy && !stop.has(s.cursym)) {
    if (s.cursym == ident) {
      int t0 = s.t.ntab;
      mapped(s, fsys, entervariable(s), symset{offsetsy}, true);
      while (s.cursym == comma) {
        insymbol(s);
        mapped(s, fsys, entervariable(s), symset{offsetsy}, true);
      }
      if (s.cursym == colon) insymbol(s);
      else error(s, ercolon);
      // Must be taken before typ, which may enter names of its own, such as enumeration constants.
      // Entries t0 + 1 to t1 are then exactly the fields of this list.
      int t1 = s.t.ntab;
      typedesc f = typ(s, fsys + symset{comma, semicolon, ident, endsy});
      if (contains(s, f.type, f.ref, typset{procs})) error(s, erprocinrec);
      for (int i = t0 + 1; i <= t1; i++) {
        tabrec& e = s.t.tab[i];
        e.type = f.type;
        e.ref = index(f.ref);
        e.normal = true;
        // A placed field moves the running offset to its own end. With one-cell fields a, b at
        // offset 4 and c, they land at 0, 4 and 5, and the size is 6.
        if (e.object == address) offset = e.adr + f.size;
        else {
          e.adr = clamp16(offset);
          offset += f.size;
        }
        // Drops the mark left by mapped: a field's place is relative to its record, not a machine
        // address.
        e.object = variable;
        // A field placed before the end of earlier ones never shrinks the record.
        if (offset > size) size = offset;
      }
    }
    if (s.cursym != endsy) {
      if (s.cursym == semicolon) {
        insymbol(s);
      } else {
        error(s, ersemi);
        if (s.cursym == comma) insymbol(s);
      }
      test(s, symset{semicolon, ident, endsy}, fsys, ersym);
    }
  }
  if (offset > size) size = offset;
  s.t.btab[b].varsize = clamp16(size);
  s.t.btab[b].paramsize = 0;
  insymbol(s);
  s.lev--;
  return typedesc{records, b, s.t.btab[b].varsize};
}

// channeltype = "channel" "of" type
typedesc channeltype(compiler_state& s, const symset& fsys) {
  insymbol(s);
  if (s.nchan == chanmax) fatal(s, ftab_channels);
  // The number is reserved before the element type is read, so a channel type nested in it takes a
  // later one. The record is filled in once the element is known.
  int n = ++s.nchan;
  if (s.cursym == ofsy) insymbol(s);
  else error(s, erof);
  typedesc elem = typ(s, fsys + symset{semicolon});
  s.chantab[n] = chanrec{elem.type, index(elem.ref), elem.size};
  // The channel variable itself takes 3 cells whatever its element type; the element's size is
  // kept in chantab.
  return typedesc{channels, n, 3};
}

// enumeration = "(" ident { "," ident } ")"
typedesc enumeration(compiler_state& s) {
  if (s.nenum == enummax) fatal(s, ftab_enums);
  int n = ++s.nenum;
  insymbol(s);
  int ordinal = 0;
  while (s.cursym == ident) {
    // Only names that were entered use up an ordinal, so the values stay consecutive.
    int i = enter(s, s.curid, konstant);
    if (i != 0) {
      tabrec& e = s.t.tab[i];
      e.type = enums;
      e.ref = 0;
      // aux ties the constant to its enumeration; constant hands it on as enumref, which lets
      // array bounds be checked against each other.
      e.aux = index(n);
      e.adr = int16_t(ordinal++);
    }
    insymbol(s);
    if (s.cursym == comma) insymbol(s);
  }
  // Holds the highest ordinal, not the count: (red, green, blue) gives 2, and an empty list gives
  // -1.
  s.enumtab[n] = ordinal - 1;
  if (s.cursym == rparent) insymbol(s);
  else error(s, errparent);
  return typedesc{enums, n, 1};
}

}  // namespace

// atclause = "at" ["address" | "offset"] constant
bool atclause(compiler_state& s, const symset& fsys, const symset& clause, bool offset, int& adr) {
  adr = 0;
  if (s.cursym != atsy) return false;
  insymbol(s);
  if (!clause.has(s.cursym)) {
    error(s, ersym);
    return false;
  }
  // "at 100" and "at address 100" therefore reach the constant by the same path.
  if (!constbegsys.has(s.cursym)) insymbol(s);  // "address" or "offset"
  conrec c = constant(s, fsys + symset{comma, colon});
  if (c.type != ints || (offset && c.value < 0)) error(s, ertyp);
  else adr = c.value;
  return true;
}

// constant = charcon | ["+" | "-"] (ident | intcon | realcon)
conrec constant(compiler_state& s, const symset& fsys) {
  conrec c;
  test(s, constbegsys, fsys, ersym);
  if (!constbegsys.has(s.cursym)) return c;
  if (s.cursym == charcon) {
    c.type = chars;
    c.value = int16_t(s.curint);
    insymbol(s);
  } else {
    int sign = 1;
    // Kept apart from sign because a plus leaves sign at 1, yet "+c" must still be refused when c
    // is a character or enumeration constant.
    bool signed_ = false;
    if (s.cursym == plus || s.cursym == minus) {
      signed_ = true;
      if (s.cursym == minus) sign = -1;
      insymbol(s);
    }
    if (s.cursym == ident) {
      int x = loc(s, s.curid);
      if (x != 0) {
        const tabrec& e = s.t.tab[x];
        if (e.object != konstant) {
          error(s, erconst);
        } else {
          c.type = e.type;
          if (signed_ && e.type != ints && e.type != reals) error(s, ertyp);
          // What adr means depends on the type: the value itself for integers, an index into rtab
          // for reals, and the stored value, never negated, for the rest.
          if (e.type == ints) c.value = int16_t(sign * e.adr);
          else if (e.type == reals) c.rvalue = sign * s.t.rtab[e.adr];
          else c.value = e.adr;
          if (e.type == enums) c.enumref = e.aux;
        }
      }
      insymbol(s);
    } else if (s.cursym == intcon) {
      c.type = ints;
      c.value = int16_t(sign * s.curint);
      insymbol(s);
    } else if (s.cursym == realcon) {
      c.type = reals;
      c.rvalue = sign * s.curreal;
      insymbol(s);
    } else {
      skip(s, fsys, ersym);
    }
  }
  // Reports whatever follows the constant but is not expected. In the bound "n-1", n is read as
  // the constant and the "-" is caught here, where the bound hint adds its note.
  test(s, fsys, symset{}, ersym);
  return c;
}

// type = typeident | arraytype | recordtype | channeltype | enumeration
typedesc typ(compiler_state& s, const symset& fsys) {
  nesting_guard guard(s);
  typedesc d;
  test(s, typebegsys, fsys, ersym);
  switch (s.cursym) {
    case ident: {
      int x = loc(s, s.curid);
      if (x != 0) {
        const tabrec& e = s.t.tab[x];
        if (e.object != type1) {
          error(s, ertyp);
        } else {
          d.type = e.type;
          // A named enumeration type keeps its number in aux, while the other types keep their
          // table reference in ref.
          d.ref = e.type == enums ? e.aux : e.ref;
          // For a type name adr holds the size in cells, as stored by typedec; a process type
          // counts as 1 instead.
          d.size = e.type == procs ? 1 : e.adr;
          if (d.type == notyp) error(s, ertyp);
        }
      }
      insymbol(s);
      break;
    }
    case arraysy:
      insymbol(s);
      if (s.cursym == lbrack) insymbol(s);
      else error(s, erlbrack);
      d = dimensions(s, fsys);
      break;
    case recordsy: d = recordtype(s, fsys); break;
    case channelsy: d = channeltype(s, fsys); break;
    case lparent: d = enumeration(s); break;
    default: break;
  }
  test(s, fsys, symset{}, ersym);
  return d;
}

// constdeclaration = "const" ident "=" constant ";" { ident "=" constant ";" }
void constdec(compiler_state& s, const symset& fsys) {
  insymbol(s);
  test(s, symset{ident}, blockbegsys, erident);
  while (s.cursym == ident) {
    // A result of 0 means the name was not entered. The rest of the declaration is still parsed,
    // and only storing the value is skipped.
    int i = enter(s, s.curid, konstant);
    insymbol(s);
    if (s.cursym == eql) insymbol(s);
    else error(s, ereql);
    conrec c = constant(s, symset{comma, semicolon, ident} + fsys);
    if (i != 0) {
      tabrec& e = s.t.tab[i];
      e.type = c.type;
      e.ref = 0;
      if (c.type == enums) {
        e.aux = c.enumref;
        e.adr = c.value;
      } else if (c.type == reals) {
        // The entry has room only for the index of a real, so the value goes into rtab, where
        // equal constants share a slot.
        e.adr = int16_t(enterreal(s, c.rvalue));
      } else {
        e.adr = c.value;
      }
    }
    testsemicolon(s, fsys);
  }
}

// typedeclaration = "type" ident "=" type ";" { ident "=" type ";" }
void typedec(compiler_state& s, const symset& fsys) {
  insymbol(s);
  test(s, symset{ident}, blockbegsys, erident);
  while (s.cursym == ident) {
    int i = enter(s, s.curid, type1);
    insymbol(s);
    if (s.cursym == eql) insymbol(s);
    else error(s, ereql);
    typedesc d = typ(s, symset{comma, semicolon, ident} + fsys);
    levelcheck(s, d);
    if (i != 0) {
      tabrec& e = s.t.tab[i];
      settype(e, d.type, d.ref);
      // This is the size typ reads back when the name is used as a type.
      e.adr = clamp16(d.size);
      if (d.type == procs) e.normal = true;
    }
    testsemicolon(s, fsys);
  }
}

// vardeclaration = "var" variables ";" { variables ";" }
// variables = ident [atclause] { "," ident [atclause] } ":" type
void vardec(compiler_state& s, const symset& fsys, int& dx) {
  const symset clause = constbegsys + symset{adrsy};
  insymbol(s);
  test(s, symset{ident}, symset{semicolon, colon}, erident);
  while (s.cursym == ident) {
    int t0 = s.t.ntab;
    mapped(s, fsys, entervariable(s), clause, false);
    while (s.cursym == comma) {
      insymbol(s);
      mapped(s, fsys, entervariable(s), clause, false);
    }
    if (s.cursym == colon) insymbol(s);
    else error(s, ercolon);
    // Taken before typ for the same reason as in recordtype: in "a, b: (red, green)" the constants
    // red and green must not be treated as variables.
    int t1 = s.t.ntab;
    typedesc d = typ(s, symset{comma, semicolon, ident} + fsys);
    levelcheck(s, d);
    // Stricter than levelcheck, which lets a condition type through in the main program; a
    // variable of such a type needs a monitor around it.
    if (s.curmonitor == 0 && contains(s, d.type, d.ref, typset{condvars})) error(s, erlev);
    for (int i = t0 + 1; i <= t1; i++) {
      tabrec& e = s.t.tab[i];
      settype(e, d.type, d.ref);
      e.normal = true;
      if (e.object == variable) {
        // Variables declared directly in a monitor or resource are recorded at level 1, the main
        // program's level, not at the level of the body they stand in.
        if (s.lev == 2 && s.curmonitor != 0) e.lvl = 1;
        e.adr = clamp16(dx);
        dx += d.size;
      } else if (d.type == semafors || d.type == channels) {
        // Must run while adr still holds the "at" address, which the next line overwrites with the
        // cell offset. For one mapped at 96 with dx at 20, the mapping entry gets 96 and 20, then
        // adr becomes 20. The object kind stays address, which is how later code knows it is
        // mapped.
        mapping(s, i, e.adr, dx);
        e.adr = clamp16(dx);
        // Mapped variables of other types never reach this: they keep the given address in adr and
        // take no cells from dx.
        dx += d.size;
      } else if (contains(s, d.type, d.ref, unmappable + typset{procs})) {
        error(s, ermap);
      }
    }
    testsemicolon(s, fsys);
  }
}

// Writes the value just past the last entry, then searches from 1. A match leaves nreal alone, so
// the trial slot is not kept; otherwise k stops on that slot and nreal grows to include it. With
// 1.0 and 2.5 stored, 2.5 returns 2, while 4.0 returns 3 and makes nreal 3. The trial slot is why
// the limit is rmax - 1.
int enterreal(compiler_state& s, double value) {
  if (s.t.nreal == rmax - 1) fatal(s, ftab_reals);
  s.t.rtab[s.t.nreal + 1] = value;
  int k = 1;
  while (k <= s.t.nreal && !(s.t.rtab[k] == value)) k++;
  if (k > s.t.nreal) s.t.nreal = k;
  return k;
}

// Copies type, level and ref from the identifier's entry, so settype must already have been
// applied. mapadr is the declared address and dx the offset of the cells, which this routine
// leaves for the caller to advance.
void mapping(compiler_state& s, int i, int mapadr, int dx) {
  if (s.t.nintab == imax) fatal(s, ftab_interrupts);
  const tabrec& e = s.t.tab[i];
  intabrec& m = s.t.intab[++s.t.nintab];
  m.type = e.type;
  m.lvl = e.lvl;
  m.ref = e.ref;
  m.mapadr = int16_t(mapadr);
  m.adr = clamp16(dx);
  m.tabindex = int16_t(i);
}

}  // namespace vlt
