// Statements: the dispatcher, sequential statements, calls and parameters.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it.
#include "compiler/statements.h"

#include <cstring>

#include "compiler/blocks.h"
#include "compiler/concurrency.h"
#include "compiler/declarations.h"
#include "compiler/diagnostics.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/select.h"
#include "compiler/stdprocs.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

// The number of cells a structured value of item v occupies.
int blocksize(const compiler_state& s, const item& v) {
  // An array ref outside 1..natab, as an erroneous declaration may leave, gives size 0 instead of
  // reading past the table; blockof covers the same case for records.
  if (v.type == arrays) return v.ref >= 1 && v.ref <= s.t.natab ? s.t.atab[v.ref].size : 0;
  if (v.type == records) return blockof(s, v.ref).varsize;
  return 0;
}

// notyp passes too, so a condition whose type could not be determined draws no second error.
bool is_conditional(types t) { return t == bools || t == notyp; }

// assignment = variable [selector] ":=" expression
void assignment(compiler_state& s, const symset& fsys, int i, int lv, int ad) {
  // The target's address goes on the stack before the right side is compiled. An address entry
  // holds it in adr, a normal variable needs ldadr, and otherwise the variable's own cell contains
  // the address, hence ldval.
  const tabrec& e = s.t.tab[i];
  item v = item_of(e);
  if (e.object == address && v.type != channels) emit1t(s, ldcon, e.adr, adrs);
  else if (e.normal) emit2(s, ldadr, lv, ad);
  else emit2t(s, ldval, lv, ad, adrs);
  // The selector narrows v to the chosen component, so the checks below apply to that component:
  // an element of an array of channels becomes a channel operation.
  if (s.cursym == lbrack || s.cursym == period)
    selector(s, fsys + symset{eql, shriek, query, becomes}, v);
  if (v.type == channels) {
    channeloperation(s, fsys, i, v, false);
    return;
  }
  // contains also looks inside arrays and records, so a record with a semaphore field cannot be
  // copied as a whole.
  if (contains(s, v.type, v.ref, typset{semafors, channels, condvars})) error(s, erassign);
  const srcplace at = s.sympos;
  if (s.cursym == becomes) insymbol(s);
  else error(s, erbecomes);
  item y = expression(s, fsys);
  // Equal type codes are not enough: enumerations and structured types must also agree in ref, so
  // two separately declared array types of the same shape do not match.
  if (v.type == y.type) {
    if (simpletypes.has(v.type)) {
      emitat(s, at, store, 0, 0, v.type);
      if (v.type == enums && v.ref != y.ref) error(s, ertyp);
    } else if (v.ref != y.ref) {
      error(s, ertyp);
    } else if (v.type == arrays || v.type == records || v.type == synchros) {
      emitat(s, at, cpblk, 0, blocksize(s, v), notyp);
    }
  } else if (v.type == reals && y.type == ints) {
    // The only implicit conversion is from integer to real, made before the store; a real assigned
    // to an integer ends in ertyp.
    emit1(s, ifloat, 0);
    emitat(s, at, store, 0, 0, reals);
  } else if (y.type != notyp) {
    error(s, ertyp);
  }
}

// ifstatement = "if" expression "then" statement ["else" statement]
void ifstatement(compiler_state& s, const symset& fsys) {
  insymbol(s);
  item x = expression(s, fsys + symset{dosy, thensy});
  if (!is_conditional(x.type)) error(s, ertyp);
  int l1 = s.t.ncode;
  emit1(s, jmpiz, 0);
  if (s.cursym == thensy) insymbol(s);
  else error(s, erthen);
  statement(s, fsys + symset{elsesy});
  if (s.cursym == elsesy) {
    insymbol(s);
    int l2 = s.t.ncode;
    emit1(s, jmp, 0);
    // Patched only after the jmp over the else part has been emitted, so a false condition lands
    // on the else part's first instruction and not on that jmp.
    patch(s, l1);
    statement(s, fsys);
    patch(s, l2);
  } else {
    patch(s, l1);
    if (s.cursym == semicolon) s.if_semicolon = s.sympos;
  }
}

