// The select statement.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it. At run time the statement
// pushes a start mark and one six-cell descriptor per open alternative, then
// selec0 chooses one and continues at its body.
#include "compiler/select.h"

#include "compiler/blocks.h"
#include "compiler/concurrency.h"
#include "compiler/diagnostics.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/statements.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

struct selectstate {
  bool termfound = false;
  bool timeoutfound = false;
  int exits[selmax];
  int nexits = 0;
};

// The replicator of an alternative and its loop.
struct replicator {
  int cv = 0;          // the control variable's tab index, 0 if undeclared
  types cvt = notyp;
  int cvref = 0;
  int ls = 0;          // start of the loop test
  int lx = 0;          // the loop's exit jump
};

void checkbound(compiler_state& s, const replicator& r, const item& x) {
  if (x.type != r.cvt) {
    if (r.cvt != notyp) error(s, ertyp);
  } else if (r.cvt == enums && x.ref != r.cvref) {
    error(s, ertyp);
  }
}

void load_cv(compiler_state& s, const replicator& r) {
  const tabrec& c = s.t.tab[r.cv];
  emit2t(s, ldval, c.lvl, c.adr, r.cvt);
}

// replicatehead = "for" ident ":=" expression "to" expression "replicate"
replicator replicatehead(compiler_state& s, const symset& fsys) {
  replicator r;
  insymbol(s);
  if (s.cursym == ident) {
    int cv = loc(s, s.curid);
    if (cv != 0) {
      const tabrec& e = s.t.tab[cv];
      r.cv = cv;  // the loop's loads name it even when it is no variable
      if (e.object == variable) {
        r.cvt = e.type;
        r.cvref = e.type == enums ? e.aux : e.ref;
        if (!e.normal) error(s, erinx);
        else emit2(s, ldadr, e.lvl, e.adr);
        if (r.cvt != notyp && r.cvt != ints && r.cvt != bools && r.cvt != chars && r.cvt != enums) {
          error(s, ertyp);
          r.cvt = notyp;
        }
      } else {
        error(s, ervar);
      }
    }
    insymbol(s);
  } else {
    skip(s, fsys + symset{becomes, dosy, tosy}, erident);
  }
  if (s.cursym == becomes) {
    insymbol(s);
    checkbound(s, r, expression(s, fsys + symset{dosy, tosy}));
  } else {
    skip(s, fsys + symset{dosy, tosy}, erbecomes);
  }
  emit0t(s, store, r.cvt);
  r.ls = s.t.ncode;
  load_cv(s, r);
  if (s.cursym == tosy) insymbol(s);
  else error(s, erto);
  checkbound(s, r, expression(s, fsys + symset{dosy, whensy, replicatesy}));
  emit0t(s, relle, r.cvt);
  r.lx = s.t.ncode;
  emit1(s, jmpiz, 0);
  if (s.cursym == replicatesy) insymbol(s);
  else error(s, erreplicate);
  return r;
}

// The end of a replicated alternative's loop: the step of the control
// variable back to the loop's test, and the loop's exit patched past it.
void replicateend(compiler_state& s, const replicator& r) {
  const tabrec& c = s.t.tab[r.cv];
  emit2(s, ldadr, c.lvl, c.adr);
  emit1t(s, rep2c, r.ls, r.cvt);
  patch(s, r.lx);
}

// The continuation cell and the index cell of a descriptor, then the jump
// over the body; returns that jump's index, with the body starting after it.
int descriptortail(compiler_state& s, const replicator* r) {
  int la = s.t.ncode;
  emit2(s, selec1, 5, 0);
  if (r) load_cv(s, *r);
  else emit1t(s, ldcon, 0, ints);
  int lb = s.t.ncode;
  emit1(s, jmp, 0);
  patch(s, la);
  return lb;
}

// channelalternative = channel [selector] ("!" expression | "?" variable)
void channelalternative(compiler_state& s, const symset& fsys) {
  int c = loc(s, s.curid);
  if (c == 0) {
    skip(s, symset{semicolon}, erdec);
    return;
  }
  const tabrec& e = s.t.tab[c];
  if (e.object != variable && e.object != address) {
    skip(s, symset{semicolon}, ervar);
    return;
  }
  insymbol(s);
  item v{e.type, e.ref};
  emit_address(s, e, s.lastpos);
  if (s.cursym == lbrack || s.cursym == period)
    selector(s, fsys + symset{eql, shriek, query, becomes}, v);
  if (v.type == channels) channeloperation(s, fsys, c, v, true);
  else skip(s, symset{semicolon}, ertyp);
}

