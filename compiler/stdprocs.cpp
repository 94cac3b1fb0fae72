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
void readprocedure(compiler_state& s, const symset& fsys, bool readln) {
  if (s.cursym == lparent) {
    do {
      insymbol(s);
      item x;
      if (variableoperand(s, fsys, ervar, true, x) != 0) {
        if (x.type == notyp || x.type == ints || x.type == reals || x.type == chars)
          emit0t(s, readip, x.type);
        else
          error(s, ertyp);
      }
      test(s, symset{rparent, comma}, fsys, ersym);
    } while (s.cursym == comma);
    if (s.cursym == rparent) insymbol(s);
    else error(s, errparent);
  }
  if (readln) emit0(s, rdlin);
}

// write = "write" [ "(" item { "," item } ")" ]; writeln also ends the line.
// item = string [":" width] | expression [":" width [":" digits] | "%" base]
void writeprocedure(compiler_state& s, const symset& fsys, bool writeln) {
  const typset writable{notyp, ints, reals, bools, chars, semafors, bitsets};
  if (s.cursym == lparent) {
    do {
      insymbol(s);
      if (s.cursym == sstring) {
        int start = s.curint;
        emit1t(s, ldcon, s.curlen, ints);
        insymbol(s);
        if (s.cursym == colon) {
          insymbol(s);
          item w = expression(s, fsys + symset{rparent, comma});
          if (w.type != ints) error(s, ertyp);
          emit1(s, wrsfm, start);
        } else {
          emit1(s, wrstr, start);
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
            emit0t(s, wrbas, x.type);
          } else if (s.cursym == colon) {
            if (x.type != reals) error(s, ertyp);
            insymbol(s);
            item d = expression(s, fsys + symset{rparent, comma});
            if (d.type != ints) error(s, ertyp);
            emit0(s, w2frm);
          } else {
            emit0t(s, wrfrm, x.type);
          }
        } else {
          emit0t(s, wrval, x.type);
        }
      }
    } while (s.cursym == comma);
    if (s.cursym == rparent) insymbol(s);
    else error(s, errparent);
  }
  if (writeln) emit0(s, wrlin);
}

// oneargument = "(" expression ")", for priority and sleep, whose
// instruction precedes the ")" check.
void oneargument_early(compiler_state& s, const symset& fsys, opcode op) {
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  item x = expression(s, fsys + symset{rparent});
  if (x.type != ints) error(s, ertyp);
  else emit0(s, op);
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
void closeandemit(compiler_state& s, opcode op) {
  if (s.cursym != rparent) {
    error(s, errparent);
    return;
  }
  emit0(s, op);
  insymbol(s);
}

// oneargument = "(" expression ")", for textcolor, textbackground and
// max_statements.
void oneargument(compiler_state& s, const symset& fsys, opcode op) {
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  if (intargument(s, fsys + symset{rparent, comma})) closeandemit(s, op);
}

// gotoxy = "gotoxy" "(" expression "," expression ")"
void gotoxy(compiler_state& s, const symset& fsys) {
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
  if (intargument(s, fsys + symset{rparent})) closeandemit(s, gtoxy);
}

}  // namespace

// standardprocedure = name [ "(" arguments ")" ], by number n:
// read, write, the synchronisation, console and scheduling procedures.
void standardprocedure(compiler_state& s, const symset& fsys, int n) {
  switch (n) {
    case 1: readprocedure(s, fsys, false); break;
    case 2: readprocedure(s, fsys, true); break;
    case 3: writeprocedure(s, fsys, false); break;
    case 4: writeprocedure(s, fsys, true); break;
    case 5: case 6: case 7: case 8: case 9: syncprocedure(s, fsys, n); break;
    case 10: oneargument_early(s, fsys, pref); break;
    case 11: oneargument_early(s, fsys, sleap); break;
    case 12: gotoxy(s, fsys); break;
    case 13: emit0(s, clscr); break;
    case 14: oneargument(s, fsys, txtcol); break;
    case 15: oneargument(s, fsys, txtbg); break;
    case 16: oneargument(s, fsys, maxst); break;
    default: break;
  }
}

}  // namespace vlt