// whilestatement = "while" expression "do" statement
void whilestatement(compiler_state& s, const symset& fsys) {
  flag_scope loop(s.inloop, true);
  const srcplace at = s.sympos;
  insymbol(s);
  // Taken before the condition is compiled, so the jump back evaluates the condition again on
  // every pass.
  int l0 = s.t.ncode;
  item x = expression(s, fsys + symset{dosy});
  if (!is_conditional(x.type)) error(s, ertyp);
  int l1 = s.t.ncode;
  emit1(s, jmpiz, 0);
  if (s.cursym == dosy) insymbol(s);
  else error(s, erdo);
  statement(s, fsys);
  emitat(s, at, jmp, 0, l0, notyp);
  // Must follow the jump back: the exit then lands just past it.
  patch(s, l1);
}

// repeatstatement = "repeat" statement { ";" statement } ("until" expression | "forever")
void repeatstatement(compiler_state& s, const symset& fsys) {
  flag_scope loop(s.inloop, true);
  int l0 = s.t.ncode;
  insymbol(s);
  const symset body = fsys + symset{semicolon, foreversy, untilsy};
  statement(s, body);
  // A symbol that can begin a statement keeps the loop going, so a forgotten semicolon costs one
  // error and the rest of the body is still compiled.
  while (s.cursym == semicolon || statbegsys.has(s.cursym)) {
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
    statement(s, body);
  }
  if (s.cursym == untilsy) {
    const srcplace at = s.sympos;
    insymbol(s);
    item x = expression(s, fsys);
    if (!is_conditional(x.type)) error(s, ertyp);
    // jmpiz goes back while the condition is false; a true condition falls through and ends the
    // loop.
    emitat(s, at, jmpiz, 0, l0, notyp);
  } else if (s.cursym == foreversy) {
    emitat(s, s.sympos, jmp, 0, l0, notyp);
    insymbol(s);
  } else {
    error(s, eruntil);
  }
}

// forstatement = "for" ident ":=" expression "to" expression "do" statement
void forstatement(compiler_state& s, const symset& fsys) {
  flag_scope loop(s.inloop, true);
  types cvt = notyp;
  int cvref = 0;
  const srcplace at = s.sympos;
  insymbol(s);
  if (s.cursym == ident) {
    int c = loc(s, s.curid);
    if (c != 0) {
      const tabrec& e = s.t.tab[c];
      if (e.object == variable) {
        cvt = e.type;
        // A table entry keeps its enumeration in aux, while an expression item carries it in ref;
        // cvref takes whichever compares with the bounds' ref.
        cvref = e.type == enums ? e.aux : e.ref;
        // The control variable must own its cell: one reached through an address, such as a var
        // parameter, is refused.
        if (!e.normal) error(s, erinx);
        else emit2(s, ldadr, e.lvl, e.adr);
        if (cvt != notyp && cvt != ints && cvt != bools && cvt != chars && cvt != enums) {
          error(s, ertyp);
          cvt = notyp;
        }
      } else {
        error(s, ervar);
        cvt = notyp;
      }
    }
    insymbol(s);
  } else {
    skip(s, fsys + symset{becomes, dosy, tosy}, erident);
  }
  // Both bounds must have exactly the control variable's type, with no conversion. When that type
  // is notyp the check stays silent, since the cause has been dealt with above.
  auto checkbound = [&](const item& x) {
    if (x.type != cvt) {
      if (cvt != notyp) error(s, ertyp);
    } else if (cvt == enums && x.ref != cvref) {
      error(s, ertyp);
    }
  };
  if (s.cursym == becomes) {
    insymbol(s);
    checkbound(expression(s, fsys + symset{dosy, tosy}));
  } else {
    skip(s, fsys + symset{dosy, tosy}, erbecomes);
  }
  if (s.cursym == tosy) {
    insymbol(s);
    checkbound(expression(s, fsys + symset{dosy} + statbegsys));
  } else {
    skip(s, fsys + symset{dosy}, erto);
  }
  int l1 = s.t.ncode;
  // The operand l1 is provisional until the patch at the end. With for1up at 40, the body starts
  // at 41; if for2up lands at 50 it jumps back to 41, and the patch sends for1up's exit to 51.
  emitat(s, at, for1up, 0, l1, cvt);
  if (s.cursym == dosy) insymbol(s);
  else error(s, erdo);
  int l2 = s.t.ncode;
  statement(s, fsys);
  emitat(s, at, for2up, 0, l2, cvt);
  patch(s, l1);
}

