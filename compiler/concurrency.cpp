// Concurrency statements: cobegin, entry and monitor calls, synchronisation
// procedures, channel operations, accept and requeue.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it.
#include "compiler/concurrency.h"

#include "compiler/blocks.h"
#include "compiler/diagnostics.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/statements.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

// Looks up a channel's record by its number and never reads outside the table: numbers run from 1
// to nchan, and any other reference, such as 0, gives one shared default record. That record is
// static so the returned reference outlives the call.
const chanrec& channelof(const compiler_state& s, int r) {
  static const chanrec none{};
  return r >= 1 && r <= s.nchan ? s.chantab[r] : none;
}

}  // namespace

// cobeginstatement = "cobegin" statement { ";" statement } "coend"
void cobeginstatement(compiler_state& s, const symset& fsys) {
  // The flag set below is not cleared in this routine, so a second cobegin met while it is on is
  // reported, as is one inside a loop.
  if (s.maincobegin || s.inloop) error(s, ercob);
  // Set even when the level is wrong. The diagnostics read it to explain why, in the main program,
  // a "." after a process name is refused once a cobegin has been seen.
  s.cobeginseen = true;
  if (s.lev == 1) {
    emitat(s, s.sympos, cobeg, 0, 0, notyp);
    s.maincobegin = true;
  } else {
    error(s, erlev);
  }
  compoundstatement(s, fsys);
  emit0(s, coend);
}

// entrycall = processvariable ["[" expression "]"] "." entry [actualparameters]
// Entered after the process variable's name, whose tab index is i.
void entrycall(compiler_state& s, const symset& fsys, int i, const srcplace& name) {
  // While this hint is in force an erlev, such as the one below for a call at level 1, carries a
  // note saying where entries may be called.
  hint_scope hint(s, hint_entrycall);
  const tabrec& p = s.t.tab[i];
  emit2(s, ldadr, p.lvl, p.adr);
  // v starts as the process variable and selector narrows it past any index and the entry name.
  // Only if it ends as an entry is a call generated.
  item v{p.type, p.ref};
  if (s.cursym == lbrack || s.cursym == period) {
    selector(s, fsys + symset{lparent}, v);
    if (s.lev == 1) error(s, erlev);
  } else {
    error(s, erent);
  }
  if (v.type == entrys) {
    const btabrec& b = blockof(s, v.ref);
    // k starts at the entry's owner index and moves on as arguments are read; ending below
    // lastparam means too few were given. With owner 40 and lastparam 42, a call without
    // parentheses leaves k at 40 and reports erpar.
    int k = b.owner;
    if (s.cursym == lparent) actualparameters(s, k, b.lastparam);
    if (k < b.lastparam) error(s, erpar);
    // Placed at the call's name because the current symbol is by now past the arguments.
    emitat(s, name, ecall, 0, b.paramsize, notyp);
  } else {
    skip(s, fsys + symset{semicolon}, erent);
  }
}

// monitorcall = monitor "." procedure [actualparameters]
// Entered after the monitor's name (tab index i); a call from outside
// the monitor enters and leaves it around the call.
void monitorcall(compiler_state& s, int i, const srcplace& name) {
  if (s.cursym == period) insymbol(s);
  else error(s, erperiod);
  if (s.cursym != ident) return;
  const tabrec& m = s.t.tab[i];
  // Searches the monitor's own block, not the visible scopes, so a procedure of the same name
  // elsewhere is not picked up.
  int j = search(s, blockof(s, m.ref).lastid, s.curid);
  if (j == 0 || (s.t.tab[j].object != monproc && s.t.tab[j].object != xgrdproc)) {
    error(s, erdec);
    return;
  }
  // A resource's body may not call an exported guarded procedure this way. The error does not stop
  // parsing, so the arguments are still read.
  if (s.t.tab[j].object == xgrdproc && s.curmonitor != 0 && s.t.tab[s.curmonitor].type == protvars)
    error(s, ergrdcall);
  // A monitor that names itself is already entered, so neither the entering nor the leaving code
  // is generated for such a call.
  const bool outside = i != s.curmonitor;
  if (outside) {
    emitat(s, name, ldadr, m.lvl, m.adr, notyp);
    emitat(s, name, enmon, 0, 0, notyp);
  }
  insymbol(s);
  call(s, s.blockfsys, j, name);
  if (outside) {
    // The way out must match the kind of owner: a monitor takes exmon alone, a resource takes
    // prtcnd with its aux operand and then prtex.
    if (m.type == monvars) {
      emitat(s, name, exmon, 0, 0, notyp);
    } else {
      emitat(s, name, prtcnd, 0, m.aux, notyp);
      emitat(s, name, prtex, 0, 0, notyp);
    }
  }
}

