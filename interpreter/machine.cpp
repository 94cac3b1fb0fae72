// The start of a run and the fetch-execute cycle with its end-of-instruction steps.
#include "interpreter/machine.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "common/opcodes.h"
#include "interpreter/arith.h"
#include "interpreter/channels.h"
#include "interpreter/console.h"
#include "interpreter/observer.h"
#include "interpreter/scheduler.h"
#include "interpreter/strategy.h"
#include "interpreter/sync.h"
#include "interpreter/textio.h"

// The dispatch of the loop and of the out-of-line instructions is derived
// from the list of object codes (common/opcodes.h): a handler that no code
// of the list names is an error, as a code without its handler is.
#pragma GCC diagnostic error "-Wunused-label"
#pragma GCC diagnostic error "-Wunused-function"

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

namespace vlt {

namespace {

inline bool valid(int a) { return unsigned(a - 1) < unsigned(stacksize); }

// Enters the frame marked y cells below the top of process p: the common
// part of a call and of a process start. Returns the halt code or running.
inline int32_t enter_frame(machine& m, procrec& p, int& top, int y, int retaddr, int dynlink,
                           int& newpc) {
  stackrec* const S = m.stack;
  int frame = top - y;
  if (frame < 1 || frame + frame_tab > stacksize) return stackfull;
  int idx = S[frame + frame_tab].ival();
  if (unsigned(idx) > unsigned(m.prog->ntab)) return badcode;
  const tabrec& t = m.prog->tab[idx];
  int lev = t.lvl;
  p.display[lev + 1] = int16_t(frame);
  int newtop = frame + S[frame + frame_marked_size].ival();
  if (newtop > stacksize) return stackfull;
  S[frame + frame_return].set_ival(retaddr);
  S[frame + frame_static].set_ival(p.display[lev]);
  S[frame + frame_dynamic].set_ival(dynlink);
  for (int a = top + 1; a <= newtop; a++) S[a].set_ival(0);
  p.base = frame;
  top = newtop;
  newpc = t.adr;
  return running;
}

// The mark of a new frame for tab[y] on process p (mrkstk).
inline int32_t mark_frame(machine& m, const procrec& p, int& top, int y) {
  int size = m.prog->btab[m.prog->tab[y].ref].varsize;
  if (top + size > p.stacklimit) return stackfull;
  top += frame_linkage;  // the new frame's linkage cells, its tab index on top
  const int frame = top - frame_tab;
  m.stack[frame + frame_marked_size].set_ival(size - 1);
  m.stack[top].set_ival(y);
  return running;
}

void start_of_run(machine& m) {
  const program_tables& t = *m.prog;
  // What the observer wants is fixed for the run (and chooses its loop).
  m.interest = m.obs ? m.obs->interests() : 0;
  m.con->write(run_head(m));
  if (m.set.own_random) m.random_rng = m.set.random_seed;

  if (m.minusones) std::fill_n(m.minusones.get(), m.minusones_top + 1, minusone{});
  m.minusones_top = 0;
  m.freenode = 1;
  for (int k = 1; k < nodemax; k++) m.nodes[k].next = uint8_t(k + 1);
  m.nodes[nodemax].next = 0;

  int mainid = t.btab[1].lastid;
  stackrec* S = m.stack;
  S[frame_return].set_ival(0);  // the main program's frame is at cell 0
  S[frame_static].set_ival(0);
  S[frame_dynamic].set_ival(-1);
  S[frame_tab].set_ival(mainid);
  procrec& p0 = m.proctab[0];
  p0.top = t.btab[2].varsize - 1;
  p0.base = 0;
  p0.pc = t.tab[mainid].adr;
  p0.stackbase = 0;
  p0.stacklimit = mainsize;
  p0.display[1] = 0;
  p0.suspend = p0.monitor = p0.timeoutpc = p0.guardq = 0;
  p0.timed = false;
  p0.waketime = 0;
  p0.inselect = p0.termwait = false;
  p0.guardcheck = true;
  // The frame holds at least the mark cells 1..4; a damaged size below
  // that would put the top under the stack.
  bool fits = p0.top >= frame_tab && p0.top <= mainsize;
  if (fits)
    for (int a = frame_linkage; a <= p0.top; a++) S[a].set_ival(0);
  for (int k = 1; k <= pmax; k++) {
    procrec& p = m.proctab[k];
    p.termwait = p.inselect = false;
    p.display[1] = 0;
    p.pc = 0;
    p.suspend = p.monitor = p.timeoutpc = p.guardq = 0;
    p.timed = false;
    p.waketime = 0;
    p.stackbase = m.proctab[k - 1].stacklimit + 1;
    p.base = p.stackbase;
    p.stacklimit = p.stackbase + procsize - 1;
    p.top = p.base - 1;
    p.guardcheck = true;
  }
  for (int k = 0; k <= pmax; k++) set_active(m, k, k == 0);  // and the sets from the records
  m.nactive = m.nproc = m.curpr = m.slice = 0;
  m.status = fits ? running : stackfull;
  m.activating = 0;
  m.stmtcount = 0;
  start_clock(m);
  if (m.strat) m.strat->start_run(m);
  m.clock_used = false;
  m.timedhead = -1;
  for (int& n : m.timednext) n = -1;
  m.nextwake = never;
  if (wants(m, interest::runs)) m.obs->run_started(m);
}

// Notes where the -1 that ldcon.i just pushed came from (the instruction
// before pc, in the frame at base), for the select to find its start mark.
// Out of line, so that the hot path pays only the test of the operand.
[[gnu::noinline, gnu::cold]] void note_minus_one(machine& m, int top, int pc, int base) {
  if (!m.minusones) m.minusones = std::make_unique<minusone[]>(stacksize + 1);
  m.minusones[top] = minusone{int16_t(pc), int16_t(base)};
  if (top > m.minusones_top) m.minusones_top = top;
}

void pause_us(int32_t delay) {
  long us = delay & 0xffff;
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Exchanges the stacks of two process records: the stack top, the frame,
// the segment and the display.
void swap_stacks(procrec& a, procrec& b) {
  std::swap(a.top, b.top);
  std::swap(a.base, b.base);
  std::swap(a.stackbase, b.stackbase);
  std::swap(a.stacklimit, b.stacklimit);
  std::swap(a.display, b.display);
}

// The steps of a process start itself, which act on the new process.
bool starts_process(const objorder& ir) {
  switch (ir.op) {
    case oc_mrkstk:
    case oc_callsub: return ir.x == 1;
    case oc_procv:
    case oc_retproc: return true;
    default: return false;
  }
}

bool cold_op(machine& m, objorder ir, procrec& f);

// While a process start is being assembled, the main program's instructions
// run on the new process's record: their pushes build its frame. A function
// called for an actual parameter may sleep, wait, enter a monitor or
// communicate, and it is the main program that does so: such an instruction
// runs as the main program, which borrows the new process's stack for it.
// The main program then waits, if it must, and goes on assembling the start
// when it is released.
[[gnu::noinline]] bool lent_cold_op(machine& m, objorder ir, procrec& f) {
  procrec& started = m.proctab[m.activating];
  swap_stacks(m.proctab[0], started);
  m.curpr = 0;
  bool go_on = cold_op(m, ir, f);
  swap_stacks(m.proctab[0], started);
  m.curpr = m.activating;
  return go_on;
}

// ---- out of line: one handler per code ----
//
// The handlers of the codes that the list of object codes executes out of
// line (and of the rare forms of those it splits). They work on the process
// records (the caller has written its locals back); curpr is the executing
// process and f the process whose code is fetched, whose pc the jumps
// change (the two differ only while a process start is being assembled,
// when all but the steps of the start go through lent_cold_op).

#define VLT_OUT(id) \
  void out_##id([[maybe_unused]] machine& m, [[maybe_unused]] const objorder& ir, [[maybe_unused]] procrec& f)

// ---- semaphores, monitors, resources ----
VLT_OUT(wait) { do_wait(m); }
VLT_OUT(signal) { do_signal(m); }
VLT_OUT(sinit) { do_sinit(m); }
VLT_OUT(delay) { do_delay(m); }
VLT_OUT(resum) { do_resum(m); }
VLT_OUT(enmon) { do_enmon(m); }
VLT_OUT(exmon) { do_exmon(m); }
VLT_OUT(prtjmp) { do_prtjmp(m, ir.y, f.pc); }
VLT_OUT(prtsel) { do_prtsel(m, f.pc); }
VLT_OUT(prtslp) { do_prtslp(m); }
VLT_OUT(prtex) { do_prtex(m, ir.x); }
VLT_OUT(prtcnd) { do_prtcnd(m, ir.y, f.pc); }
// ---- channels, select, entries ----
VLT_OUT(chanwr) { do_chanwr(m, ir.x, ir.y, f.pc); }
VLT_OUT(chanrd) { do_chanrd(m, ir.y, f.pc); }
VLT_OUT(selec0) { do_selec0(m, ir.x, ir.y, f.pc); }
VLT_OUT(ecall) { do_ecall(m, ir.y, f.pc); }
VLT_OUT(acpt1) { do_acpt1(m, ir.y, f.pc); }
VLT_OUT(acpt2) { do_acpt2(m); }
VLT_OUT(rep1c) { do_rep1c(m, ir.x, ir.y); }
VLT_OUT(rep2c) { do_rep2c(m, ir.y, f.pc); }
// ---- processes, clock, standard functions ----
VLT_OUT(stfun) { do_stfun(m, ir.y); }
VLT_OUT(coend) { do_coend(m); }
VLT_OUT(sleep) { do_sleep(m); }
VLT_OUT(procv) { do_procv(m); }
VLT_OUT(maxst) { do_maxst(m); }

// x = 1: start a process. Without a free slot the run ends at once.
VLT_OUT(mrkstk) {
  int slot = free_slot(m);
  if (slot == 0) {
    m.status = toomanyprocs;
    return;
  }
  m.nactive++;
  m.activating = slot;
  m.curpr = slot;
  procrec& q = m.proctab[m.curpr];
  m.status = mark_frame(m, q, q.top, ir.y);
}

// x = 1: the new process enters its body.
VLT_OUT(callsub) {
  procrec& p = m.proctab[m.curpr];
  int newpc = 0;
  int32_t st = enter_frame(m, p, p.top, ir.y, p.pc, m.proctab[0].base, newpc);
  if (st != running) {
    m.status = st;
    return;
  }
  p.pc = newpc;
  set_active(m, m.curpr, true);
  m.activating = 0;
  if (wants(m, interest::processes)) m.obs->process_started(m, m.curpr);
}

// The outermost frame of a process returns: it terminates.
VLT_OUT(retproc) {
  if (m.nactive > 0) m.nactive--;
  set_active(m, m.curpr, false);
  m.slice = 0;
  // The last one to end lets the main program continue after coend. An
  // end never stops the main program: it may already be running again,
  // serving processes that wait in a select with terminate.
  const bool releases_main = m.nactive == 0 && !m.proctab[0].active;
  if (m.nactive == 0) set_active(m, 0, true);
  if (wants(m, interest::processes)) m.obs->process_ended(m, m.curpr);
  if (releases_main && wants(m, interest::processes)) m.obs->coend_passed(m, m.curpr);
}

// ---- input and output ----
VLT_OUT(readip) { do_readip(m, ir.y); }
VLT_OUT(wrstr) { do_wrstr(m, ir.x, ir.y); }
VLT_OUT(wrval) { do_wrval(m, ir.y); }
VLT_OUT(wrfmt) { do_wrfmt(m, ir.y); }
VLT_OUT(w2frm) { do_w2frm(m); }
VLT_OUT(rdlin) { do_rdlin(m); }
VLT_OUT(wrlin) { do_wrlin(m); }
VLT_OUT(wrbas) { do_wrbas(m, ir.y); }
VLT_OUT(gtoxy) { do_gtoxy(m); }
VLT_OUT(clscr) { do_clscr(m); }
VLT_OUT(txtcol) { do_txtcol(m); }
VLT_OUT(txtbg) { do_txtbg(m); }

#undef VLT_OUT

// The instructions outside the hot path, dispatched from the list of object
// codes to the handlers above: a code the list executes out of line (or
// splits) without a handler fails to compile, and so does a handler that no
// code of the list names (an error: see the top of the file). Returns false
// when the run ends at once (toomanyprocs).
bool cold_op(machine& m, objorder ir, procrec& f) {
  if (unlikely(m.activating != 0) && m.curpr == m.activating && !starts_process(ir))
    return lent_cold_op(m, ir, f);
#define VLT_CASE_inl(id)
#define VLT_CASE_nop(id)
#define VLT_CASE_split(id) \
  case oc_##id: out_##id(m, ir, f); break;
#define VLT_CASE_out(id) \
  case oc_##id: out_##id(m, ir, f); break;
#define VLT_CASE(code, id, name, how, cells, effect) VLT_CASE_##how(id)
  switch (ir.op) {
    VLT_OBJCODES(VLT_CASE)
    default: break;
  }
#undef VLT_CASE
#undef VLT_CASE_inl
#undef VLT_CASE_nop
#undef VLT_CASE_split
#undef VLT_CASE_out
  return m.status != toomanyprocs;
}

// The fetch-execute cycle. Slow adds the trace and the slow-down delay;
// Virtual counts the clock in instructions instead of reading the time of
// day; Memory reports every read and write of a variable's cell to the
// observer (the loop that watches the cells, for an observer that wants
// memory events: the hooks below, which the others compile to nothing).
//
// The phases of the loop: choose (the process to run: at the top of the
// outer loop, and at the end of a slice), fetch (the pc's check, the
// trace, the advance and the dispatch: VLT_FETCH), execute (the handler)
// and end (the end of the instruction: VLT_NEXT inline, tail past the
// horizon, cold after an instruction out of line).
//
// Hot state lives in locals: pc belongs to the process whose instructions
// are fetched (F), top, the display and the stack limit to the process that
// executes them (P); the two differ only while a process start is being
// assembled, when the main program's instructions build the new process's
// frame. The locals stay bound for as long as the choice cannot change:
// the main program runs on until an instruction out of line or a wake-up
// may have changed what can run (synced), a process until then or until
// its slice ends.
//
// Inline, the end of an instruction reads the clock and counts down one
// budget: the instructions left before the horizon, the nearest of the end
// of the slice, the statement limit and (Virtual) the next tick. Only past
// it does it look further; a halt (halt) or a wake-up brings the horizon
// in to the current instruction. The statement count is the horizon less
// the budget, and the slice left between two instructions the count at
// which the slice ends (slice_end) less the statement count: save writes
// both back for the code out of line.
//
// Dispatch is threaded: every handler ends with the inline end of its
// instruction and, within the horizon, the fetch of the next one and the
// jump to its handler (VLT_NEXT); past the horizon it goes on at tail.
//
// While processes run, the decisions at the ends of their slices are made
// ahead in batches (decides_ahead, scheduler.h): the loop switches the
// locals only where the process changes, and save settles the machine to
// the decisions made so far. While a batch is live (m.batch_live), the
// generator's state is the one after the batch's last decision and the
// slice is the batch's, both ahead of the run, besides what the locals
// hold (the running process's pc and top, the statement count and, in
// real time, the last reading of the time of day); curpr (set at each
// switch), the other records, the sets of live and ready processes, the
// clock, the timed waits and the status stay live. Every draw and
// schedule asserts that no batch is live: whatever happens out of line
// comes after save.
template <bool Slow, bool Virtual, bool Memory>
void cycle(machine& m) {
  stackrec* const S = m.stack;
  const objorder* const code = m.code;
  const unsigned ncode = unsigned(m.prog->ncode);
  const atabrec* const atab = m.prog->atab;
  const double* const rtab = m.prog->rtab;
  const std::atomic<uint32_t>* const clk = Virtual ? nullptr : &m.ticks->count();
  const bool poll = !Virtual && m.ticks->polled();  // the time of day advances only when polled
  const int32_t delay = m.set.delay;
  const bool trace = m.set.trace;
  constexpr int64_t endless = INT64_MAX;  // the main program's slice

  procrec* F = &m.proctab[0];
  procrec* P = F;
  int16_t* D = P->display;
  int pc = 0, top = 0, slimit = 0;
  int32_t count = m.stmtcount, limit = m.stmtlimit, horizon = 0, budget = 0;
  int64_t slice_end = endless;
  uint32_t lasttime = m.lasttime;
  bool mainready = false;
  bool synced = true;  // the records hold the current state: nothing to save
  bool woke = false;   // the clock advanced and a timed wait is due
  const bool ahead = decides_ahead(m);
  decision_batch batch;

  // The handler of each code, from the list of object codes: its own label
  // for an instruction executed in the loop, op_cold for one out of line,
  // op_none for a code that does nothing. A code listed as executed in the
  // loop without a label of its own fails to compile, and so does a label
  // that no code of the list names (an error: see the top of the file).
#define VLT_LABEL_inl(id) &&op_##id
#define VLT_LABEL_split(id) &&op_##id
#define VLT_LABEL_out(id) &&op_cold
#define VLT_LABEL_nop(id) &&op_none
#define VLT_LABEL(code, id, name, how, cells, effect) handler[code] = VLT_LABEL_##how(id);
  void* handler[maxobjcode + 2];
  for (void*& h : handler) h = &&op_none;
  VLT_OBJCODES(VLT_LABEL)
#undef VLT_LABEL
#undef VLT_LABEL_inl
#undef VLT_LABEL_split
#undef VLT_LABEL_out
#undef VLT_LABEL_nop
  objorder ir;        // the instruction being executed
  uint32_t now = 0;  // the last reading of the time of day
  int ipc = 0;       // Memory: the index of the instruction being executed

// Fetch: the pc's check, the trace, the advance, then the dispatch to the
// instruction's handler; a code above every instruction does nothing.
#define VLT_FETCH                                                                        \
  do {                                                                                   \
    if (unlikely(unsigned(pc) >= ncode)) goto badpc;                                     \
    ir = code[pc];                                                                       \
    if constexpr (Memory) {                                                              \
      ipc = pc;                                                                          \
      if (wants(m, interest::steps)) step(pc);                                           \
    }                                                                                    \
    if (Slow && trace) {                                                                 \
      char line[trace_line_max];                                                         \
      m.con->write_aside(std::string_view(line, format_trace_line(line, pc, ir.op, ir.x, ir.y))); \
    }                                                                                    \
    pc++;                                                                                \
    goto* handler[std::min(unsigned(ir.op), unsigned(maxobjcode) + 1)];                  \
  } while (0)
// End, inline: the budget, and the clock; within the horizon, the next
// instruction. Each handler ends with it, so that every instruction has a
// dispatch of its own, which the processor predicts from the one before.
#define VLT_NEXT                                                                 \
  do {                                                                           \
    --budget;                                                                    \
    if constexpr (!Virtual) {                                                    \
      now = clk->load(std::memory_order_relaxed);                                \
      if (unlikely(now != lasttime)) goto ticked;                                \
    }                                                                            \
    if (likely(!Slow && budget > 0 && unsigned(top) <= unsigned(stacksize))) VLT_FETCH; \
    goto tail;                                                                   \
  } while (0)

  // Writes the locals back: stmts is the statement count to record, done
  // the count once the instruction under way (if any) has ended.
  auto save = [&](int32_t stmts, int32_t done) {
    F->pc = pc;
    P->top = top;
    m.stmtcount = stmts;
    if (!Virtual) m.lasttime = lasttime;
    if (batch.n != 0) settle(m, batch, done);
    else if (!mainready) m.slice = int(slice_end - done);
  };
  auto bind = [&](int chosen) {
    F = &m.proctab[chosen];
    m.curpr = chosen == 0 && m.activating != 0 ? m.activating : chosen;
    P = &m.proctab[m.curpr];
    D = P->display;
    pc = F->pc;
    top = P->top;
    slimit = P->stacklimit;
    limit = m.stmtlimit;
    if (!Virtual) lasttime = m.lasttime;
  };
  // The horizon and budget from the statement count.
  auto set_horizon = [&] {
    int64_t h = std::min<int64_t>(limit, slice_end);
    if (Virtual) h = std::min<int64_t>(h, m.vtick + 1);  // the tick follows instruction number vtick
    horizon = int32_t(std::max<int64_t>(h, count + 1));
    budget = horizon - count;
  };
  // The end of this instruction looks further.
  auto look_further = [&] {
    horizon -= budget - 1;
    budget = 1;
  };
  auto halt = [&](int32_t reason) {
    m.status = reason;
    look_further();
  };
  // Memory: n cells from a, read or written by the instruction under way,
  // with the locals that say where the process is written back.
  auto watch = [&](bool write, int a, int n) {
    F->pc = pc;
    P->top = top;
    m.stmtcount = horizon - budget;
    const int p = int(F - m.proctab);
    if (write) m.obs->cell_written(m, p, a, n, ipc);
    else m.obs->cell_read(m, p, a, n, ipc);
  };
  // Memory: the instruction at pc is about to be executed, with the locals
  // written back.
  auto step = [&](int at) {
    F->pc = at;
    P->top = top;
    m.stmtcount = horizon - budget;
    m.obs->stepped(m, int(F - m.proctab), at);
  };
// The hooks of the handlers: a code whose handler reads or writes a
// variable's cell must say so in the list of object codes.
#define VLT_READ(id, a, n)                                                         \
  if constexpr (Memory) {                                                          \
    static_assert(reads(objcode_of(oc_##id).cells), "the list says " #id " reads no cell"); \
    watch(false, a, n);                                                            \
  }
#define VLT_WRITE(id, a, n)                                                        \
  if constexpr (Memory) {                                                          \
    static_assert(writes(objcode_of(oc_##id).cells), "the list says " #id " writes no cell"); \
    watch(true, a, n);                                                             \
  }
  auto main_ready = [&] {
    const procrec& p0 = m.proctab[0];
    return p0.active && p0.suspend == 0 && !p0.timed;
  };

  for (;;) {
    // Choose the process. The main program runs whenever it can; otherwise
    // the current process runs out its slice before the scheduler chooses
    // again.
    if (!synced) save(count, count);
    synced = false;
    if (main_ready()) {
      mainready = true;
      bind(0);
      slice_end = endless;
    } else if (m.slice == 0) {
      if (!schedule(m)) break;
      mainready = main_ready();
      bind(m.curpr);
      slice_end = mainready ? endless : count + int64_t(m.slice) + 1;
    } else {
      m.slice--;
      mainready = false;
      bind(int(F - m.proctab));
      slice_end = count + int64_t(m.slice) + 1;
    }
    set_horizon();

    // The instructions of this choice, on the bound locals.
    for (;;) {
      VLT_FETCH;

      // Execute. Each handler ends its instruction and, while the budget
      // lasts, fetches and dispatches the next one itself (VLT_NEXT).
        op_ldaddr: {
          int v = D[ir.x] + ir.y;
          if (unlikely(++top > slimit)) {
            halt(stackfull);
            VLT_NEXT;
          }
          S[top].set_ival(v);
          VLT_NEXT;
        }
        op_ldval: {
          int a = D[ir.x] + ir.y;
          if (unlikely(++top > slimit) || unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(ldval, a, 1);
          S[top] = S[a];
          VLT_NEXT;
        }
        op_ldind: {
          int a = D[ir.x] + ir.y;
          if (unlikely(++top > slimit) || unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(ldind, a, 1);
          int b = S[a].ival();
          if (unlikely(!valid(b))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(ldind, b, 1);
          S[top] = S[b];
          VLT_NEXT;
        }
        op_updis: {
          int x = ir.x, l = ir.y, b = P->base;
          if (x < 0 || l <= x || l > lmax) VLT_NEXT;  // never emitted: no operation
          do {
            D[l] = int16_t(b);
            l--;
            if (!valid(b + frame_static)) {
              halt(stackfull);
              VLT_NEXT;
            }
            b = S[b + frame_static].ival();
          } while (l != x);
          VLT_NEXT;
        }
        op_ixrec: S[top].set_ival(S[top].ival() + ir.y); VLT_NEXT;
        op_jmp: pc = ir.y; VLT_NEXT;
        op_jmpiz:
          if (S[top].ival() == 0) pc = ir.y;
          top--;
          VLT_NEXT;
        op_case1:
          if (S[top].ival() == S[top - 1].ival()) {
            top -= 2;
            pc = ir.y;
          } else {
            top--;
          }
          VLT_NEXT;
        op_case2: halt(nocase); VLT_NEXT;
        op_for1up: {
          int a = S[top - 2].ival(), init = S[top - 1].ival();
          if (S[top].ival() >= init) {
            if (unlikely(!valid(a))) {
              halt(stackfull);
              VLT_NEXT;
            }
            VLT_WRITE(for1up, a, 1);
            S[a].set_ival(init);
          } else {
            top -= 3;
            pc = ir.y;
          }
          VLT_NEXT;
        }
        op_for2up: {
          int a = S[top - 2].ival();
          if (unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(for2up, a, 1);
          int v = S[a].ival() + 1;
          if (S[top].ival() >= v) {
            VLT_WRITE(for2up, a, 1);
            S[a].set_ival(v);
            pc = ir.y;
          } else {
            top -= 3;
          }
          VLT_NEXT;
        }
        op_mrkstk:
          if (unlikely(ir.x == 1)) goto cold;
          if (int32_t st = mark_frame(m, *P, top, ir.y)) halt(st);
          VLT_NEXT;
        op_callsub: {
          if (unlikely(ir.x == 1)) goto cold;
          int newpc;
          int32_t st = enter_frame(m, *P, top, ir.y, pc, P->base, newpc);
          if (unlikely(st != running)) {
            halt(st);
            VLT_NEXT;
          }
          pc = newpc;
          VLT_NEXT;
        }
        op_retproc: {
          int b = P->base;
          if (unlikely(b < 0 || b + frame_dynamic > stacksize)) {
            halt(stackfull);
            VLT_NEXT;
          }
          top = b - 1;
          pc = S[b + frame_return].ival();
          if (unlikely(pc == 0)) goto cold;
          P->base = S[b + frame_dynamic].ival();
          VLT_NEXT;
        }
        op_retfunc: {
          int b = P->base;
          if (unlikely(b < 0 || b + frame_dynamic > stacksize)) {
            halt(stackfull);
            VLT_NEXT;
          }
          top = b + frame_result;  // the result stays on top
          pc = S[b + frame_return].ival();
          P->base = S[b + frame_dynamic].ival();
          VLT_NEXT;
        }
        op_ixary: {
          int i = S[top].ival();
          const atabrec& at = atab[ir.y];
          if (unlikely(i < at.low || i > at.high)) {
            halt(badindex);
            VLT_NEXT;
          }
          top--;
          S[top].set_ival(S[top].ival() + (i - at.low) * at.elemsize);
          VLT_NEXT;
        }
        op_ldblk: {
          int a = S[top].ival(), n = ir.y;
          top--;
          if (unlikely(top + n > slimit)) {
            halt(stackfull);
            VLT_NEXT;
          }
          if (n <= 0) VLT_NEXT;
          if (unlikely(!valid(a) || !valid(a + n - 1))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(ldblk, a, n);
          for (int k = 0; k < n; k++) S[++top] = S[a + k];
          VLT_NEXT;
        }
        op_cpblk: {
          int src = S[top].ival(), dst = S[top - 1].ival(), n = ir.y;
          top -= 2;
          if (n <= 0) VLT_NEXT;
          if (unlikely(!valid(src) || !valid(src + n - 1) || !valid(dst) || !valid(dst + n - 1))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(cpblk, src, n);
          VLT_WRITE(cpblk, dst, n);
          for (int k = 0; k < n; k++) S[dst + k] = S[src + k];
          VLT_NEXT;
        }
        op_ldcon_i:
          if (unlikely(++top > slimit)) {
            halt(stackfull);
            VLT_NEXT;
          }
          S[top].set_ival(ir.y);
          if (unlikely(ir.y == -1)) note_minus_one(m, top, pc, P->base);
          VLT_NEXT;
        op_ldcon_r:
          if (unlikely(++top > slimit)) {
            halt(stackfull);
            VLT_NEXT;
          }
          S[top].set_rval(rtab[ir.y]);
          VLT_NEXT;
        op_ifloat: {
          int a = top - ir.y;
          if (unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          S[a].set_rval(S[a].ival());
          VLT_NEXT;
        }
        op_stop: halt(finished); VLT_NEXT;
        op_repadr: {
          int a = S[top].ival();
          if (unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_READ(repadr, a, 1);
          S[top] = S[a];
          VLT_NEXT;
        }
        op_store: {
          int a = S[top - 1].ival();
          if (unlikely(!valid(a))) {
            halt(stackfull);
            VLT_NEXT;
          }
          VLT_WRITE(store, a, 1);
          S[a] = S[top];
          top -= 2;
          VLT_NEXT;
        }
        op_mexec:  // an unbounded push, kept inside the stack
          if (unlikely(++top > stacksize)) {
            halt(stackfull);
            VLT_NEXT;
          }
          S[top].set_ival(pc);
          pc = ir.y;
          VLT_NEXT;
        op_mretn:
          pc = S[top].ival();
          top--;
          VLT_NEXT;

        // ---- arithmetic, comparisons, sets ----
        op_notop: S[top].set_ival(S[top].ival() == 1 ? 0 : 1); VLT_NEXT;
        op_negate_i: {
          int v = -S[top].ival();
          if (unlikely(!int_fits(v))) {
            halt(overflow);
            VLT_NEXT;
          }
          S[top].set_ival(v);
          VLT_NEXT;
        }
        op_negate_r: S[top].set_rval(-S[top].rval()); VLT_NEXT;
#define VLT_RELOP(name, view, op)                                   \
  op_##name:                                                        \
    top--;                                                          \
    S[top].set_ival(S[top].view() op S[top + 1].view() ? 1 : 0);    \
    VLT_NEXT;
          VLT_RELOP(relequ_r, rval, ==)
          VLT_RELOP(relneq_r, rval, !=)
          VLT_RELOP(rellt_r, rval, <)
          VLT_RELOP(relle_r, rval, <=)
          VLT_RELOP(relgt_r, rval, >)
          VLT_RELOP(relge_r, rval, >=)
          VLT_RELOP(relequ_i, ival, ==)
          VLT_RELOP(relneq_i, ival, !=)
          VLT_RELOP(rellt_i, ival, <)
          VLT_RELOP(relle_i, ival, <=)
          VLT_RELOP(relgt_i, ival, >)
          VLT_RELOP(relge_i, ival, >=)
          VLT_RELOP(relequ_bs, setval, ==)
          VLT_RELOP(relneq_bs, setval, !=)
#undef VLT_RELOP
        op_rellt_bs: {
          top--;
          uint32_t a = S[top].setval(), b = S[top + 1].setval();
          S[top].set_ival(subset(a, b) && a != b);
          VLT_NEXT;
        }
        op_relle_bs:
          top--;
          S[top].set_ival(subset(S[top].setval(), S[top + 1].setval()));
          VLT_NEXT;
        op_relgt_bs: {
          top--;
          uint32_t a = S[top].setval(), b = S[top + 1].setval();
          S[top].set_ival(subset(b, a) && a != b);
          VLT_NEXT;
        }
        op_relge_bs:
          top--;
          S[top].set_ival(subset(S[top + 1].setval(), S[top].setval()));
          VLT_NEXT;
        op_orop_b:
          top--;
          S[top].set_ival(S[top].ival() == 1 || S[top + 1].ival() == 1);
          VLT_NEXT;
        op_and_b:
          top--;
          S[top].set_ival(S[top].ival() == 1 && S[top + 1].ival() == 1);
          VLT_NEXT;
#define VLT_CHECKED(name, view, type, fn, reason)             \
  op_##name: {                                                \
    top--;                                                    \
    type r;                                                   \
    if (unlikely(!fn(S[top].view(), S[top + 1].view(), r))) { \
      halt(reason);                                           \
      VLT_NEXT;                                                  \
    }                                                         \
    S[top].set_##view(r);                                     \
    VLT_NEXT;                                                    \
  }
          VLT_CHECKED(add_i, ival, int, int_add, overflow)
          VLT_CHECKED(sub_i, ival, int, int_sub, overflow)
          VLT_CHECKED(mul_i, ival, int, int_mul, overflow)
          VLT_CHECKED(add_r, rval, double, real_add, overflow)
          VLT_CHECKED(sub_r, rval, double, real_sub, overflow)
          VLT_CHECKED(mul_r, rval, double, real_mul, overflow)
#undef VLT_CHECKED
        op_divop_i: {
          top--;
          int b = S[top + 1].ival();
          if (unlikely(b == 0)) {
            halt(zerodivide);
            VLT_NEXT;
          }
          int q = S[top].ival() / b;
          if (unlikely(!int_fits(q))) {
            halt(overflow);
            VLT_NEXT;
          }
          S[top].set_ival(q);
          VLT_NEXT;
        }
        op_modop: {
          top--;
          int b = S[top + 1].ival();
          if (unlikely(b == 0)) {
            halt(zerodivide);
            VLT_NEXT;
          }
          S[top].set_ival(S[top].ival() % b);
          VLT_NEXT;
        }
        op_divop_r: {
          top--;
          double b = S[top + 1].rval();
          if (unlikely(std::fabs(b) < realtiny)) {
            halt(zerodivide);
            VLT_NEXT;
          }
          S[top].set_rval(S[top].rval() / b);
          VLT_NEXT;
        }
        op_orop_bs:
          top--;
          S[top].set_setval(S[top].setval() | S[top + 1].setval());
          VLT_NEXT;
        op_sub_bs:
          top--;
          S[top].set_setval(S[top].setval() & ~S[top + 1].setval());
          VLT_NEXT;
        op_andop_bs:
          top--;
          S[top].set_setval(S[top].setval() & S[top + 1].setval());
          VLT_NEXT;
        op_power2: {
          int v = S[top].ival();
          if (unlikely(unsigned(v) > 16)) {
            halt(badbitset);
            VLT_NEXT;
          }
          S[top].set_setval(1u << v);
          VLT_NEXT;
        }
        op_btest: {
          top--;
          int v = S[top].ival();
          if (unlikely(unsigned(v) > 16)) {
            halt(badbitset);
            VLT_NEXT;
          }
          S[top].set_ival((S[top + 1].setval() >> v) & 1);
          VLT_NEXT;
        }
        op_lobnd:
          if (S[top].ival() < ir.y) halt(outofrange);
          VLT_NEXT;
        op_hibnd:
          if (S[top].ival() > ir.y) halt(outofrange);
          VLT_NEXT;

        // ---- out of line: synchronisation, standard functions, processes, clock, input and output ----
        op_cold: goto cold;

        // No operation: cobeg, param, pref, enmap and every code without an instruction.
        op_none: VLT_NEXT;

    ticked:  // (real time only)
      __attribute__((unused));
      // The time of day has changed since the last reading.
      lasttime = now;
      m.clock++;
      if (unlikely(wake_due(m))) {
        woke = true;
        horizon -= budget;
        budget = 0;
      }
      if (likely(!Slow && budget > 0 && unsigned(top) <= unsigned(stacksize))) VLT_FETCH;

    tail:
      // Past the horizon: the rest of the end, and what the horizon stood for.
      count = horizon - budget;
      if (!Virtual && unlikely(poll)) m.ticks->poll();
      if constexpr (Virtual) {
        if (count - 1 >= m.vtick) {
          m.vtick += m.set.virtual_rate;
          m.clock++;
          woke = wake_due(m);
        }
      }
      if (woke) {
        woke = false;
        save(count - 1, count);
        wakeup(m);
        synced = true;
        top = P->top;
      }
      if (unsigned(top) > unsigned(stacksize) && m.status == running) m.status = stackfull;
      if (count >= limit) m.status = steplimit;
      if (Slow && delay != 0) {
        m.con->flush();
        pause_us(delay);
      }
      if (Slow && unlikely(m.con->output_error() != 0)) m.status = nooutput;
      if (m.status != running) {
        save(count, count);
        goto out;
      }
      if (synced) break;  // choose again
      if (count >= slice_end) {
        // The slice has ended, and nothing else has changed since the last
        // choice: the main program still cannot run, and the scheduler
        // chooses among the processes. The locals stay bound to a process
        // chosen again.
        if (ahead) {
          const int p = next_run(m, batch, count, slice_end);
          if (&m.proctab[p] != F) {
            F->pc = pc;
            P->top = top;
            if (!Virtual) m.lasttime = lasttime;
            bind(p);
          }
        } else {
          save(count, count);
          if (!schedule(m)) goto out;
          if (&m.proctab[m.curpr] != F) {
            mainready = main_ready();
            bind(m.curpr);
          }
          slice_end = mainready ? endless : count + int64_t(m.slice) + 1;
        }
      }
      set_horizon();
      continue;

    badpc:
      count = horizon - budget;
      save(count, count + 1);
      m.status = badcode;
      goto out;

    cold:
      // An instruction out of line, then the end of the instruction on the records.
      count = horizon - budget;
      save(count, count + 1);
      if (!cold_op(m, ir, *F)) goto out;
      tick(m);
      if (wake_due(m)) wakeup(m);
      {
        const procrec& p = m.proctab[m.curpr];
        if (unsigned(p.top) > unsigned(stacksize) && m.status == running) m.status = stackfull;
      }
      limit = m.stmtlimit;
      if (++count >= limit) m.status = steplimit;
      m.stmtcount = count;
      if (Slow && delay != 0) {
        m.con->flush();
        pause_us(delay);
      }
      if (m.con->output_error() != 0) m.status = nooutput;  // output, input and waits flush
      if (m.status != running) goto out;
      synced = true;
      break;  // choose again
    }
  }
out:
  m.stmtcount = count;
#undef VLT_FETCH
#undef VLT_NEXT
#undef VLT_READ
#undef VLT_WRITE
}

}  // namespace

std::string run_head(const machine& m) {
  std::string head = "\nProgram " + m.prog->progname.str() + "Execution begins ...\n";
  if (m.set.delay != 0) head += "Delaying p-code " + std::to_string(m.set.delay) + " microseconds\n";
  return head + "\n\n";
}

machine::machine()
    : cells(new stackrec[stacksize + 1 + 2 * guardcells]),
      rng(first_seed) {
  stack = cells.get() + guardcells;
  for (int& n : timednext) n = -1;
}

bool check_program(const program_tables& t, const objorder* code, std::string* problem) {
  auto fail = [&](const std::string& what) {
    if (problem) *problem = what;
    return false;
  };
  if (t.nbtab < 2) return fail("the main program's block is missing");
  if (t.btab[1].lastid < 0 || t.btab[1].lastid > t.ntab)
    return fail("the main program's identifier " + std::to_string(t.btab[1].lastid) +
                " is outside the identifier table");
  // Every frame holds at least its five linkage cells: for the main
  // program, whose frame starts at cell 0, cell 0 and the mark cells 1..4.
  if (t.btab[2].varsize < frame_linkage)
    return fail("the main program's frame size " + std::to_string(t.btab[2].varsize) + " is below 5");
  for (int i = 0; i < t.ncode; i++) {
    const objorder& o = code[i];
    auto bad = [&](const char* what, int v) {
      const char* name = objcode_name(o.op);
      return fail("instruction " + std::to_string(i) + " (" + (name ? name : "?") + ") has " + what +
                  " " + std::to_string(v));
    };
    switch (o.op) {
      case oc_ldaddr:
      case oc_ldval:
      case oc_ldind:
      case oc_rep1c:
        if (o.x < 0 || o.x > lmax) return bad("the level", o.x);
        break;
      case oc_mrkstk:
        if (o.y < 0 || o.y > t.ntab) return bad("the identifier", o.y);
        if (t.tab[o.y].ref < 1 || t.tab[o.y].ref > t.nbtab) return bad("a block", t.tab[o.y].ref);
        if (t.btab[t.tab[o.y].ref].varsize < frame_linkage) return bad("the frame size", t.btab[t.tab[o.y].ref].varsize);
        break;
      case oc_ixary:
        if (o.y < 1 || o.y > t.natab) return bad("the array", o.y);
        break;
      case oc_ldcon_r:
        if (o.y < 0 || o.y > rmax) return bad("the real constant", o.y);
        break;
      default: break;
    }
  }
  return true;
}

namespace {

// One run, as the driver's run loop makes it. Kept out of line so that the
// fast loop inlined here is laid out the same with or without an observer
// of the run's end.
[[gnu::noinline]] bool run_once(machine& m) {
  start_of_run(m);
  reapply_colours(m);
  if (m.con->output_error() != 0) m.status = nooutput;
  if (m.status == running) {
    const bool slow = m.set.trace || m.set.delay != 0;
    if (wants(m, interest::memory)) {
      if (m.set.virtual_time) slow ? cycle<true, true, true>(m) : cycle<false, true, true>(m);
      else slow ? cycle<true, false, true>(m) : cycle<false, false, true>(m);
    } else if (m.set.virtual_time) {
      slow ? cycle<true, true, false>(m) : cycle<false, true, false>(m);
    } else {
      slow ? cycle<true, false, false>(m) : cycle<false, false, false>(m);
    }
  }
  reset_colours(m);
  m.con->write("\n");
  m.con->flush();
  return m.status == finished;
}

}  // namespace

bool interpret(machine& m) {
  bool normal = run_once(m);
  if (wants(m, interest::runs)) m.obs->run_ended(m);
  return normal;
}

}  // namespace vlt