// casestatement = "case" expression "of" alternative { ";" alternative } "end"
// alternative = [ constant { "," constant } ":" statement ]
void casestatement(compiler_state& s, const symset& fsys) {
  struct label {
    int value, lc;
  };
  label labels[csmax];
  int exits[csmax];
  int nlab = 0, nexit = 0;

  const srcplace at = s.sympos;  // the choice is the case statement's own: an unmatched value halts at "case"
  insymbol(s);
  item x = expression(s, fsys + symset{comma, colon, ofsy});
  if (x.type != notyp && x.type != ints && x.type != bools && x.type != chars && x.type != enums) {
    error(s, ertyp);
    x.type = notyp;
  }
  // The bodies come first and the comparisons after them, because the labels are known only once
  // all alternatives are read. With this jmp at 10 and one body in 11..14, its exit jmp is at 15,
  // ldcon and case1 at 16 and 17, case2 at 18, and the exit leads to 19.
  int l1 = s.t.ncode;
  emit1(s, jmp, 0);
  if (s.cursym == ofsy) insymbol(s);
  else error(s, erof);

  auto caselabel = [&]() {
    conrec c = constant(s, fsys + symset{comma, colon});
    if (c.type != x.type || (c.type == enums && c.enumref != x.ref)) {
      // A label of the wrong type is not entered in the table, so no comparison is generated for
      // it.
      error(s, ertyp);
      return;
    }
    if (nlab == csmax) fatal(s, ftab_case);
    // The new label is stored before the search and acts as its sentinel, so the loop needs no
    // bound. With 3 and 5 present, another 3 goes to index 2, the search stops at 0, and 0 < 2
    // reports the duplicate.
    labels[nlab] = label{c.value, s.t.ncode};
    int k = 0;
    while (labels[k].value != c.value) k++;
    if (k < nlab) error(s, ercasedup);
    nlab++;
  };
  auto alternative = [&]() {
    // An alternative may be empty, as after a semicolon before "end"; it adds neither a label nor
    // an exit.
    if (!constbegsys.has(s.cursym)) return;
    caselabel();
    while (s.cursym == comma) {
      insymbol(s);
      caselabel();
    }
    if (s.cursym == colon) insymbol(s);
    else error(s, ercolon);
    statement(s, fsys + symset{semicolon, endsy});
    if (nexit == csmax) fatal(s, ftab_case);
    exits[nexit++] = s.t.ncode;
    emit1(s, jmp, 0);
  };

  alternative();
  while (s.cursym == semicolon) {
    insymbol(s);
    alternative();
  }
  patch(s, l1);
  // Every label gets its own pair, even when several share a body through a comma list; those have
  // the same lc. Control reaches case2 only if no pair matched.
  for (int k = 0; k < nlab; k++) {
    emitat(s, at, ldcon, 0, labels[k].value, x.type);
    emitat(s, at, case1, 0, labels[k].lc, x.type);
  }
  emitat(s, at, case2, 0, 0, notyp);
  for (int k = 0; k < nexit; k++) patch(s, exits[k]);
  if (s.cursym == endsy) insymbol(s);
  else error(s, erend);
}