// channeloperation = channel [selector] ("!" expression | "?" variable [selector])
// Entered at "!" or "?" with the channel's address on the stack; in a select
// it fills the alternative's descriptor instead of transferring.
void channeloperation(compiler_state& s, const symset& fsys, int i, const item& v, bool inselect) {
  const int adrflag = s.t.tab[i].object == address ? 4 : 0;
  const chanrec ch = channelof(s, v.ref);
  const srcplace at = s.sympos;  // the "?" or "!"
  if (s.cursym == query) {
    insymbol(s);
    if (s.cursym != ident) {
      skip(s, symset{orsy, semicolon, endsy}, erident);
      return;
    }
    int j = loc(s, s.curid);
    if (j == 0) {
      skip(s, symset{semicolon}, erdec);
      return;
    }
    const tabrec& e = s.t.tab[j];
    if (e.object != variable && e.object != address) {
      skip(s, symset{semicolon}, ervar);
      return;
    }
    item y = item_of(e);
    // A mapped variable's adr is its fixed address, so it is loaded as a constant; any other
    // variable has its address worked out from its level and offset.
    if (e.object == address) emitat(s, s.sympos, ldcon, 0, e.adr, adrs);
    else emit_address(s, e, s.sympos);
    insymbol(s);
    if (s.cursym == lbrack || s.cursym == period)
      selector(s, fsys + symset{orsy, semicolon, endsy}, y);
    // Both type and ref must agree. Two array types with separate table entries, say refs 3 and 4,
    // do not match even with equal bounds.
    if (y.type == ch.type && y.ref == ch.ref) {
      if (inselect) {
        // Operand 3 combines mapping and direction: 4 for a mapped channel, plus 2 for a receive,
        // 1 for sending a structured value or 0 for a simple one. A receive on a mapped channel
        // thus gives 4 + 2 = 6.
        emitat(s, at, selec1, 3, adrflag + 2, notyp);
        emitat(s, at, selec1, 4, ch.size, notyp);
      } else {
        emitat(s, at, chanrd, adrflag, ch.size, notyp);
      }
    } else {
      error(s, ertyp);
    }
  } else if (s.cursym == shriek) {
    insymbol(s);
    item y = expression(s, fsys + symset{elsesy});
    if (y.type == ch.type && y.ref == ch.ref) {
      if (inselect) {
        emitat(s, at, selec1, 3, adrflag + (simpletypes.has(y.type) ? 0 : 1), notyp);
        emitat(s, at, selec1, 4, ch.size, notyp);
      } else {
        emitat(s, at, chanwr, adrflag, ch.size, y.type);
      }
    } else {
      error(s, ertyp);
    }
  } else {
    skip(s, symset{semicolon}, ersym);
  }
}

// syncprocedure = ("wait" | "signal" | "delay" | "resume") "(" variable ")"
//               | "initial" "(" variable "," expression ")"
// Entered after the name; n is the standard procedure's number (5 to 9).
void syncprocedure(compiler_state& s, const symset& fsys, int n, const srcplace& name) {
  if (n == 9 && s.inprocess) error(s, ernotinproc);
  if (s.cursym != lparent) {
    error(s, erlparent);
    return;
  }
  insymbol(s);
  item x;
  int j = variableoperand(s, fsys, ertyp, false, x);
  // On 0 no operation is generated, but the closing parenthesis is still checked below so that
  // parsing stays in step.
  if (j != 0) {
    if (x.type == semafors && n == 5) {
      emitat(s, name, wait, s.t.tab[j].object == address ? 1 : 0, 0, notyp);
    } else if (x.type == semafors && n == 6) {
      emitat(s, name, signal, 0, 0, notyp);
    } else if (x.type == semafors && n == 9) {
      if (s.cursym == comma) insymbol(s);
      else error(s, ersym);
      item y = expression(s, fsys + symset{rparent});
      emitat(s, name, lobnd, 0, 0, ints);
      // A notyp value passes without a further ertyp.
      if (y.type == notyp || y.type == ints) emitat(s, name, sinit, 0, 0, notyp);
      else error(s, ertyp);
    } else if (x.type == condvars && n == 7) {
      emitat(s, name, delay, 0, 0, notyp);
    } else if (x.type == condvars && n == 8) {
      emitat(s, name, resum, 0, 0, notyp);
    } else {
      // The note names the right procedure when conditions and semaphores are mixed up: wait on a
      // condition suggests delay. For other operand types it is empty.
      error(s, ertyp, sync_note(n, x.type));
    }
  }
  if (s.cursym == rparent) insymbol(s);
  else error(s, errparent);
}