// acceptalternative = "accept" entry [params] "do" statement; returns the
// index of the jump over the body.
int acceptalternative(compiler_state& s, const symset& fsys) {
  int adrflag = 0;
  int e = accepthead(s, fsys, &adrflag);
  if (e < 0) return s.t.ncode;
  if (e == 0) {
    int lb = s.t.ncode;
    statement(s, fsys + symset{semicolon, endsy, elsesy});
    return lb;
  }
  const tabrec& t = s.t.tab[e];
  int p = blockof(s, t.ref).paramsize;
  openscope(s, t.ref);
  emit2(s, ldadr, t.lvl, t.adr);
  emit1t(s, ldcon, 0, ints);
  emit2(s, selec1, 3, adrflag + 3);
  emit2(s, selec1, 4, p);
  int lb = descriptortail(s, nullptr);
  emit2(s, ldadr, t.lvl, t.adr);
  emit1(s, acpt1, p);
  statement(s, fsys + symset{semicolon, endsy, elsesy});
  s.lev--;
  emit2(s, ldadr, t.lvl, t.adr);
  emit1(s, acpt2, p);
  s.t.tab[e].aux = 0;
  return lb;
}

// alternative = [replicator] ["when" expression "=>"]
//               (channelop | accept | "timeout" expression | "terminate") {";" statement}
void selectalternative(compiler_state& s, const symset& fsys, selectstate& st) {
  replicator rep;
  bool replicated = false;
  if (s.cursym == forsy) {
    replicated = true;
    rep = replicatehead(s, fsys);
  }
  bool guarded = s.cursym == whensy;
  int lg = 0;
  if (guarded) {
    insymbol(s);
    item g = expression(s, fsys + symset{becomes, arrow});
    if (g.type != bools) error(s, ertyp);
    if (s.cursym == arrow) insymbol(s);
    else error(s, ersym);
    lg = s.t.ncode;
    emit1(s, jmpiz, 0);
  }
  if (s.cursym == forsy) {
    error(s, ersym);
    replicatehead(s, fsys);
  }
  hint_scope hint(s, hint_alternative);
  int lb = 0;
  switch (s.cursym) {
    case ident:
      channelalternative(s, fsys);
      lb = descriptortail(s, replicated ? &rep : nullptr);
      break;
    case acceptsy:
      if (replicated) error(s, ersym);
      lb = acceptalternative(s, fsys);
      break;
    case timeoutsy: {
      if (replicated) error(s, ersym);
      if (st.termfound) error(s, ertimetermelse);
      st.timeoutfound = true;
      insymbol(s);
      for (int k = 0; k < 3; k++) emit1t(s, ldcon, 0, ints);
      item t = expression(s, fsys + symset{orsy, semicolon, endsy, elsesy});
      if (t.type != ints) error(s, ertyp);
      lb = descriptortail(s, nullptr);
      break;
    }
    case termsy:
      if (guarded || replicated) error(s, ersym);
      else if (st.timeoutfound) error(s, ertimetermelse);
      st.termfound = true;
      insymbol(s);
      if (s.cursym == semicolon) insymbol(s);
      else if (s.cursym != endsy && s.cursym != elsesy) error(s, ersym);
      test(s, symset{orsy, endsy, elsesy}, symset{}, ersym);
      return;
    default:
      skip(s, symset{semicolon}, ersym);
      return;
  }

  // The body: the statements after the head, then the jump to the end.
  if (replicated) {
    const tabrec& c = s.t.tab[rep.cv];
    emit2t(s, rep1c, c.lvl, c.adr, rep.cvt);
  }
  while (s.cursym == semicolon || s.cursym == ident || statbegsys.has(s.cursym)) {
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
    statement(s, fsys + symset{orsy, semicolon, endsy, elsesy});
  }
  if (st.nexits == selmax) fatal(s, ftab_select);
  st.exits[st.nexits++] = s.t.ncode;
  emit1(s, jmp, 0);
  if (guarded) patch(s, lg);
  patch(s, lb);
  if (replicated) replicateend(s, rep);
}

}  // namespace

// selectstatement = ["pri"] "select" alternative { "or" alternative }
//                   ["else" statement { ";" statement }] "end"
void selectstatement(compiler_state& s, const symset& fsys) {
  selectstate st;
  const bool pri = s.cursym == prisy;
  const srcplace at = s.sympos;  // the choice among the alternatives is the statement's own
  if (pri) insymbol(s);
  if (s.cursym == selectsy) insymbol(s);
  else error(s, erselect);
  emitat(s, at, selec1, 0, 0, notyp);
  selectalternative(s, fsys, st);
  while (s.cursym == orsy) {
    insymbol(s);
    selectalternative(s, fsys, st);
  }
  int k = st.termfound ? 1 : s.cursym == elsesy ? 2 : 0;
  emitat(s, at, selec0, pri ? 1 : 0, k, notyp);
  if (s.cursym == elsesy) {
    if (st.termfound || st.timeoutfound) error(s, ertimetermelse);
    insymbol(s);
    const symset body = fsys + symset{semicolon, ident, endsy};
    statement(s, body);
    while (s.cursym == semicolon || s.cursym == ident || statbegsys.has(s.cursym)) {
      if (s.cursym == semicolon) insymbol(s);
      else error(s, ersemi);
      statement(s, body);
    }
  }
  if (s.cursym == endsy) insymbol(s);
  else error(s, erend);
  for (int k2 = 0; k2 < st.nexits; k2++) patch(s, st.exits[k2]);
}

}  // namespace vlt
