// Blocks, subprogram, process and entry declarations, and the code emitters.
//
// Every parsing routine is entered at the first symbol of its phrase and
// returns with the current symbol just past it. A fatal error throws
// fatal_stop, which only compile() catches.
#include "compiler/blocks.h"

#include <vector>

#include "compiler/declarations.h"
#include "compiler/errors.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/monitors.h"
#include "compiler/statements.h"
#include "compiler/symtab.h"

namespace vlt {

// ---- emitters ----

void emitat(compiler_state& s, const srcplace& at, opcode op, int x, int y, types t) {
  if (s.t.ncode == cmax) fatal(s, ftab_code);
  s.place[s.t.ncode] = at;
  order& o = s.code[s.t.ncode++];
  o.op = op;
  o.x = int8_t(x);
  o.y = int16_t(y);
  o.type = t;
  o.line = int16_t(s.emitline);
}

void emit2t(compiler_state& s, opcode op, int x, int y, types t) { emitat(s, s.lastpos, op, x, y, t); }

void emit0(compiler_state& s, opcode op) { emit2t(s, op, 0, 0, notyp); }
void emit0t(compiler_state& s, opcode op, types t) { emit2t(s, op, 0, 0, t); }
void emit1(compiler_state& s, opcode op, int y) { emit2t(s, op, 0, y, notyp); }
void emit1t(compiler_state& s, opcode op, int y, types t) { emit2t(s, op, 0, y, t); }
void emit2(compiler_state& s, opcode op, int x, int y) { emit2t(s, op, x, y, notyp); }

void patch(compiler_state& s, int l) { s.code[l].y = int16_t(s.t.ncode); }

namespace {

// grouptype = ":" typeident
// Leaves tp, rf and sz unchanged when no type is named, so that a group
// keeps the previous one.
void grouptype(compiler_state& s, bool report, types& tp, int& rf, int& sz, bool& mismatch) {
  insymbol(s);
  if (s.cursym != ident) {
    error(s, erident);
    return;
  }
  int x = report ? loc(s, s.curid) : locate(s, s.curid);
  insymbol(s);
  if (x == 0) {
    if (!report) error(s, ersym);
    mismatch = true;
    return;
  }
  if (s.t.tab[x].object != type1) {
    error(s, report ? ertyp : ersym);
    mismatch = true;
    return;
  }
  tp = s.t.tab[x].type;
  rf = tp == enums ? s.t.tab[x].aux : s.t.tab[x].ref;
  sz = tp == procs ? 1 : s.t.tab[x].adr;
}

// nextgroup = ";" before the next group; nothing before ")"
void nextgroup(compiler_state& s, const symset& fsys) {
  if (s.cursym == rparent) return;
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
  test(s, symset{varsy, ident}, fsys + symset{rparent}, ersym);
}

}  // namespace

int paramcount(const compiler_state& s, int b) {
  int owner = s.t.btab[b].owner;
  int n = s.t.btab[b].lastparam - owner;
  return n > 0 ? n : 0;
}

// parameterlist = "(" group { ";" group } ")"
// group = ["var"] ident { "," ident } ":" typeident
void parameterlist(compiler_state& s, const symset& fsys, bool entry, int& dx) {
  insymbol(s);
  test(s, symset{varsy, ident}, fsys + symset{rparent}, erpar);
  types tp = notyp;
  int rf = 0, sz = 1;
  while (s.cursym == varsy || s.cursym == ident) {
    bool valpar = s.cursym != varsy;
    if (!valpar) insymbol(s);
    int t0 = s.t.ntab;
    entervariable(s);
    while (s.cursym == comma) {
      insymbol(s);
      entervariable(s);
    }
    int t1 = s.t.ntab;
    if (s.cursym == colon) {
      bool unused = false;
      grouptype(s, true, tp, rf, sz, unused);
      if (valpar && contains(s, tp, rf, typset{semafors, channels, condvars})) error(s, ervarpar);
      test(s, symset{rparent, semicolon}, fsys + symset{comma, ident}, ersym);
    } else {
      error(s, ercolon);
    }
    for (int i = t0 + 1; i <= t1; i++) {
      tabrec& p = s.t.tab[i];
      settype(p, tp, rf);
      p.normal = valpar;
      if (entry) p.lvl = uint8_t(s.lev - 1);
      p.adr = clamp16(dx);
      dx += valpar ? sz : 1;
    }
    nextgroup(s, fsys);
  }
  if (s.cursym == rparent) {
    insymbol(s);
    test(s, symset{semicolon, colon, whensy, providessy}, fsys, ersym);
  } else {
    error(s, errparent);
  }
}

// repeatedparams = "(" group { ";" group } ")"
// The parameter list of a body whose heading was declared before, compared
// name by name with the nparams parameters that follow owner in tab.
void repeatedparams(compiler_state& s, const symset& fsys, int owner, int nparams) {
  bool mismatch = false;
  int count = 0;
  if (s.cursym == lparent) {
    insymbol(s);
    test(s, symset{varsy, ident}, fsys + symset{rparent}, erpar);
    types tp = notyp;
    int rf = 0, sz = 1;
    while (s.cursym == varsy || s.cursym == ident) {
      bool valpar = s.cursym != varsy;
      if (!valpar) insymbol(s);
      int first = count + 1;
      for (;;) {
        if (s.cursym == ident) {
          count++;
          if (count > nparams || !(s.t.tab[owner + count].name == s.curid) ||
              s.t.tab[owner + count].normal != valpar)
            mismatch = true;
          insymbol(s);
        } else {
          error(s, erident);
        }
        if (s.cursym != comma) break;
        insymbol(s);
      }
      if (s.cursym == colon) {
        grouptype(s, false, tp, rf, sz, mismatch);
        test(s, symset{rparent, semicolon}, fsys + symset{comma, ident}, ersym);
      } else {
        error(s, ercolon);
      }
      for (int k = first; k <= count && k <= nparams; k++) {
        item p = item_of(s.t.tab[owner + k]);
        if (p.type != tp || p.ref != rf) mismatch = true;
      }
      nextgroup(s, fsys);
    }
    if (mismatch) error(s, erparmatch);
    if (s.cursym == rparent) insymbol(s);
    else skip(s, symset{semicolon, dosy} + fsys, errparent);
  }
  if (count != nparams) error(s, erpar);
}

namespace {

// entrydeclaration = "entry" ident ["at" constant] ["(" params ")"] ";"
void entrydec(compiler_state& s, const symset& fsys, int& dx) {
  while (s.cursym == entrysy) {
    insymbol(s);
    int e = entervariable(s);
    int b = enterblock(s);
    if (e != 0) {
      tabrec& t = s.t.tab[e];
      t.type = entrys;
      t.ref = index(b);
      t.lvl = uint8_t(s.lev);
      t.normal = true;
    }
    int mapadr = 0;
    if (atclause(s, fsys, constbegsys, false, mapadr) && e != 0) {
      s.t.tab[e].object = address;
      mapping(s, e, mapadr, dx);
    }
    if (e != 0) s.t.tab[e].adr = clamp16(dx);
    dx += 3;
    int before = dx;
    if (s.cursym == lparent) {
      openscope(s, b);
      parameterlist(s, fsys, true, dx);
      s.lev--;
    }
    s.t.btab[b].lastparam = index(s.t.ntab);
    s.t.btab[b].paramsize = clamp16(dx - before);
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
  }
}

// The mapped address of entry e, or -1 when it has no at clause.
int mapped_address(const compiler_state& s, int e) {
  if (s.t.tab[e].object != address) return -1;
  for (int k = 1; k <= s.t.nintab; k++)
    if (s.t.intab[k].tabindex == e) return s.t.intab[k].mapadr;
  return -1;
}

// The entries of a process body declared before with provides: each must
// repeat one provided entry, with the same parameters and at clause.
void repeatedentries(compiler_state& s, const symset& fsys, int b) {
  std::vector<int> pending;
  for (int i = s.t.btab[b].lastid; i != 0; i = s.t.tab[i].link)
    if (s.t.tab[i].type == entrys) pending.push_back(i);
  const symset resync = symset{semicolon, entrysy} + fsys;
  while (s.cursym == entrysy) {
    insymbol(s);
    if (s.cursym != ident) {
      skip(s, resync, erident);
    } else {
      int e = search(s, s.t.btab[b].lastid, s.curid);
      if (e != 0 && s.t.tab[e].type == entrys) {
        for (auto& p : pending)
          if (p == e) p = 0;
        insymbol(s);
        int adr = 0;
        bool at = atclause(s, fsys, constbegsys, false, adr);
        int first = mapped_address(s, e);
        if (at != (first >= 0) || (at && adr != first)) error(s, erentmatch);
        int eb = s.t.tab[e].ref;
        repeatedparams(s, fsys, e, s.t.btab[eb].lastparam - e > 0 ? s.t.btab[eb].lastparam - e : 0);
      } else {
        skip(s, resync, erentext);
      }
    }
    if (s.cursym == semicolon) insymbol(s);
    else error(s, ersemi);
  }
  for (int p : pending)
    if (p != 0) {
      error(s, erentmiss);
      break;
    }
}

// resulttype = ":" typeident
// A standard type or an enumeration.
void resulttype(compiler_state& s, const symset& fsys, int owner) {
  if (s.cursym != colon) {
    error(s, ercolon);
    return;
  }
  insymbol(s);
  if (s.cursym != ident) {
    skip(s, symset{semicolon} + fsys, erident);
    return;
  }
  int x = loc(s, s.curid);
  insymbol(s);
  if (x == 0) return;
  const tabrec& t = s.t.tab[x];
  if (t.object != type1) {
    error(s, ertyp);
  } else if (stdtypes.has(t.type) || t.type == enums) {
    s.t.tab[owner].type = t.type;
    if (t.type == enums) s.t.tab[owner].aux = t.aux;
  } else {
    error(s, ertyp);
  }
}

// Emits one enmap per mapped entry of process block b, numbered by its place
// in the mapping table.
void entrymaps(compiler_state& s, int b) {
  for (int k = 1; k <= s.t.nintab; k++) {
    int e = s.t.intab[k].tabindex;
    if (s.t.tab[e].type != entrys) continue;
    for (int i = s.t.btab[b].lastid; i != 0; i = s.t.tab[i].link)
      if (i == e) {
        emitat(s, s.sympos, enmap, 0, k - 1, notyp);
        break;
      }
  }
}

}  // namespace

void resolutioncheck(compiler_state& s, int b) {
  for (int i = s.t.btab[b].lastid; i != 0; i = s.t.tab[i].link) {
    const tabrec& e = s.t.tab[i];
    if (e.normal) continue;
    if (e.type == procs && e.object == type1) {
      error(s, erprovdec);
      return;
    }
    if (e.object == prozedure || e.object == funktion || e.object == monproc ||
        e.object == grdproc || e.object == xgrdproc) {
      error(s, erfordec);
      return;
    }
  }
}

// declarations = { constdeclaration | typedeclaration | vardeclaration | monitordeclaration
//                | procdeclaration | grdprocdeclaration | processdeclaration }
void declarations(compiler_state& s, const symset& fsys, int b, int& dx) {
  do {
    while (s.cursym == constsy) constdec(s, fsys);
    while (s.cursym == typesy) typedec(s, fsys);
    while (s.cursym == varsy) vardec(s, fsys, dx);
    while (s.cursym == monitorsy || s.cursym == resourcesy)
      monitordec(s, fsys, s.cursym == monitorsy ? monvars : protvars, dx);
    while (s.cursym == proceduresy || s.cursym == functionsy || s.cursym == guardedsy) {
      if (s.cursym == guardedsy && s.ingrdbody) {
        grdprocdec(s, fsys, dx);  // reported as nested in a guarded procedure
      } else if (s.cursym == guardedsy) {
        error(s, eronlyinres);
        insymbol(s);
      } else {
        procdec(s, fsys);
      }
    }
    while (s.cursym == processsy) processdec(s, fsys, dx);
    s.t.btab[b].varsize = clamp16(dx);
    test(s, blockbegsys, statbegsys, ersym);
  } while ((blockbegsys - symset{beginsy}).has(s.cursym));
}

// block = [parameterlist] [resulttype] ";" ( "forward" | "provides" entries "end"
//       | [entries] declarations compoundstatement )
void block(compiler_state& s, const symset& fsys, objct kind, int level, int owner) {
  const int savedlev = s.lev;
  s.lev = level;
  block_scope scope(s, level, fsys);
  tabrec* own = &s.t.tab[owner];
  const bool pending = !own->normal;
  int dx = 5, b = 0;

  // 1. The heading: a new block with its parameters, or the block of the
  // earlier forward or provides declaration.
  if (level > lmax) fatal(s, ftab_levels);
  if (!pending) {
    test(s, symset{lparent, semicolon, colon, providessy}, fsys, ersym);
    b = enterblock(s);
    s.display[level] = b;
    if (level == 1) own->type = notyp;
    own->ref = index(b);
    if (s.cursym == lparent && level > 1) parameterlist(s, fsys, false, dx);
    s.t.btab[b].lastparam = index(s.t.ntab);
    s.t.btab[b].paramsize = clamp16(dx);
    if (kind == funktion) resulttype(s, fsys, owner);
  } else {
    b = own->ref;
    s.display[level] = b;
    dx = s.t.btab[b].varsize;
    if (own->type == procs) {
      repeatedparams(s, fsys, owner, paramcount(s, b));
      if (s.cursym == semicolon) insymbol(s);
      else error(s, ersemi);
      repeatedentries(s, fsys, b);
    }
  }

  // 2. A provides declaration: the entries only.
  if (s.cursym == providessy) {
    insymbol(s);
    own->normal = false;
    entrydec(s, fsys, dx);
    s.t.btab[b].varsize = clamp16(dx);
    if (s.cursym == endsy) insymbol(s);
    else error(s, erend);
  } else {
    // 3. A forward declaration: the heading only.
    if (s.cursym == semicolon) insymbol(s);
    if (s.cursym == forwardsy) {
      insymbol(s);
      if (level == 1 || pending) error(s, ersym);
      own->normal = false;
      s.t.btab[b].varsize = s.t.btab[b].paramsize;
    } else {
      // 4.-6. Entries, then the declarations.
      if (s.cursym == entrysy) entrydec(s, fsys, dx);
      own->normal = true;
      if (level == 1) {
        int any = enter(s, make_alfa(any_name), variable);
        if (any != 0) {
          s.t.tab[any].type = synchros;
          s.t.tab[any].normal = true;
          s.t.tab[any].adr = clamp16(dx);
        }
      }
      declarations(s, fsys, b, dx);

      // 7. The entry point.
      own = &s.t.tab[owner];
      own->adr = int16_t(s.t.ncode);
      if (level == 1)
        for (int k = 0; k < s.nmoninit; k++) emitat(s, s.sympos, mexec, 0, s.moninit[k], notyp);
      if (own->type == procs) entrymaps(s, b);
      resolutioncheck(s, b);

      // 8. The statements.
      compoundstatement(s, fsys);
    }
  }

  // 9.
  test(s, fsys + symset{period}, symset{}, ersym);
  s.lev = savedlev;
}

// procdeclaration = ("procedure" | "function") ident block ";"
void procdec(compiler_state& s, const symset& fsys) {
  const objct kind = s.cursym == functionsy ? funktion : prozedure;
  insymbol(s);
  alfa name;
  if (s.cursym != ident) error(s, erident);
  else name = s.curid;
  int i = search(s, s.t.btab[s.display[s.lev]].lastid, name);
  // Only a procedure or function can be waiting for its body: any other
  // entry of that name, a var parameter too (whose normal is false), makes
  // this a new declaration, reported as a duplicate.
  const objct found = s.t.tab[i].object;
  const bool subprogram = found == prozedure || found == funktion || found == monproc;
  if (i == 0 || s.t.tab[i].normal || !subprogram) {
    objct k = kind;
    if (s.curmonitor != 0 && exported(s, name)) {
      k = monproc;
      if (s.lev != 2) error(s, erlev);
    }
    i = enter(s, name, k);
    if (i == 0) i = enterhidden(s, make_alfa("$"), k);  // a duplicate: a placeholder owns the body
    s.t.tab[i].normal = true;
    s.t.tab[i].type = notyp;
  } else if (s.t.tab[i].object != kind) {
    error(s, erdup);
  }
  insymbol(s);
  block(s, fsys + symset{semicolon}, kind, s.lev + 1, i);
  const tabrec& p = s.t.tab[i];
  if (p.normal) {
    if (kind == funktion) emit0t(s, retfun, p.type);
    else emit0(s, retproc);
  }
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
}

// processdeclaration = "process" ["type"] ident block ";"
void processdec(compiler_state& s, const symset& fsys, int& dx) {
  if (s.inprocess) error(s, ernotinproc);
  else if (s.lev != 1) error(s, erlev);
  flag_scope process(s.inprocess, true);
  insymbol(s);
  bool istype = false;
  if (s.cursym == typesy) {
    istype = true;
    insymbol(s);
  }
  alfa name;
  if (s.cursym != ident) error(s, erident);
  else name = s.curid;

  int owner = 0;
  bool body = false;  // the body of an earlier forward or provides declaration
  int i = locate(s, name);
  if (i != 0 && search(s, s.t.btab[s.display[s.lev]].lastid, name) == i) {
    // The body of an earlier forward or provides declaration.
    const tabrec& e = s.t.tab[i];
    if (e.type == procs) {
      bool wastype = e.object == type1;
      owner = wastype ? i : s.t.btab[e.ref].owner;
      if (s.t.tab[owner].normal || wastype != istype) owner = 0;
    }
    if (owner == 0) error(s, erdup);
    body = owner != 0;
  } else if (istype) {
    owner = enter(s, name, type1);
  } else {
    int v = enter(s, name, variable);
    if (v != 0) {
      tabrec& e = s.t.tab[v];
      e.type = procs;
      e.ref = index(s.t.nbtab + 1);
      e.normal = true;
      e.adr = clamp16(dx);
    }
    dx += 1;
    owner = enterhidden(s, make_alfa("$"), type1);
  }
  if (!body) {
    // A new declaration, or a placeholder for a duplicated one.
    if (owner == 0) owner = enterhidden(s, make_alfa("$"), type1);
    tabrec& o = s.t.tab[owner];
    o.normal = true;
    o.lvl = uint8_t(s.lev);
    o.type = procs;
  }
  insymbol(s);
  block(s, fsys + symset{semicolon}, prozedure, s.lev + 1, owner);
  if (s.t.tab[owner].normal) emit2(s, retproc, 1, 0);
  if (s.cursym == semicolon) insymbol(s);
  else error(s, ersemi);
}

}  // namespace vlt
