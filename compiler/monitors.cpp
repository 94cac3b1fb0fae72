// Monitor and resource declarations, with guarded procedures.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it.
#include "compiler/monitors.h"

#include <string>

#include "compiler/blocks.h"
#include "compiler/declarations.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/statements.h"
#include "compiler/symtab.h"

namespace vlt {

namespace {

// exportname = ident
void exportname(compiler_state& s) {
  if (s.cursym != ident) skip(s, symset{comma, semicolon, ident}, erident);
  if (s.cursym != ident) return;
  if (s.nexports == expmax) fatal(s, ftab_monprocs);
  s.exports[s.nexports++] = exportrec{s.curid, false};
  insymbol(s);
}

// exportlists = exportlist { exportlist }
// exportlist = "export" exportname { "," exportname } ";"
void exportlists(compiler_state& s) {
  if (s.cursym != exportsy) error(s, erexport);
  while (s.cursym == exportsy) {
    insymbol(s);
    if (s.cursym != ident) skip(s, symset{comma, semicolon, ident, exportsy}, erident);
    while (s.cursym == ident) {
      exportname(s);
      while (s.cursym == comma) {
        insymbol(s);
        exportname(s);
      }
    }
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
  }
}

// The name of the n-th hidden queue: "$" and the digits of n, least significant first.
alfa queuename(int n) {
  std::string name = "$";
  do {
    name += char('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return make_alfa(name);
}

}  // namespace

// grdprocdeclaration = "guarded" "procedure" ident [parameterlist] "when" expression ";"
//                      ("forward" | declarations compoundstatement) ";"
void grdprocdec(compiler_state& s, const symset& fsys, int& maindx) {
  const int m = s.curmonitor;
  if (m == 0 || s.t.tab[m].type != protvars) error(s, eronlyinres);
  else if (s.ingrdbody) error(s, ernotingrdproc);
  flag_scope guarded(s.ingrdbody, true);
  insymbol(s);
  if (s.cursym == proceduresy) insymbol(s);
  else skip(s, fsys, ersym);
  alfa name;
  if (s.cursym != ident) error(s, erident);
  else name = s.curid;

  int g = search(s, s.t.btab[s.display[s.lev]].lastid, name);
  int dx = 5;
  int b = 0;
  int entryjump = -1;  // the jump into the body: the guard's success path, or a forward's
  if (g == 0 || s.t.tab[g].normal) {
    objct kind = exported(s, name) ? xgrdproc : grdproc;
    g = enter(s, name, kind);
    if (g == 0) g = enterhidden(s, make_alfa("$"), kind);  // a duplicate: a placeholder
    tabrec& p = s.t.tab[g];
    p.type = notyp;
    p.ref = index(s.t.nbtab + 1);
    p.normal = true;
    p.lvl = uint8_t(s.lev);

    // The hidden queue of the callers waiting for the guard.
    int q = enter(s, queuename(++s.hiddenq), variable);
    if (q == 0) q = enterhidden(s, queuename(s.hiddenq), variable);
    tabrec& qe = s.t.tab[q];
    qe.type = protq;
    qe.ref = 0;
    qe.normal = true;
    qe.lvl = 1;
    qe.adr = clamp16(maindx);
    maindx += 1;

    insymbol(s);
    test(s, symset{lparent, semicolon, whensy}, fsys, ersym);
    b = enterblock(s);
    openscope(s, b);
    s.t.tab[g].ref = index(b);
    if (s.cursym == lparent) parameterlist(s, fsys, false, dx);
    s.t.btab[b].lastparam = index(s.t.ntab);
    s.t.btab[b].paramsize = clamp16(dx);
    s.lev--;

    const srcplace when = s.sympos;  // the guard's test and wait are the "when" clause's
    if (s.cursym == whensy) insymbol(s);
    else error(s, ersym);
    s.t.tab[g].adr = int16_t(s.t.ncode);
    if (s.grdfirst == -1) {
      s.grdfirst = s.t.ncode;
      if (m != 0) s.t.tab[m].aux = index(s.grdfirst);
    } else {
      patch(s, s.grdlast);
    }
    // The guard runs in the guarded procedure's frame.
    item x;
    {
      block_scope scope(s, s.lev + 1, fsys);
      x = expression(s, fsys + symset{semicolon});
    }
    if (x.type != bools) error(s, ertyp);
    // The guard's value decides two ways. While the guards are
    // re-evaluated, a true guard offers its queue and each guard goes on
    // to the next one (the chain jump); for a caller, a false guard
    // re-evaluates the guards and waits in the queue, a true one enters
    // the body.
    const tabrec& qt = s.t.tab[q];
    const int forcaller = s.t.ncode;
    emitat(s, when, prtjmp, 0, 0, notyp);
    const int closed = s.t.ncode;
    emitat(s, when, jmpiz, 0, 0, notyp);
    emitat(s, when, ldadr, qt.lvl, qt.adr, notyp);
    patch(s, closed);
    s.grdlast = s.t.ncode;
    emitat(s, when, jmp, 0, 0, notyp);
    patch(s, forcaller);
    const int mustwait = s.t.ncode;
    emitat(s, when, jmpiz, 0, 0, notyp);
    entryjump = s.t.ncode;
    emitat(s, when, jmp, 0, 0, notyp);
    patch(s, mustwait);
    emitat(s, when, prtcnd, 0, s.grdfirst, notyp);
    emitat(s, when, ldadr, qt.lvl, qt.adr, notyp);
    emitat(s, when, prtslp, 0, 0, notyp);
    patch(s, entryjump);  // for a forward declaration, its jump to the body
    openscope(s, b);

    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
    if (s.cursym == forwardsy) {
      insymbol(s);
      s.t.tab[g].normal = false;
      s.t.tab[g].aux = int16_t(s.t.ncode);
      emit1(s, jmp, 0);
      entryjump = -1;
      s.t.btab[b].varsize = clamp16(dx);
      s.lev--;
      if (s.cursym == semicolon) insymbol(s);
      else error(s, ersemi);
      return;
    }
  } else {
    // The body of a forward declaration.
    insymbol(s);
    tabrec& p = s.t.tab[g];
    if (p.object != grdproc && p.object != xgrdproc) error(s, erdup);
    b = p.ref >= 1 && p.ref <= s.t.nbtab ? p.ref : enterblock(s);
    openscope(s, b);
    dx = s.t.btab[b].varsize;
    p.normal = true;
    entryjump = p.aux;
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
  }

  // The declarations, then the statements; the path into the body leads
  // past the code of local subprograms to the first statement.
  declarations(s, fsys, b, dx);
  if (entryjump >= 0) patch(s, entryjump);
  resolutioncheck(s, b);
  {
    block_scope scope(s, s.lev, fsys);
    compoundstatement(s, fsys, true);
  }
  s.t.btab[b].varsize = clamp16(dx);
  s.lev--;
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
}

bool exported(compiler_state& s, const alfa& name) {
  if (s.curmonitor == 0) return false;
  for (int k = 0; k < s.nexports; k++)
    if (s.exports[k].name == name) {
      s.exports[k].declared = true;
      return true;
    }
  return false;
}

// monitordeclaration = ("monitor" | "resource") ident ";" exportlists
//                      declarations (compoundstatement | "end") ";"
void monitordec(compiler_state& s, const symset& fsys, types kind, int& dx) {
  if (s.lev != 1) error(s, erlev);
  s.nexports = 0;
  s.curmonitor = 0;
  s.ingrdbody = false;
  insymbol(s);
  int m = 0;
  int b = 0;
  if (s.cursym != ident) {
    error(s, erident);
  } else {
    m = entervariable(s);
    if (m == 0) m = enterhidden(s, make_alfa("$"), variable);  // a duplicate: a placeholder
    b = enterblock(s);
    s.curmonitor = m;
    tabrec& e = s.t.tab[m];
    e.type = kind;
    e.ref = index(b);
    e.normal = true;
    e.lvl = uint8_t(s.lev);
    e.adr = clamp16(dx);
    dx += kind == monvars ? 2 : 3;
  }
  if (b == 0) b = enterblock(s);  // a scope for the declarations of a nameless monitor
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
  openscope(s, b);
  exportlists(s);

  s.grdfirst = s.grdlast = -1;
  while ((blockbegsys - symset{beginsy}).has(s.cursym)) {
    switch (s.cursym) {
      case constsy: constdec(s, fsys); break;
      case typesy: typedec(s, fsys); break;
      case varsy: vardec(s, fsys, dx); break;
      case monitorsy:
      case resourcesy: monitordec(s, fsys, s.cursym == monitorsy ? monvars : protvars, dx); break;
      case proceduresy:
      case functionsy: procdec(s, fsys); break;
      case processsy: processdec(s, fsys, dx); break;
      default: grdprocdec(s, fsys, dx); break;  // guardedsy
    }
  }
  for (int k = 0; k < s.nexports; k++)
    if (!s.exports[k].declared) {
      error(s, ercapsprocdecs);
      break;
    }
  if (s.grdfirst == -1) {
    if (m != 0) s.t.tab[m].aux = int16_t(s.t.ncode);
  } else {
    patch(s, s.grdlast);
  }
  emit0(s, prtsel);

  // The initialisation body runs, without a frame of its own, in the frame
  // of the block that declares the monitor.
  int start = s.t.ncode;
  resolutioncheck(s, b);
  if (s.cursym == beginsy) {
    block_scope scope(s, s.lev - 1, fsys);
    statement(s, fsys + symset{semicolon, endsy});
  } else if (s.cursym == endsy) {
    insymbol(s);
  } else {
    error(s, erend);
  }
  if (s.t.ncode > start) {
    if (s.nmoninit == monmax) fatal(s, ftab_monitors);
    s.moninit[s.nmoninit++] = start;
    emit0(s, mretn);
  }
  testsemicolon(s, fsys);
  s.lev--;
  s.curmonitor = 0;
}

}  // namespace vlt