// accepthead = "accept" entry ["(" params ")"] "do"
int accepthead(compiler_state& s, const symset& fsys, int* adrflag) {
  if (!s.inprocess || s.lev != 2) error(s, eracptinproc);
  *adrflag = 0;
  insymbol(s);
  if (s.cursym != ident) {
    skip(s, fsys, erident);
    // Differs from 0: on -1 acceptstatement gives up at once, on 0 it still parses the body.
    return -1;
  }
  int e = locate(s, s.curid);
  insymbol(s);
  if (e == 0) {
    skip(s, fsys + symset{dosy}, erdec);
  } else if (s.t.tab[e].type != entrys) {
    skip(s, fsys + symset{dosy}, ertyp);
    e = 0;
  } else {
    tabrec& t = s.t.tab[e];
    // aux marks an entry whose accept is open, so an accept of the same entry inside its own body
    // is reported. A caller of accepthead must clear it after the body, as acceptstatement does.
    if (t.aux != 0) error(s, ernestacpt);
    t.aux = 1;
    if (t.object == address) *adrflag = 4;
    repeatedparams(s, fsys, e, paramcount(s, t.ref));
  }
  if (s.cursym == dosy) insymbol(s);
  else error(s, erdo);
  return e;
}

// acceptstatement = accepthead statement
void acceptstatement(compiler_state& s, const symset& fsys) {
  int adrflag = 0;
  const srcplace at = s.sympos;
  int e = accepthead(s, fsys, &adrflag);
  if (e < 0) return;
  if (e == 0) {
    statement(s, fsys + symset{semicolon, endsy});
    return;
  }
  const tabrec& t = s.t.tab[e];
  int p = blockof(s, t.ref).paramsize;
  // Makes the entry's parameters visible to the body and raises the level, which the s.lev-- after
  // the body undoes.
  openscope(s, t.ref);
  emitat(s, at, ldadr, t.lvl, t.adr, notyp);
  emitat(s, at, acpt1, adrflag, p, notyp);
  statement(s, fsys + symset{semicolon, endsy});
  s.lev--;
  // The entry's address is loaded afresh, since acpt1 and acpt2 each get their own copy, one
  // before the body and one after.
  emitat(s, at, ldadr, t.lvl, t.adr, notyp);
  emitat(s, at, acpt2, adrflag, p, notyp);
  s.t.tab[e].aux = 0;
}

// requeuestatement = "requeue" [resource "."] guardedprocedure [actualparameters]
void requeuestatement(compiler_state& s, const symset& fsys) {
  int other = 0;
  if (!s.ingrdbody || s.lev != 3) error(s, eronlyingrdproc);
  const srcplace at = s.sympos;
  insymbol(s);
  if (s.cursym != ident) {
    error(s, erident);
    return;
  }
  const srcplace name = s.sympos;
  int g = loc(s, s.curid);
  if (g == 0) {
    error(s, erdec);
    return;
  }
  if (s.t.tab[g].object == variable) {
    if (s.t.tab[g].type != protvars) {
      error(s, ertyp);
    } else {
      // other stays 0 when the resource named is the current one; no change of resource is then
      // generated.
      if (g != s.curmonitor) other = g;
      insymbol(s);
      if (s.cursym == period) insymbol(s);
      else error(s, erperiod);
      if (s.cursym != ident) {
        error(s, erident);
      } else {
        g = search(s, blockof(s, s.t.tab[g].ref).lastid, s.curid);
        if (g == 0) error(s, erdec);
      }
    }
  }
  objct k = s.t.tab[g].object;
  // g is 0 here after a failed search, and testing it keeps table entry 0 from being taken for a
  // procedure.
  if (g != 0 && (k == grdproc || k == xgrdproc)) {
    insymbol(s);
    if (other != 0) {
      // For another resource the order matters: the current one's prtcnd comes first, then the
      // other is entered, called and left with its own aux. The closing prtex takes 1 here, where
      // monitorcall passes 0.
      emitat(s, at, prtcnd, 0, s.t.tab[s.curmonitor].aux, notyp);
      emitat(s, name, ldadr, s.t.tab[other].lvl, s.t.tab[other].adr, notyp);
      emitat(s, name, enmon, 0, 0, notyp);
    }
    call(s, fsys, g, name);
    if (other != 0) {
      emitat(s, name, prtcnd, 0, s.t.tab[other].aux, notyp);
      emitat(s, name, prtex, 1, 0, notyp);
    }
    emitat(s, at, retproc, 0, 0, notyp);
  } else {
    error(s, ermustbeguarded);
  }
}

}  // namespace vlt
