// Test helper: assembles object code and program tables by hand and runs them on a machine.
#pragma once

#include <memory>
#include <string>

#include "common/objfile.h"
#include "common/opcodes.h"
#include "common/tables.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"

namespace vlt::testing {

// A program in the shape the compiler gives it: tab[0] the sentinel,
// tab[1] "_main" owning block 2 (the main program), the global variables
// chained from btab[2].lastid, code from index 0.
struct asmprog {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);

  explicit asmprog(const char* name = "demo") {
    t->progname = make_alfa(name);
    t->ntab = 1;
    t->tab[0].object = variable;
    t->tab[0].link = -1;
    t->tab[1].name = make_alfa("_main");
    t->tab[1].object = prozedure;
    t->tab[1].ref = 2;
    t->tab[1].normal = true;
    t->tab[1].adr = 0;
    t->mainidx = 1;
    t->nbtab = 2;
    t->btab[1] = btabrec{1, 1, 0, 0, 0};
    t->btab[2] = btabrec{0, 1, 5, 5, 1};
  }

  int emit(int op, int x = 0, int y = 0) {
    code[t->ncode] = objorder{op, int8_t(x), int16_t(y)};
    return t->ncode++;
  }
  int here() const { return t->ncode; }
  void patch(int at, int y) { code[at].y = int16_t(y); }

  // A new identifier entry chained into block b's scope.
  int enter(const char* name, objct obj, types type, int adr, int b = 2, int ref = 0, int lvl = 1) {
    int i = ++t->ntab;
    tabrec& e = t->tab[i];
    e.name = make_alfa(name);
    e.object = obj;
    e.type = type;
    e.adr = int16_t(adr);
    e.ref = index(ref);
    e.lvl = uint8_t(lvl);
    e.normal = true;
    e.link = t->btab[b].lastid;
    t->btab[b].lastid = index(i);
    return i;
  }
  // A global variable of size cells at the next free offset of the main frame.
  int global(const char* name, types type, int size = 1, int ref = 0) {
    int adr = t->btab[2].varsize;
    t->btab[2].varsize = index(adr + size);
    return enter(name, variable, type, adr, 2, ref);
  }
  // Cells of the main frame that belong to no main-program variable (a
  // monitor's own variables live there).
  void reserve(int cells) { t->btab[2].varsize = index(t->btab[2].varsize + cells); }
  int array(types indextype, types elemtype, int low, int high, int elemsize = 1, int elemref = 0) {
    int a = ++t->natab;
    t->atab[a] = atabrec{indextype, elemtype, 0, index(elemref), index(low), index(high),
                         index(elemsize), index((high - low + 1) * elemsize)};
    return a;
  }
  int block(int owner, int paramsize, int varsize) {
    int b = ++t->nbtab;
    t->btab[b] = btabrec{0, 0, index(paramsize), index(varsize), uint8_t(owner)};
    return b;
  }
  int string(const std::string& s) {
    int at = t->nstab;
    for (char c : s) t->stab[t->nstab++] = c;
    return at;
  }
  int real(double r) {
    t->rtab[++t->nreal] = r;
    return t->nreal;
  }
};

// A machine over a string console with a loaded program.
struct vm {
  string_console con;
  machine m;
  bool ok = false;

  explicit vm(const asmprog& p, std::string input = {}, bool terminal = false)
      : con(std::move(input), terminal) {
    m.prog = p.t.get();
    m.code = p.code.get();
    m.con = &con;
  }
  // Runs once; returns the program's own output, without the start-of-run
  // lines and the final line end.
  std::string run() {
    con.clear_output();
    ok = interpret(m);
    const std::string& out = con.output();
    std::string head = "\nProgram " + m.prog->progname.str() + "Execution begins ...\n";
    if (m.set.delay != 0) head += "Delaying p-code " + std::to_string(m.set.delay) + " microseconds\n";
    head += "\n\n";
    if (out.compare(0, head.size(), head) != 0 || out.empty() || out.back() != '\n') return "?" + out;
    return out.substr(head.size(), out.size() - head.size() - 1);
  }
  int top() const { return m.proctab[m.curpr].top; }
  const stackrec& cell(int a) const { return m.stack[a]; }
};

// A machine after a run of an empty program, with processes 1..5 active and
// the run state set back to running, for calling the instructions directly.
struct stage {
  asmprog p;
  std::unique_ptr<vm> v;
  machine& m;
  stage() : m(init()) {}
  machine& init() {
    p.reserve(40);  // cells 5..44 of the main frame hold the objects under test
    p.emit(oc_stop);
    v = std::make_unique<vm>(p);
    v->run();
    machine& mm = v->m;
    for (int k = 1; k <= 5; k++) set_active(mm, k, true);
    mm.nproc = 5;
    mm.status = running;
    return mm;
  }
  void push(int k, int x) { m.stack[++m.proctab[k].top].set_ival(x); }
  int cell(int a) const { return m.stack[a].ival(); }
  // The value uniform() will return next, without drawing it.
  double next_uniform() {
    machine copy;
    copy.rng = m.rng;
    return uniform(copy);
  }
  // The process that waits first in the queue at h, or -1 if it is empty.
  int first(int h) const { return cell(h) > 0 ? m.nodes[cell(h)].proc : -1; }
};

}  // namespace vlt::testing
