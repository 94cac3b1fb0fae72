// Expressions: operators with their type rules, variables with selectors,
// set literals and the standard functions.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it; the item it returns
// describes the value it left on the stack.
#include "compiler/expressions.h"

#include "compiler/blocks.h"
#include "compiler/declarations.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/statements.h"
#include "compiler/symtab.h"

namespace vlt {

// For an enumeration constant or variable the enumeration's number is taken from aux, not ref;
// comparisons then use item.ref to tell two enumerations apart.
item item_of(const tabrec& e) { return item{e.type, e.type == enums ? e.aux : e.ref}; }

void emit_address(compiler_state& s, const tabrec& e, const srcplace& at) {
  // A normal entry owns its cell, so its address is pushed directly. Otherwise the cell itself
  // holds an address, and loading its content as adrs gives the place referred to.
  if (e.normal) emitat(s, at, ldadr, e.lvl, e.adr, notyp);
  else emitat(s, at, ldval, e.lvl, e.adr, adrs);
}

// variableoperand = ident [selector]
int variableoperand(compiler_state& s, const symset& fsys, er notvar, bool mappedconst, item& x) {
  if (s.cursym != ident) {
    error(s, erident);
    return 0;
  }
  // The name must be looked up before insymbol, which overwrites curid when the next symbol is a
  // word too. After the call lastpos is the place of the name, which emit_address needs below.
  int j = loc(s, s.curid);
  insymbol(s);
  if (j == 0) return 0;
  const tabrec& e = s.t.tab[j];
  if (e.object != variable && e.object != address) {
    error(s, notvar);
    return 0;
  }
  x = item{e.type, e.ref};
  if (mappedconst && e.object == address) emit1t(s, ldcon, e.adr, adrs);
  else emit_address(s, e, s.lastpos);
  // The operand may stand in an argument list, so ")" and "," are added to the symbols that the
  // test at the end of selector accepts.
  if (s.cursym == lbrack || s.cursym == period) selector(s, fsys + symset{rparent, comma}, x);
  return j;
}

namespace {

item factor(compiler_state& s, const symset& fsys);

// The type of a + b, a - b and a * b, converting an integer operand to real.
types resulttype(compiler_state& s, types a, types b) {
  // notyp marks an operand already in error. It is let through here so that the result is quietly
  // notyp and one mistake does not give a second message.
  const typset arith{notyp, ints, reals, bitsets};
  if (!arith.has(a) || !arith.has(b)) {
    error(s, ertyp);
    return notyp;
  }
  if (a == notyp || b == notyp) return notyp;
  if (a == b) return a;
  // Both operands are on the stack by now, the right one on top. The argument of ifloat tells
  // which to convert: 1 for the left operand beneath the top, 0 for the right. So 2 + 1.5 emits
  // ifloat 1.
  if (a == ints && b == reals) {
    emit1(s, ifloat, 1);
    return reals;
  }
  if (a == reals && b == ints) {
    emit1(s, ifloat, 0);
    return reals;
  }
  error(s, ertyp);
  return notyp;
}

// setliteral = "[" [ expression { "," expression } ] "]"
item setliteral(compiler_state& s, const symset& fsys) {
  insymbol(s);
  if (s.cursym == rbrack) {
    emit1t(s, ldcon, 0, ints);
    insymbol(s);
  } else {
    // Each element is turned into a set of its own by power2 and merged at once with orop, so
    // however long the list, one value stays on the stack. [1, 3] gives 1, power2, 3, power2,
    // orop.
    srcplace at = s.sympos;
    item y = expression(s, fsys);
    bool ok = y.type == ints;
    emitat(s, at, power2, 0, 0, notyp);
    while (s.cursym == comma) {
      insymbol(s);
      at = s.sympos;
      y = expression(s, fsys);
      ok = ok && y.type == ints;
      emitat(s, at, power2, 0, 0, notyp);
      emit0t(s, orop, bitsets);
    }
    // The element checks are gathered in ok, so a literal gives at most one ersetlit, reported
    // after its last element.
    if (!ok) error(s, ersetlit);
    if (s.cursym == rbrack) insymbol(s);
    else error(s, errbrack);
  }
  return item{bitsets, 0};
}

// The argument types a standard function accepts, by its number.
typset accepted(int n) {
  switch (n) {
    case 0: case 1: case 2: case 3: return typset{ints, reals};
    case 4: case 5: case 19: case 21: return typset{ints};
    case 6: case 7: case 8: return typset{ints, bools, chars, enums};
    case 20: return typset{condvars};
    case 24: return typset{bitsets};
    default: return typset{ints, reals};  // round .. arctan
  }
}

// standardfunction = name [ "(" expression ")" ], the name at place at
item standardfunction(compiler_state& s, const symset& fsys, int i, const srcplace& at) {
  // The reference is writable on purpose: for functions whose result type follows the argument,
  // f.type is set anew at each call. The argument is parsed before that, so a nested call of the
  // same function has finished with the entry.
  tabrec& f = s.t.tab[i];
  int n = f.adr;
  // These functions take no argument: the call is complete at the name, and a "(" after it is not
  // consumed here.
  if (n == 17 || n == 18 || n == 25 || n == 26 || n == 27) {
    emitat(s, at, stfun, 0, n, f.type);
    return item{f.type, 0};
  }
  if (s.cursym == lparent) insymbol(s);
  else error(s, erlparent);
  item a = expression(s, fsys + symset{rparent});
  const typset ok = accepted(n);
  if (ok.has(a.type)) {
    switch (n) {
      // The integer and real variants have adjacent numbers: a real argument turns 0 into 1 and 2
      // into 3. Only the local n changes, so the table entry keeps the number of the integer
      // variant.
      case 0:
      case 2:
        f.type = a.type;
        if (a.type == reals) n++;
        break;
      // The bound is emitted before stfun and lies one below the top of the type, such as 32766
      // for integers and 0 for booleans. For an enumeration it comes from enumtab, and a ref
      // outside the table falls back to 0 instead of indexing it.
      case 7:
        f.type = a.type;
        if (a.type == ints) emitat(s, at, hibnd, 0, 32766, ints);
        else if (a.type == bools) emitat(s, at, hibnd, 0, 0, bools);
        else if (a.type == chars) emitat(s, at, hibnd, 0, 126, chars);
        else emitat(s, at, hibnd, 0, a.ref >= 1 && a.ref <= s.nenum ? s.enumtab[a.ref] - 1 : 0, ints);
        break;
      // The mirror image of case 7: the bound lies one above the bottom of the type, such as
      // -32766 for integers and 1 for the others.
      case 8:
        f.type = a.type;
        if (a.type == ints) emitat(s, at, lobnd, 0, -32766, ints);
        else if (a.type == bools) emitat(s, at, lobnd, 0, 1, bools);
        else if (a.type == chars) emitat(s, at, lobnd, 0, 1, chars);
        else emitat(s, at, lobnd, 0, 1, ints);
        break;
      default: break;
    }
  }
  // Functions 9 to 16 get their argument as a real. The conversion has to come before stfun, while
  // the argument is on top of the stack.
  if (n >= 9 && n <= 16 && a.type == ints) emit1(s, ifloat, 0);
  if (ok.has(a.type)) emitat(s, at, stfun, 0, n, f.type);
  else if (a.type != notyp) error(s, ertyp);
  if (s.cursym == rparent) insymbol(s);
  else error(s, errparent);
  // An enumeration result belongs to the same enumeration as the argument, so the caller can still
  // check it against other operands.
  return item{f.type, f.type == enums ? a.ref : index(0)};
}

// variable = ident [selector]
// Entered after the identifier (entry e), mapped or not: leaves its value
// when it is simple, else its address.
item variable_factor(compiler_state& s, const symset& fsys, const tabrec& e) {
  item x = item_of(e);
  bool select = s.cursym == lbrack || s.cursym == period;
  // A mapped variable's address is known at compile time and is pushed as a constant; a semaphore
  // is the exception and is addressed by level and offset. For a simple type repadr then replaces
  // the address by the value.
  if (e.object == address) {
    if (e.type == semafors) emit2(s, ldadr, e.lvl, e.adr);
    else emit1t(s, ldcon, e.adr, adrs);
    if (select) selector(s, fsys, x);
    if (simpletypes.has(x.type)) emit0t(s, repadr, x.type);
  } else if (select) {
    emit_address(s, e, s.lastpos);
    selector(s, fsys, x);
    if (simpletypes.has(x.type)) emit0t(s, repadr, x.type);
  } else if (simpletypes.has(x.type)) {
    // Without a selector a simple value is fetched in one instruction: ldval from the variable's
    // own cell, ldind through the address held in that cell.
    if (e.normal) emit2t(s, ldval, e.lvl, e.adr, x.type);
    else emit2t(s, ldind, e.lvl, e.adr, x.type);
  } else {
    emit_address(s, e, s.lastpos);
  }
  return x;
}

// factor = unsigned constant | variable | function call | "not" factor
//        | "(" expression ")" | setliteral
item factor(compiler_state& s, const symset& fsys) {
  item x;
  test(s, facbegsys, fsys, ersym);
  // Normally this runs once. It repeats only after the test at its end has reported an error and
  // stopped at another factor: in "a b" the second name is parsed too, and its item is the one
  // returned.
  while (facbegsys.has(s.cursym)) {
    switch (s.cursym) {
      case intcon:
      case charcon:
        x = item{s.cursym == intcon ? ints : chars, 0};
        emitat(s, s.sympos, ldcon, 0, s.curint, x.type);
        insymbol(s);
        break;
      case realcon:
        x = item{reals, 0};
        emitat(s, s.sympos, ldcon, 0, enterreal(s, s.curreal), reals);
        insymbol(s);
        break;
      case notsy: {
        // "not" calls factor directly, without passing through expression, so a chain such as "not
        // not not a" must count its own nesting. Parentheses and set literals are counted by
        // expression.
        nesting_guard guard(s);
        const srcplace at = s.sympos;
        insymbol(s);
        x = factor(s, fsys);
        if (x.type == bools) emitat(s, at, notop, 0, 0, bools);
        else if (x.type != notyp) error(s, ertyp);
        break;
      }
      case lparent:
        insymbol(s);
        x = expression(s, fsys + symset{rparent});
        if (s.cursym == rparent) insymbol(s);
        else error(s, errparent);
        break;
      case lbrack:
        x = setliteral(s, fsys + symset{rbrack, comma});
        break;
      default: {  // ident
        int i = loc(s, s.curid);
        const srcplace name = s.sympos;
        insymbol(s);
        const tabrec& e = s.t.tab[i];
        // Clears what an earlier round of the loop may have left, so a name that cannot be a
        // factor does not return the previous factor's type.
        x = item{};
        switch (e.object) {
          case konstant:
            x = item{e.type, e.type == enums ? e.aux : index(0)};
            emit1t(s, ldcon, e.adr, x.type);
            break;
          case variable:
          case address:
            x = variable_factor(s, fsys, e);
            break;
          case funktion:
            // Functions at level 0 are the standard ones, compiled in line by standardfunction;
            // those at other levels are compiled as calls.
            if (e.lvl != 0) {
              x = item{e.type, e.type == enums ? e.aux : index(0)};
              call(s, fsys, i, name);
            } else {
              x = standardfunction(s, fsys, i, name);
            }
            break;
          default:
            error(s, ertyp);
        }
      }
    }
    test(s, fsys, facbegsys, ersym);
  }
  return x;
}

// term = factor { mulop factor }
item term(compiler_state& s, const symset& fsys) {
  const symset ops{times, idiv, rdiv, imod, andsy};
  item x = factor(s, fsys + ops);
  while (ops.has(s.cursym)) {
    // The operator and its place are saved before the right operand is read, because its
    // instruction is emitted only after both operands.
    symbol op = s.cursym;
    const srcplace at = s.sympos;
    insymbol(s);
    item y = factor(s, fsys + ops);
    switch (op) {
      case times:
        x.type = resulttype(s, x.type, y.type);
        // On sets "*" is the intersection, hence andop with type bitsets.
        if (x.type == bitsets) emitat(s, at, andop, 0, 0, bitsets);
        else if (x.type == ints || x.type == reals) emitat(s, at, mul, 0, 0, x.type);
        break;
      case andsy:
        if (x.type == bools && y.type == bools) {
          emitat(s, at, andop, 0, 0, bools);
        } else {
          if (x.type != notyp && y.type != notyp) error(s, ertyp);
          x.type = notyp;
        }
        break;
      case idiv:
      case imod:
        if (x.type == ints && y.type == ints) {
          emitat(s, at, op == idiv ? divop : modop, 0, 0, ints);
        } else {
          if (x.type != notyp && y.type != notyp) error(s, ertyp);
          x.type = notyp;
        }
        break;
      default:  // rdiv
        // "/" always works on reals, so two integers are both converted, unlike in resulttype: 7 /
        // 2 emits ifloat 0 for the 2, ifloat 1 for the 7, then a real divop.
        if (y.type == ints) {
          emit1(s, ifloat, 0);
          y.type = reals;
        }
        if (x.type == ints) {
          emit1(s, ifloat, 1);
          x.type = reals;
        }
        if (x.type == reals && y.type == reals) {
          emitat(s, at, divop, 0, 0, reals);
        } else {
          if (x.type != notyp && y.type != notyp) error(s, ertyp);
          x.type = notyp;
        }
    }
  }
  return x;
}

// simpleexpression = [ "+" | "-" ] term { addop term }
item simpleexpression(compiler_state& s, const symset& fsys) {
  const symset ops{plus, minus, orsy};
  item x;
  if (s.cursym == plus || s.cursym == minus) {
    symbol op = s.cursym;
    const srcplace at = s.sympos;
    insymbol(s);
    // The sign covers the whole first term and no more: -a * b negates the product, -a + b only a.
    // A signed term has to be a number, so "or" is not among the symbols offered to follow it.
    x = term(s, fsys + symset{plus, minus});
    if (x.type != notyp && x.type != ints && x.type != reals) error(s, ertyp);
    else if (op == minus) emitat(s, at, negate, 0, 0, x.type);
  } else {
    x = term(s, fsys + ops);
  }
  while (ops.has(s.cursym)) {
    symbol op = s.cursym;
    const srcplace at = s.sympos;
    insymbol(s);
    item y = term(s, fsys + ops);
    if (op == orsy) {
      if (x.type == bools && y.type == bools) {
        emitat(s, at, orop, 0, 0, bools);
      } else {
        if (x.type != notyp && y.type != notyp) error(s, ertyp);
        x.type = notyp;
      }
    } else {
      x.type = resulttype(s, x.type, y.type);
      // Nothing is emitted for notyp, whose error is already reported. For sets "+" becomes orop,
      // the union, while "-" stays sub and is told apart by its type.
      if (x.type == ints || x.type == reals || x.type == bitsets) {
        if (op == plus) {
          if (x.type == bitsets) emitat(s, at, orop, 0, 0, bitsets);
          else emitat(s, at, add, 0, 0, x.type);
        } else {
          emitat(s, at, sub, 0, 0, x.type);
        }
      }
    }
  }
  return x;
}

}  // namespace

// expression = simpleexpression [relop simpleexpression]
// relop = "=" | "<>" | "<" | "<=" | ">" | ">=" | "in"
item expression(compiler_state& s, const symset& fsys) {
  // Parentheses, indexes, set elements and arguments of standard functions all recurse through
  // here, so this guard bounds their depth.
  nesting_guard guard(s);
  const symset relops{eql, neq, gtr, geq, lss, leq};
  item x = simpleexpression(s, fsys + relops + symset{insy});
  if (relops.has(s.cursym) || s.cursym == insy) {
    symbol op = s.cursym;
    const srcplace at = s.sympos;
    insymbol(s);
    // There is no loop around the relation: in a < b < c the second "<" is not taken as part of
    // this expression.
    item y = simpleexpression(s, fsys);
    if (op == insy) {
      if (x.type == ints && y.type == bitsets) emitat(s, at, btest, 0, 0, notyp);
      else if (x.type != notyp && y.type != notyp) error(s, ertyp);
    } else if (!simpletypes.has(x.type)) {
      // Checking the left operand is enough, since a comparison is emitted below only when both
      // types are equal after conversion.
      error(s, ertyp);
    } else {
      if (x.type == enums && y.type == enums && x.ref != y.ref) error(s, ertyp);
      if (x.type == ints && y.type == reals) {
        emit1(s, ifloat, 1);
        x.type = reals;
      } else if (x.type == reals && y.type == ints) {
        emit1(s, ifloat, 0);
        y.type = reals;
      }
      if (x.type == y.type) {
        opcode rel = op == eql ? relequ : op == neq ? relneq : op == gtr ? relgt
                   : op == geq ? relge : op == lss ? rellt : relle;
        emitat(s, at, rel, 0, 0, x.type);
      } else if (x.type != notyp && y.type != notyp) {
        error(s, ertyp);
      }
    }
    // The result is boolean even after an error, so the construct around it does not complain
    // again.
    x.type = bools;
  }
  return x;
}

// selector = { "[" expression { "," expression } "]" | "." ident }
void selector(compiler_state& s, const symset& fsys, item& v) {
  // Each round uses up one selector and replaces v by the component reached, so a chain such as
  // a[i].f is checked step by step against the type left by the step before.
  while (s.cursym == lbrack || s.cursym == period) {
    if (s.cursym == period) {
      insymbol(s);
      if (s.cursym != ident) {
        error(s, erident);
        continue;
      }
      if (v.type != records && v.type != procs) {
        error(s, ertyp);
        insymbol(s);
        continue;
      }
      int j = v.ref >= 1 && v.ref <= s.t.nbtab ? search(s, s.t.btab[v.ref].lastid, s.curid) : 0;
      if (j == 0) error(s, erdec);
      const tabrec& f = s.t.tab[j];
      if (v.type == procs && f.type != entrys) error(s, ertyp);
      v = item{f.type, f.ref};
      // A field at offset 0 has the address of its record and needs no instruction. For an entry,
      // adr is not added to the address but pushed as a constant on top of it.
      if (f.adr != 0) {
        if (f.type == entrys) emitat(s, s.sympos, ldcon, 0, f.adr, adrs);
        else emitat(s, s.sympos, ixrec, 0, f.adr, notyp);
      }
      insymbol(s);
    } else {
      // The first round passes "[", later ones ",". Each index moves v on to the element type, so
      // a[i, j] compiles as a[i][j].
      do {
        insymbol(s);
        const srcplace where = s.sympos;  // where the index begins: the value the check is about
        item x = expression(s, fsys + symset{rbrack, comma});
        // The index is parsed before this check, so the parser stays in step with the source even
        // when v is not an array.
        if (v.type != arrays) {
          error(s, ertyp);
        } else {
          int a = v.ref;
          const atabrec& at = s.t.atab[a];
          if (at.indextype != x.type) {
            error(s, ertyp);
          } else {
            if (at.indexref != x.ref) error(s, ertyp);
            emitat(s, where, ixary, 0, a, x.type);
          }
          // v moves to the element type even if the index had the wrong type, so the selectors
          // that follow are still checked against the right type.
          v = item{at.elemtype, at.elemref};
        }
      } while (s.cursym == comma);
      if (s.cursym == rbrack) insymbol(s);
      else error(s, errbrack);
    }
  }
  test(s, fsys, symset{}, ersym);
}

}  // namespace vlt
