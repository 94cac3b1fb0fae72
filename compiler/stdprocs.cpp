// The standard procedures: read, write, the console and scheduling procedures.
//
// Every routine is entered with the current symbol after the procedure's
// name and returns with the current symbol just past the call.
#include "compiler/stdprocs.h"

#include "compiler/blocks.h"
#include "compiler/concurrency.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

// read = "read" [ "(" variable { "," variable } ")" ]; readln also skips the line.
// Each variable is read at its own place, the line skipped at the name's.
void readprocedure(compiler_state& s, const symset& fsys, bool readln, const srcplace& name) {
  if (s.cursym == lparent) {
    do {
      insymbol(s);
      item x;
      const srcplace at = s.sympos;
      if (variableoperand(s, fsys, ervar, true, x) != 0) {
        if (x.type == notyp || x.type == ints || x.type == reals || x.type == chars)
          emitat(s, at, readip, 0, 0, x.type);
        else
          error(s, ertyp);
      }
      test(s, symset{rparent, comma}, fsys, ersym);
    } while (s.cursym == comma);
    if (s.cursym == rparent) insymbol(s);
    else error(s, errparent);
  }
  if (readln) emitat(s, name, rdlin, 0, 0, notyp);
}

// write = "write" [ "(" item { "," item } ")" ]; writeln also ends the line.
// item = string [":" width] | expression [":" width [":" digits] | "%" base]
// Each item is written at its own place, the line ended at the name's.
void writeprocedure(compiler_state& s, const symset& fsys, bool writeln, const srcplace& name) {
  const typset writable{notyp, ints, reals, bools, chars, semafors, bitsets};
  if (s.cursym == lparent) {
    do {
      insymbol(s);
      const srcplace at = s.sympos;
      if (s.cursym == sstring) {
        int start = s.curint;
        emitat(s, at, ldcon, 0, s.curlen, ints);
        insymbol(s);
        if (s.cursym == colon) {
          insymbol(s);
          item w = expression(s, fsys + symset{rparent, comma});
          if (w.type != ints) error(s, ertyp);
          emitat(s, at, wrsfm, 0, start, notyp);
        } else {
          emitat(s, at, wrstr, 0, start, notyp);
        }
      } else {
        item x = expression(s, fsys + symset{rparent, comma, colon, percent});
        if (!writable.has(x.type)) {
          error(s, ertyp);
          x.type = notyp;
        }
        if (x.type == semafors) emit0t(s, repadr, semafors);
        if (s.cursym == colon || s.cursym == percent) {
          bool base = false;
          if (s.cursym == percent) {
            if (x.type == ints || x.type == bitsets) base = true;
            else error(s, ertyp);
          }
          insymbol(s);
          item w = expression(s, fsys + symset{rparent, comma, colon});
          if (w.type != ints) error(s, ertyp);
          if (base) {
            emitat(s, at, wrbas, 0, 0, x.type);
          } else if (s.cursym == colon) {
            if (x.type != reals) error(s, ertyp);
            insymbol(s);
            item d = expression(s, fsys + symset{rparent, comma});
            if (d.type != ints) error(s, ertyp);
            emitat(s, at, w2frm, 0, 0, notyp);
          } else {
            emitat(s, at, wrfrm, 0, 0, x.type);
          }
        } else {
          emitat(s, at, wrval, 0, 0, x.type);
        }
      }
    } while (s.cursym == comma);
    if (s.cursym == rparent) insymbol(s);
    else error(s, errparent);
  }
  if (writeln) emitat(s, name, wrlin, 0, 0, notyp);
}

// oneargument = "(" expression ")", for priority and sleep, whose
// instruction precedes the ")" check.
void oneargument_early(compiler_state& s, const symset& fsys, opcode op, const srcplace& name) {
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  item x = expression(s, fsys + symset{rparent});
  if (x.type != ints) error(s, ertyp);
  else emitat(s, name, op, 0, 0, notyp);
  if (s.cursym == rparent) insymbol(s);
  else error(s, errparent);
}

// An integer argument; false (after ertyp) when it is of another type.
bool intargument(compiler_state& s, const symset& fsys) {
  item x = expression(s, fsys);
  if (x.type == ints) return true;
  error(s, ertyp);
  return false;
}

// closing = ")"
// The instruction of a console procedure is emitted only after it, and the
// symbol after it is read only then.
void closeandemit(compiler_state& s, opcode op, const srcplace& name) {
  if (s.cursym != rparent) {
    error(s, errparent);
    return;
  }
  emitat(s, name, op, 0, 0, notyp);
  insymbol(s);
}

// oneargument = "(" expression ")", for textcolor, textbackground and
// max_statements.
void oneargument(compiler_state& s, const symset& fsys, opcode op, const srcplace& name) {
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  if (intargument(s, fsys + symset{rparent, comma})) closeandemit(s, op, name);
}

// gotoxy = "gotoxy" "(" expression "," expression ")"
void gotoxy(compiler_state& s, const symset& fsys, const srcplace& name) {
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  if (!intargument(s, fsys + symset{rparent, comma})) return;
  if (s.cursym != comma) {
    error(s, ercomma);
    return;
  }
  insymbol(s);
  if (intargument(s, fsys + symset{rparent})) closeandemit(s, gtoxy, name);
}

}  // namespace

// standardprocedure = name [ "(" arguments ")" ], by number n:
// read, write, the synchronisation, console and scheduling procedures.
void standardprocedure(compiler_state& s, const symset& fsys, int n, const srcplace& name) {
  switch (n) {
    case 1: readprocedure(s, fsys, false, name); break;
    case 2: readprocedure(s, fsys, true, name); break;
    case 3: writeprocedure(s, fsys, false, name); break;
    case 4: writeprocedure(s, fsys, true, name); break;
    case 5: case 6: case 7: case 8: case 9: syncprocedure(s, fsys, n, name); break;
    case 10: oneargument_early(s, fsys, pref, name); break;
    case 11: oneargument_early(s, fsys, sleap, name); break;
    case 12: gotoxy(s, fsys, name); break;
    case 13: emitat(s, name, clscr, 0, 0, notyp); break;
    case 14: oneargument(s, fsys, txtcol, name); break;
    case 15: oneargument(s, fsys, txtbg, name); break;
    case 16: oneargument(s, fsys, maxst, name); break;
    default: break;
  }
}

}  // namespace vlt