// varactual = variable [selector]
// The actual of a var parameter: its address.
void varactual(compiler_state& s, const symset& fsys, const tabrec& formal) {
  if (s.cursym != ident) {
    error(s, erident);
    return;
  }
  int j = loc(s, s.curid);
  insymbol(s);
  // loc has already reported the undeclared name, which is consumed so that the caller goes on at
  // the symbol after it.
  if (j == 0) return;
  const tabrec& e = s.t.tab[j];
  if (e.object != variable && e.object != address) error(s, erpar);
  item x = item_of(e);
  if (e.object == address && e.type != semafors && e.type != channels) emit1t(s, ldcon, e.adr, adrs);
  else emit_address(s, e, s.lastpos);
  if (s.cursym == lbrack || s.cursym == period) selector(s, fsys, x);
  // The types must be identical, without the integer to real conversion of value parameters,
  // because the callee works on the actual's own cells.
  if (x.type != formal.type || x.ref != (formal.type == enums ? formal.aux : formal.ref))
    error(s, ertyp);
}

}  // namespace

// compoundstatement = "begin" statement { ";" statement } "end"
void compoundstatement(compiler_state& s, const symset& fsys, bool retproc_at_end) {
  insymbol(s);
  statement(s, fsys + symset{semicolon, endsy});
  while (s.cursym == semicolon || statbegsys.has(s.cursym)) {
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
    statement(s, fsys + symset{semicolon, endsy});
  }
  if (retproc_at_end) emit0(s, retproc);
  if (s.cursym == endsy) insymbol(s);
  else error(s, erend);
}

// actualparameters = "(" actual { "," actual } ")"
// actual = expression | varactual
void actualparameters(compiler_state& s, int& k, int lastp) {
  const symset stop = s.blockfsys + symset{rparent, comma, colon};
  do {
    insymbol(s);
    // A surplus actual is not compiled; the test below skips over it to the next comma or
    // parenthesis, and k stays at lastp.
    if (k >= lastp) {
      error(s, erpar);
    } else {
      // Formals occupy consecutive table entries, so stepping k pairs them with the actuals in
      // order: with k = 20 and lastp = 22 on entry, the actuals match entries 21 and 22.
      k++;
      const tabrec& formal = s.t.tab[k];
      if (formal.normal) {
        item x = expression(s, stop);
        if (x.type == formal.type) {
          if (x.type == enums) {
            if (formal.aux != x.ref) error(s, ertyp);
          } else if (formal.ref != x.ref) {
            error(s, ertyp);
          } else if (x.type == arrays || x.type == records || x.type == synchros) {
            // A structured value parameter is passed as a copy of all its cells, so the block is
            // loaded in full.
            emit1(s, ldblk, blocksize(s, x));
          }
        } else if (x.type == ints && formal.type == reals) {
          emit1(s, ifloat, 0);
        } else if (x.type != notyp) {
          error(s, ertyp);
        }
      } else {
        varactual(s, stop, formal);
      }
    }
    test(s, symset{rparent, comma}, s.blockfsys, ersym);
  } while (s.cursym == comma);
  if (s.cursym == rparent) insymbol(s);
  else error(s, errparent);
}

// call = name ["[" expression "]"] [actualparameters]
void call(compiler_state& s, const symset& fsys, int i, const srcplace& name) {
  const tabrec& e = s.t.tab[i];
  const bool isproc = contains(s, e.type, e.ref, typset{procs});
  int k, lastp, paramsize;
  std::string written(e.name.view());  // the process or routine as the statement names it, for a note
  if (isproc) {
    // The index of mrkstk is kept because its y operand, the owner of the process's block, is
    // known only after a subscript has been resolved; it is filled in below.
    int l = s.t.ncode;
    emitat(s, name, mrkstk, 1, 0, notyp);
    emitat(s, name, ldadr, e.lvl, e.adr, notyp);
    item v{e.type, e.ref};
    if (s.cursym == lbrack) {
      selector(s, fsys + symset{lparent, endsy} + statbegsys, v);
      std::string element = s.prevsym == rbrack ? written_text(s, name, s.lastpos) : "";
      written = element.empty() ? written + "[...]" : element;
    }
    // An array of processes named without a subscript still has the array's type here and is
    // refused.
    if (v.type != procs) error(s, ernotprocvar);
    const btabrec& b = blockof(s, v.ref);
    k = b.owner;
    s.code[l].y = int16_t(k);
    emitat(s, name, procv, 0, 0, notyp);
    lastp = b.lastparam;
    paramsize = b.paramsize;
  } else {
    emitat(s, name, mrkstk, 0, i, notyp);
    const btabrec& b = blockof(s, e.ref);
    lastp = b.lastparam;
    paramsize = b.paramsize;
    // k starts one before the first formal. A protq entry directly after the name is not a
    // parameter and is stepped over; the tmax test keeps the look at i + 1 inside the table.
    k = i < tmax && s.t.tab[i + 1].type == protq ? i + 1 : i;
  }
  const bool arguments = s.cursym == lparent;
  if (arguments) actualparameters(s, k, lastp);
  // k stopped at the last formal matched, so a smaller value than lastp means missing arguments.
  // The explanatory note is added only when no list was written at all.
  if (k < lastp) error(s, erpar, arguments ? "" : arguments_note(s, written, k + 1, lastp, isproc));
  emitat(s, name, callsub, isproc ? 1 : 0, paramsize - 1, notyp);
  if (e.lvl < s.blocklev) emitat(s, name, updis, e.lvl, s.blocklev, notyp);
}

