// The post-mortem report: halt message, process sections, names of addresses, global variables.
#include "interpreter/postmortem.h"

#include "common/atomicfile.h"
#include "common/visible.h"
#include "common/version.h"
#include "interpreter/console.h"
#include "interpreter/textio.h"

namespace vlt {

namespace {

// Table walks follow links that a damaged file could make cyclic or send
// outside the table; every walk is bounded and checked.
constexpr int maxsteps = tmax + 2;
// Array and record references in a damaged table can also form a cycle, so address_name cuts a
// name off after this many selections.
constexpr int maxselections = 64;

// Entry 0 counts as inside the table because it is the sentinel that ends a scope chain.
bool in_tab(const program_tables& t, int i) { return i >= 0 && i <= t.ntab; }

// The variable of the scope chain starting at tab[start] that holds address
// a: the first variable whose adr is not above a. The chain ends in the
// sentinel entry 0, a variable at 0. Returns -1 when the chain is broken.
int find_variable(const program_tables& t, int start, int a) {
  int i = start, steps = 0;
  // The next variable from i on, counting every link followed.
  auto next_variable = [&] {
    while (in_tab(t, i) && t.tab[i].object != variable) {
      if (++steps > maxsteps) return false;
      i = t.tab[i].link;
    }
    return in_tab(t, i);
  };
  if (!next_variable()) return -1;
  // The walk relies on adr falling along the links. With variables at 16, 6 and 5, address 9
  // passes 16 and stops at 6, so an address inside a larger variable finds that variable. The step
  // count is shared with next_variable, which bounds both loops together.
  while (a < t.tab[i].adr) {
    if (++steps > maxsteps) return -1;
    i = t.tab[i].link;
    if (!next_variable()) return -1;
  }
  return i;
}

// The suffix brings the line end with it. Monitor and resource variables get the line end alone,
// since address_name has already put the queue into their names.
std::string kind_suffix(types type) {
  switch (type) {
    case semafors: return " (semaphore)\n";
    case channels: return " (channel)\n";
    case condvars: return " (condition)\n";
    case entrys: return " (entry)\n";
    case protq: return " (procedure guard)\n";
    case monvars:
    case protvars: return "\n";
    default: return "";
  }
}

// The name of an address followed by its kind suffix.
std::string named(const machine& m, int a) {
  types type = notyp;
  std::string s = address_name(m, a, type);
  return s + kind_suffix(type);
}

// An address outside 1..stacksize reads as 0, so a damaged altbase cannot lead process_section out
// of the stack.
int cell_ival(const machine& m, int a) {
  return a >= 1 && a <= stacksize ? m.stack[a].ival() : 0;
}

std::string process_section(const machine& m, int p) {
  const procrec& r = m.proctab[p];
  std::string s = "----------\n";
  if (p == 0) {
    s += "Main program\n";
  } else {
    types type;
    s += "Process " + address_name(m, r.pvaddr, type) + "\n";
  }
  s += "\nStatus:  ";
  if (r.active) s += "active\npc = " + std::to_string(r.pc) + "\n";
  else s += p == 0 ? "awaiting process termination\n" : "terminated\n";
  // A positive suspend is the one address waited on. A negative one is minus the number of offers,
  // whose records lie descsize apart from altbase: -3 reads the records at altbase, altbase +
  // descsize and altbase + 2 * descsize.
  if (r.termwait || r.suspend != 0) {
    s += "\nProcess suspended on:\n\n";
    if (r.suspend > 0) s += named(m, r.suspend);
    for (int i = 0; i < -r.suspend && i < offermax; i++) {
      int q = cell_ival(m, r.altbase + descsize * i + desc_object);
      // An offer whose object is 0 waits on no address, so it has no name to look up.
      s += q != 0 ? named(m, q) : "timeout alternative\n";
    }
    if (r.termwait) s += "terminate alternative\n";
  }
  return s + "\n\n";
}

std::string globals_section(const machine& m) {
  const program_tables& t = *m.prog;
  std::string s = "\n==========\nGlobal variables\n\n";
  bool any = false;
  // The links lead back from the block's last entry, so that variable is printed first. The walk
  // ends before the sentinel, which is no variable of the program.
  int i = t.nbtab >= 2 ? t.btab[2].lastid : 0;
  for (int steps = 0; i != 0 && in_tab(t, i) && steps <= maxsteps; steps++, i = t.tab[i].link) {
    const tabrec& e = t.tab[i];
    if (e.object != variable) continue;
    const stackrec c = e.adr >= 1 && e.adr <= stacksize ? m.stack[e.adr] : stackrec{};
    std::string value;
    switch (e.type) {
      case ints: case semafors: case enums: value = std::to_string(c.ival()); break;
      case reals: value = real_text(c.rval(), false, 0); break;
      case bools: value = c.ival() == 1 ? "TRUE" : "FALSE"; break;
      case chars: value = std::string(1, char(c.ival())); break;
      // This continues the for loop, not just the switch: a variable of another type prints
      // nothing and leaves any unset, so a program with only such variables reports (None).
      default: continue;
    }
    s += e.name.str() + " = " + value + "\n";
    any = true;
  }
  if (!any) s += "(None)\n";
  return s;
}

}  // namespace

std::string reason_text(const machine& m) {
  switch (m.status) {
    case zerodivide: return "division by 0";
    case badindex: return "invalid index ";
    case badchar: return "illegal or uninitialised character";
    case stackfull: return "storage overflow";
    case pastend: return "reading past end of file";
    case deadlock: return "deadlock";
    case chanerror: return "channel error";
    case closedguards: return "closed guards";
    case toomanyprocs: return "more than " + std::to_string(pmax) + " processes";
    case steplimit:
      return "statement limit of " + std::to_string(m.stmtlimit) + " reached (possible livelock)";
    case deadentry: return "attempt to call entry of non-existent/terminated process";
    case nameless: return "attempt to make entry on process without unique name";
    // The value that matched no label is read from the top of the current process's stack. The
    // bounds admit the guard cells at either end, and a top beyond them is shown as 0.
    case nocase: {
      int top = m.proctab[m.curpr].top;
      int v = top >= -guardcells && top <= stacksize + guardcells ? m.stack[top].ival() : 0;
      return "label of " + std::to_string(v) + " not found in case";
    }
    case outofrange: return "ordinal value out of range";
    case reactivated: return "multiple activation of a process";
    case badnumber: return "error in numeric input";
    case badbitset: return "bitset value out of bounds";
    case overflow: return "arithmetic overflow";
    case seminit: return "attempt to initialise semaphore from process";
    case badcode: return "program counter or operand out of range";
    case nooutput: return "the output could not be written";
    default: return "";
  }
}

std::string halt_message(const machine& m) {
  const int who = halted_process(m);
  const procrec& r = m.proctab[who];
  types type;
  std::string s = "Abnormal halt ";
  if (r.active) {
    s += who == 0 ? std::string("in main program ") : "in process " + address_name(m, r.pvaddr, type);
    s += " with pc = " + std::to_string(r.pc) + "\n";
  } else {
    s += "on termination of process " + address_name(m, r.pvaddr, type) + "\n";
  }
  std::string reason = reason_text(m);
  s += "Reason:   " + reason;
  if (!reason.empty()) s += "\n";
  return s + "\n\n";
}

std::string address_name(const machine& m, int a, types& type, int stop_array) {
  const program_tables& t = *m.prog;
  type = notyp;
  int entryoff = -1;
  // An address above the main program's segment lies in a process's stack. The segments are
  // procsize long and start at slot 1's stackbase, so stackbase + 2 * procsize + 7 gives slot 3
  // and entryoff 7. The search then goes on with the address of the process variable, and the
  // entry's name is added at the end.
  if (a > m.proctab[0].stacklimit) {
    int rel = a - m.proctab[1].stackbase;
    int k = rel / procsize + 1;
    if (k < 1 || k > pmax) return "";
    entryoff = rel % procsize;
    a = m.proctab[k].pvaddr;
  }
  if (t.nbtab < 2) return "";
  int i = find_variable(t, t.btab[2].lastid, a);
  if (i < 0) return "";
  const tabrec* v = &t.tab[i];
  type = v->type;
  int w = v->ref;
  int offset = a - v->adr;
  std::string s;
  if (type == monvars || type == protvars) {
    s = v->name.str();
    if (offset == 0) {
      s += type == monvars ? " (monitor boundary queue)" : " (resource boundary queue)";
    } else if (offset == 1) {
      s += " (monitor high-priority queue)";
    } else if (w >= 1 && w <= t.nbtab) {
      // The variables inside a monitor or resource are searched with the full address a, not with
      // offset, because their adr values are stack addresses like those of the globals.
      int j = find_variable(t, t.btab[w].lastid, a);
      if (j < 0) return s;
      const tabrec& f = t.tab[j];
      s += '.';
      // A procedure guard goes by the name of the table entry just before its own; j > 0 keeps
      // that index inside the table.
      s += f.type == protq && j > 0 ? t.tab[j - 1].name.str() : f.name.str();
      type = f.type;
      w = f.ref;
      offset = a - f.adr;
    }
  } else {
    s = v->name.str();
  }
  // Each round adds one index or field. At its start, type and w describe the part reached so far,
  // and offset is the distance of the address from the start of that part.
  for (int n = 0; (type == arrays || type == records) && n < maxselections; n++) {
    if (type == arrays && w == stop_array && offset == 0) break;
    if (type == arrays) {
      if (w < 1 || w > amax) break;
      const atabrec& at = t.atab[w];
      if (at.elemsize <= 0) break;
      // With elemsize 2 and low 1, offset 5 gives index 5 / 2 + 1 = 3 and leaves offset 1 within
      // that element.
      int idx = offset / at.elemsize + at.low;
      offset %= at.elemsize;
      s += "[";
      switch (at.indextype) {
        case ints: case enums: s += std::to_string(idx); break;
        case chars:
          s += '\'';
          s += char(idx);
          s += '\'';
          break;
        case bools: s += idx == 1 ? "TRUE" : "FALSE"; break;
        default: break;
      }
      s += "]";
      type = at.elemtype;
      w = at.elemref;
    } else {
      if (w < 1 || w > t.nbtab) break;
      // Field addresses count from the start of the record, so they are compared with offset. With
      // fields at 0, 1 and 4, offset 3 selects the one at 1 and leaves 2.
      int j = t.btab[w].lastid;
      for (int steps = 0; in_tab(t, j) && t.tab[j].adr > offset && steps <= maxsteps; steps++)
        j = t.tab[j].link;
      if (!in_tab(t, j)) break;
      const tabrec& f = t.tab[j];
      s += '.';
      s += f.name.str();
      type = f.type;
      w = f.ref;
      offset -= f.adr;
    }
  }
  // The selections have brought w to the block of the process, where entryoff finds the entry. The
  // type becomes entrys even when no name is found, so named still adds the entry suffix.
  if (entryoff >= 0) {
    s += ".";
    if (w >= 1 && w <= t.nbtab) {
      int j = find_variable(t, t.btab[w].lastid, entryoff);
      if (j >= 0) s += t.tab[j].name.str();
    }
    type = entrys;
  }
  return s;
}

// An address below the first variable gives 0, the sentinel, and not -1, which stands for a broken
// chain or a table without block 2.
int global_variable_at(const machine& m, int a) {
  const program_tables& t = *m.prog;
  return t.nbtab >= 2 ? find_variable(t, t.btab[2].lastid, a) : -1;
}

std::string report_text(const machine& m) {
  std::string s = "Veltra post-mortem report on " + m.prog->progname.str() + "\n";
  s += "- Interpreter Version rx-" + version_text() + "\n";
  s += "\n";
  s += halt_message(m);
  for (int p = 0; p <= m.nproc && p <= pmax; p++) s += process_section(m, p);
  // The global variables are left out only when the main program itself ran out of storage; an
  // overflow in another process still lists them.
  if (!(m.curpr == 0 && m.status == stackfull)) s += globals_section(m);
  return s;
}

bool postmortem(const machine& m, const std::string& pmdname) {
  std::string text = report_text(m);
  console& con = *m.con;
  con.flush();  // writing the file may take a while
  std::string problem;
  bool ok = write_file_atomically(pmdname, text, &problem);  // an old report stays unless replaced whole
  // The halt message goes to the console whether or not the report was written.
  con.write(halt_message(m) + "\n");
  if (ok) {
    con.write("See pmdfile for post-mortem report: " + pmdname + "\n");
  } else {
    con.write("Cannot write pmdfile " + pmdname + "\n");
    con.error("vlt2int: error: cannot write " + visible_word(pmdname) + ": " + problem + "\n");
  }
  return ok;
}

}  // namespace vlt