// statement = [ assignment | call | ifstatement | casestatement | whilestatement
//           | repeatstatement | forstatement | compoundstatement | cobeginstatement
//           | selectstatement | acceptstatement | requeuestatement | entrycall
//           | monitorcall | channeloperation | standardprocedure | "null" ]
void statement(compiler_state& s, const symset& fsys) {
  nesting_guard guard(s);
  switch (s.cursym) {
    case ident: {
      // The lookup and the place must be taken before insymbol, which replaces the current
      // identifier and position.
      int i = loc(s, s.curid);
      const srcplace name = s.sympos;
      insymbol(s);
      if (i == 0) break;
      const tabrec& e = s.t.tab[i];
      switch (e.object) {
        case konstant:
          error(s, ersym);
          break;
        case type1:
          error(s, e.type == procs ? ervar : ersym);
          break;
        case variable:
        case address:
          // A process variable's name followed by arguments has two meanings: once cobeginseen is
          // set it activates the process, otherwise it is compiled as an entry call.
          if (e.type == monvars || e.type == protvars) monitorcall(s, i, name);
          else if (contains(s, e.type, e.ref, typset{procs}))
            s.cobeginseen ? call(s, fsys, i, name) : entrycall(s, fsys, i, name);
          else assignment(s, fsys, i, e.lvl, e.adr);
          break;
        case prozedure:
        case monproc:
        case grdproc:
        case xgrdproc:
          if ((e.object == grdproc || e.object == xgrdproc) && s.curmonitor != 0 &&
              s.t.tab[s.curmonitor].type == protvars)
            error(s, ergrdcall);
          // Level 0 holds the predeclared procedures, whose adr is the number standardprocedure
          // switches on and not a code address.
          if (e.lvl != 0) call(s, fsys, i, name);
          else standardprocedure(s, fsys, e.adr, name);
          break;
        case funktion:
          // A function's name can be assigned to only while its own block is the innermost scope.
          // The target is offset 0 one level inside the function's declaration, where its result
          // is kept.
          if (e.ref == s.display[s.lev]) assignment(s, fsys, i, e.lvl + 1, 0);
          else error(s, ertyp);
          break;
      }
      break;
    }
    case beginsy:
      // "begin" and "cobegin" share one symbol, so only the spelling tells them apart.
      if (s.curid.view() == "cobegin") cobeginstatement(s, fsys);
      else compoundstatement(s, fsys);
      break;
    case ifsy: ifstatement(s, fsys); break;
    case casesy: casestatement(s, fsys); break;
    case repeatsy: repeatstatement(s, fsys); break;
    case whilesy: whilestatement(s, fsys); break;
    case forsy: forstatement(s, fsys); break;
    case selectsy:
    case prisy: selectstatement(s, fsys); break;
    case nullsy: insymbol(s); break;
    case requeuesy: requeuestatement(s, fsys); break;
    case acceptsy: acceptstatement(s, fsys); break;
    default: break;
  }
  // Whatever was compiled, even an empty statement, must be followed by a symbol the caller
  // expects.
  test(s, fsys, symset{}, ersemi);
}

}  // namespace vlt
