// The instruction set: object codes with their trace names, compiler
// mnemonics, and the translation of a compiler instruction into an object one.
#pragma once

#include <string>

#include "common/tables.h"

namespace vlt {

// Object codes: X(code, identifier, trace name, execution, cells, effect).
// This list is the one source of the object code numbering and of what each
// code is: the trace prints the names, and the machine's dispatch table, its
// out-of-line switch and the hooks of its memory-watching loop are derived
// from the other columns.
//
// Execution: inl, executed in the loop; split, in the loop, with a rare
// form out of line (the steps of a process start, the return that ends a
// process); out, out of line; nop, no operation.
//
// Cells: whether the instruction reads (rd), writes (wr) or both (rdwr) a
// variable's cell by its address, in any of its forms: a variable,
// parameter, field or element, a for or replicator control variable, an
// entry's parameter. The pushes and pops of the expression stack are not
// such accesses, nor a frame's linkage cells, nor the cells of semaphores,
// conditions, monitors, channels, entries' meeting points, queues and
// process variables, which only the synchronisation instructions touch.
// The data a rendezvous moves counts as the access of the party whose
// variable it is, at its own instruction: a receive writes, a send of a
// structured value reads, whichever party completes the rendezvous.
#define VLT_OBJCODES(X)                                                              \
  X(0, ldaddr, "ldaddr", inl, none, "push display[x] + y")                           \
  X(1, ldval, "ldval", inl, rd, "push a copy of cell display[x] + y")                \
  X(2, ldind, "ldind", inl, rd, "push the cell addressed by cell display[x] + y")    \
  X(3, updis, "updis", inl, none, "restore display entries y down to x + 1")         \
  X(4, cobeg, "cobeg", nop, none, "start of process activations")                    \
  X(5, coend, "coend", out, none, "end of activations: run the processes")           \
  X(6, wait, "wait", out, none, "semaphore wait")                                    \
  X(7, signal, "signal", out, none, "semaphore signal")                              \
  X(8, stfun, "stfun", out, none, "standard function y")                             \
  X(9, ixrec, "ixrec", inl, none, "add field offset y to the address on top")        \
  X(10, jmp, "jmp", inl, none, "jump to y")                                          \
  X(11, jmpiz, "jmpiz", inl, none, "pop; jump to y if false")                        \
  X(12, case1, "case1", inl, none, "jump to y if the label matches the selector")    \
  X(13, case2, "case2", inl, none, "no label matched the selector")                  \
  X(14, for1up, "for1up", inl, wr, "enter a for loop or skip to y")                  \
  X(15, for2up, "for2up", inl, rdwr, "step a for loop and repeat at y")              \
  X(18, mrkstk, "mrkstk", split, none, "mark a new frame for tab[y]")                \
  X(19, callsub, "callsub", split, none, "enter the frame marked y cells below top") \
  X(21, ixary, "ixary", inl, none, "index the array of atab[y]")                     \
  X(22, ldblk, "ldblk", inl, rd, "push a copy of y cells")                           \
  X(23, cpblk, "cpblk", inl, rdwr, "copy y cells")                                   \
  X(24, ldcon_i, "ldcon.i", inl, none, "push y")                                     \
  X(25, ldcon_r, "ldcon.r", inl, none, "push rtab[y]")                               \
  X(26, ifloat, "ifloat", inl, none, "convert the cell y below top to real")         \
  X(27, readip, "readip", out, wr, "read into the addressed cell")                   \
  X(28, wrstr, "wrstr", out, none, "write a string of stab")                         \
  X(29, wrval, "wrval", out, none, "write a value")                                  \
  X(30, wrfmt, "wrfmt", out, none, "write a value in a field")                       \
  X(31, stop, "stop", inl, none, "normal end of the program")                        \
  X(32, retproc, "retproc", split, none, "return from a procedure or process")       \
  X(33, retfunc, "retfunc", inl, none, "return from a function")                     \
  X(34, repadr, "repadr", inl, rd, "replace an address by the cell it addresses")    \
  X(35, notop, "notop", inl, none, "boolean not")                                    \
  X(36, negate_i, "negate.i", inl, none, "integer negation")                         \
  X(37, w2frm, "w2frm", out, none, "write a real in fixed-point form")               \
  X(38, store, "store", inl, wr, "store top into the addressed cell")                \
  X(39, relequ_r, "relequ.r", inl, none, "real =")                                   \
  X(40, relneq_r, "relneq.r", inl, none, "real <>")                                  \
  X(41, rellt_r, "rellt.r", inl, none, "real <")                                     \
  X(42, relle_r, "relle.r", inl, none, "real <=")                                    \
  X(43, relgt_r, "relgt.r", inl, none, "real >")                                     \
  X(44, relge_r, "relge.r", inl, none, "real >=")                                    \
  X(45, relequ_i, "relequ.i", inl, none, "integer =")                                \
  X(46, relneq_i, "relneq.i", inl, none, "integer <>")                               \
  X(47, rellt_i, "rellt.i", inl, none, "integer <")                                  \
  X(48, relle_i, "relle.i", inl, none, "integer <=")                                 \
  X(49, relgt_i, "relgt.i", inl, none, "integer >")                                  \
  X(50, relge_i, "relge.i", inl, none, "integer >=")                                 \
  X(51, orop_b, "orop.b", inl, none, "boolean or")                                   \
  X(52, add_i, "add.i", inl, none, "integer +")                                      \
  X(53, sub_i, "sub.i", inl, none, "integer -")                                      \
  X(54, add_r, "add", inl, none, "real +")                                           \
  X(55, sub_r, "sub.r", inl, none, "real -")                                         \
  X(56, and_b, "and.b", inl, none, "boolean and")                                    \
  X(57, mul_i, "mul.i", inl, none, "integer *")                                      \
  X(58, divop_i, "divop.i", inl, none, "integer div")                                \
  X(59, modop, "modop", inl, none, "integer mod")                                    \
  X(60, mul_r, "mul", inl, none, "real *")                                           \
  X(61, divop_r, "divop", inl, none, "real /")                                       \
  X(62, rdlin, "rdlin", out, none, "skip the rest of the input line")                \
  X(63, wrlin, "wrlin", out, none, "write a line end")                               \
  X(64, selec0, "selec0", out, rdwr, "choose a select alternative")                  \
  X(65, chanwr, "chanwr", out, rd, "send on a channel")                              \
  X(66, chanrd, "chanrd", out, wr, "receive from a channel")                         \
  X(67, delay, "delay", out, none, "wait on a condition")                            \
  X(68, resum, "resum", out, none, "resume a condition")                             \
  X(69, enmon, "enmon", out, none, "enter a monitor or resource")                    \
  X(70, exmon, "exmon", out, none, "leave a monitor")                                \
  X(71, mexec, "mexec", inl, none, "run a monitor initialisation at y")              \
  X(72, mretn, "mretn", inl, none, "return from a monitor initialisation")           \
  X(74, lobnd, "lobnd", inl, none, "check top >= y")                                 \
  X(75, hibnd, "hibnd", inl, none, "check top <= y")                                 \
  X(78, param, "param", nop, none, "no operation")                                   \
  X(79, negate_r, "negate.r", inl, none, "real negation")                            \
  X(96, pref, "pref", nop, none, "priority: no operation")                           \
  X(97, sleep, "sleep", out, none, "timed wait")                                     \
  X(98, procv, "procv", out, none, "name the process being started")                 \
  X(99, ecall, "ecall", out, none, "entry call")                                     \
  X(100, acpt1, "acpt1", out, wr, "start of an accept")                              \
  X(101, acpt2, "acpt2", out, none, "end of an accept")                              \
  X(102, rep1c, "rep1c", out, wr, "set the replicator variable")                     \
  X(103, rep2c, "rep2c", out, rdwr, "step the replicator variable")                  \
  X(104, power2, "power2", inl, none, "integer to singleton set")                    \
  X(105, btest, "btest", inl, none, "set membership")                                \
  X(106, enmap, "enmap", nop, none, "address mapping: no operation")                 \
  X(107, wrbas, "wrbas", out, none, "write a value in a number base")                \
  X(112, relequ_bs, "relequ.bs", inl, none, "set =")                                 \
  X(113, relneq_bs, "relneq.bs", inl, none, "set <>")                                \
  X(114, rellt_bs, "rellt.bs", inl, none, "proper subset")                           \
  X(115, relle_bs, "relle.bs", inl, none, "subset")                                  \
  X(116, relgt_bs, "relgt.bs", inl, none, "proper superset")                         \
  X(117, relge_bs, "relge.bs", inl, none, "superset")                                \
  X(118, orop_bs, "orop", inl, none, "set union")                                    \
  X(119, sub_bs, "sub", inl, none, "set difference")                                 \
  X(120, andop_bs, "andop", inl, none, "set intersection")                           \
  X(121, sinit, "sinit", out, none, "initialise a semaphore")                        \
  X(129, prtjmp, "prtjmp", out, none, "jump to y unless re-evaluating guards")       \
  X(130, prtsel, "prtsel", out, none, "choose a guard queue")                        \
  X(131, prtslp, "prtslp", out, none, "wait on a guard queue")                       \
  X(132, prtex, "prtex", out, none, "leave a resource")                              \
  X(133, prtcnd, "prtcnd", out, none, "re-evaluate the guards at y")                 \
  X(140, gtoxy, "gtoxy", out, none, "move the cursor")                               \
  X(141, clscr, "clscr", out, none, "clear the screen")                              \
  X(142, txtcol, "txtcol", out, none, "set the text colour")                         \
  X(143, txtbg, "txtbg", out, none, "set the background colour")                     \
  X(144, maxst, "maxst", out, none, "set the statement limit")

enum objcode : int32_t {
#define VLT_OBJCODE_ENUM(code, id, name, how, cells, effect) oc_##id = code,
  VLT_OBJCODES(VLT_OBJCODE_ENUM)
#undef VLT_OBJCODE_ENUM
};

// Must be the highest code in the list, at present that of maxst. It sizes the name tables as
// maxobjcode + 1 and bounds the lookups by number. Adding a code 145 without raising it stops the
// build, since the table constructor would write past its array during constant evaluation.
// Setting it too high merely adds slots without a name, which are handled like the other gaps.
constexpr int maxobjcode = 144;

// The execution column of the list; a code without an instruction is a nop.
enum class execution : uint8_t { nop, inl, split, out };

// The cells column of the list.
enum class cell_access : uint8_t { none = 0, rd = 1, wr = 2, rdwr = 3 };
constexpr bool reads(cell_access c) { return (int(c) & 1) != 0; }
constexpr bool writes(cell_access c) { return (int(c) & 2) != 0; }

// What the list says of one code.
struct objcode_info {
  bool defined = false;  // the code has an instruction
  execution how = execution::nop;
  cell_access cells = cell_access::none;
};

namespace detail {
struct objcode_table {
  objcode_info info[maxobjcode + 1] = {};
  bool in_order = true;  // codes ascending, each within 0..maxobjcode, none twice
  constexpr objcode_table() {
    int last = -1;
    auto row = [&](int code, execution how, cell_access cells) {
      if (code <= last || code > maxobjcode) {
        in_order = false;
        return;
      }
      last = code;
      info[code] = {true, how, cells};
    };
#define VLT_OBJCODE_INFO(code, id, name, how, cells, effect) row(code, execution::how, cell_access::cells);
    VLT_OBJCODES(VLT_OBJCODE_INFO)
#undef VLT_OBJCODE_INFO
  }
};
inline constexpr objcode_table objcode_table_v;
static_assert(objcode_table_v.in_order, "the object codes must be listed once each, in ascending order");
}  // namespace detail

// What the list says of code (a code outside 0..maxobjcode has no instruction).
constexpr objcode_info objcode_of(int code) {
  return code < 0 || code > maxobjcode ? objcode_info{} : detail::objcode_table_v.info[code];
}

// The trace name of an object code, or nullptr for a code without one.
const char* objcode_name(int code);

// How a compiler opcode reaches the object file: copied with both operands,
// with y only, without operands, or by a rule that looks at its type.
enum translation_shape : uint8_t { copy_xy, copy_y, no_operands, by_type };

// Compiler opcodes: X(opcode, listing mnemonic, shape, object code).
// Rows of shape by_type carry -1; their codes come from translate().
#define VLT_OPCODES(X)                              \
  X(ldadr, "ldadr", copy_xy, oc_ldaddr)             \
  X(ldval, "ldval", copy_xy, oc_ldval)              \
  X(ldind, "ldind", copy_xy, oc_ldind)              \
  X(updis, "updis", copy_xy, oc_updis)              \
  X(cobeg, "cobeg", copy_xy, oc_cobeg)              \
  X(coend, "coend", copy_xy, oc_coend)              \
  X(wait, "wait ", copy_xy, oc_wait)                \
  X(signal, "signl", copy_xy, oc_signal)            \
  X(stfun, "stfun", copy_xy, oc_stfun)              \
  X(ixrec, "ixrec", copy_xy, oc_ixrec)              \
  X(jmp, "jmp  ", copy_y, oc_jmp)                   \
  X(jmpiz, "jmpiz", copy_y, oc_jmpiz)               \
  X(for1up, "for1u", copy_y, oc_for1up)             \
  X(for2up, "for2u", copy_y, oc_for2up)             \
  X(mrkstk, "mrkst", copy_xy, oc_mrkstk)            \
  X(callsub, "calls", copy_xy, oc_callsub)          \
  X(ixary, "ixary", copy_xy, oc_ixary)              \
  X(ldblk, "ldblk", copy_xy, oc_ldblk)              \
  X(cpblk, "cpblk", copy_xy, oc_cpblk)              \
  X(ldcon, "ldcon", by_type, -1)                    \
  X(ifloat, "iflot", copy_y, oc_ifloat)             \
  X(readip, "redip", by_type, -1)                   \
  X(wrstr, "wrstr", copy_y, oc_wrstr)               \
  X(wrval, "wrval", by_type, -1)                    \
  X(stop, "stop ", copy_xy, oc_stop)                \
  X(retproc, "rproc", copy_xy, oc_retproc)          \
  X(retfun, "retfn", copy_xy, oc_retfunc)           \
  X(repadr, "repad", copy_xy, oc_repadr)            \
  X(notop, "notop", copy_xy, oc_notop)              \
  X(negate, "negat", by_type, -1)                   \
  X(store, "store", no_operands, oc_store)          \
  X(relequ, "releq", by_type, -1)                   \
  X(relneq, "relne", by_type, -1)                   \
  X(rellt, "rellt", by_type, -1)                    \
  X(relle, "relle", by_type, -1)                    \
  X(relgt, "relgt", by_type, -1)                    \
  X(relge, "relge", by_type, -1)                    \
  X(orop, "orop ", by_type, -1)                     \
  X(add, "add  ", by_type, -1)                      \
  X(sub, "sub  ", by_type, -1)                      \
  X(andop, "andop", by_type, -1)                    \
  X(mul, "mul  ", by_type, -1)                      \
  X(divop, "divop", by_type, -1)                    \
  X(modop, "modop", no_operands, oc_modop)          \
  X(rdlin, "rdlin", no_operands, oc_rdlin)          \
  X(wrlin, "wrlin", no_operands, oc_wrlin)          \
  X(selec0, "sel0 ", copy_xy, oc_selec0)            \
  X(chanwr, "chnwr", by_type, -1)                   \
  X(chanrd, "chnrd", copy_y, oc_chanrd)             \
  X(delay, "delay", copy_xy, oc_delay)              \
  X(resum, "resum", copy_xy, oc_resum)              \
  X(enmon, "enmon", copy_xy, oc_enmon)              \
  X(exmon, "exmon", copy_xy, oc_exmon)              \
  X(mexec, "mexec", copy_xy, oc_mexec)              \
  X(mretn, "mretn", copy_xy, oc_mretn)              \
  X(lobnd, "lobnd", copy_y, oc_lobnd)               \
  X(hibnd, "hibnd", copy_y, oc_hibnd)               \
  X(pref, "pref ", by_type, -1)                     \
  X(sleap, "sleap", no_operands, oc_sleep)          \
  X(procv, "procv", no_operands, oc_procv)          \
  X(ecall, "ecall", copy_y, oc_ecall)               \
  X(acpt1, "acpt1", copy_y, oc_acpt1)               \
  X(acpt2, "acpt2", copy_y, oc_acpt2)               \
  X(rep1c, "rep1c", copy_xy, oc_rep1c)              \
  X(rep2c, "rep2c", copy_y, oc_rep2c)               \
  X(btest, "btest", no_operands, oc_btest)          \
  X(enmap, "enmap", copy_y, oc_enmap)               \
  X(wrfrm, "wrfrm", by_type, -1)                    \
  X(w2frm, "w2frm", no_operands, oc_w2frm)          \
  X(wrsfm, "wrsfm", by_type, -1)                    \
  X(wrbas, "wrbas", by_type, -1)                    \
  X(power2, "powr2", no_operands, oc_power2)        \
  X(slabl, "slabl", no_operands, oc_param)          \
  X(blokk, "blokk", no_operands, oc_param)          \
  X(param, "param", no_operands, oc_param)          \
  X(case1, "case1", copy_y, oc_case1)               \
  X(case2, "case2", no_operands, oc_case2)          \
  X(selec1, "sel1 ", by_type, -1)                   \
  X(sinit, "sinit", no_operands, oc_sinit)          \
  X(prtex, "prtex", by_type, -1)                    \
  X(prtjmp, "prtjp", copy_y, oc_prtjmp)             \
  X(prtsel, "prsel", no_operands, oc_prtsel)        \
  X(prtslp, "prtsl", no_operands, oc_prtslp)        \
  X(prtcnd, "prtcn", copy_y, oc_prtcnd)             \
  X(gtoxy, "gtoxy", no_operands, oc_gtoxy)          \
  X(clscr, "clscr", no_operands, oc_clscr)          \
  X(txtcol, "txtcol", no_operands, oc_txtcol)       \
  X(txtbg, "txtbg", no_operands, oc_txtbg)          \
  X(rdkey, "rdkey", by_type, -1)                    \
  X(keyprsd, "kbprsd", by_type, -1)                 \
  X(maxst, "maxst", no_operands, oc_maxst)

// The listing mnemonic of a compiler opcode (5 characters, 6 for txtcol and keyprsd).
const char* mnemonic(opcode op);

// The 4-character listing suffix of an operand type.
const char* type_suffix(types t);

// The name of a type, unpadded ("integer", "enum type", ...).
const char* type_name(types t);

// The 12-character name of an identifier kind.
const char* kind_name(objct k);

// Translates one compiler instruction into an object instruction. Returns
// false for a combination that has no object code; the compiler never emits
// one. *warning is set for an instruction that must warn while it is written.
bool translate(const order& o, objorder& out, const char** warning = nullptr);

// The longest trace line, its line end included.
constexpr size_t trace_line_max = 64;

// Writes the trace line of the object instruction at pc, with its line end,
// into line (trace_line_max bytes at least); returns its length.
size_t format_trace_line(char* line, int pc, int op, int x, int y);

// The same trace line as a string.
std::string trace_line(int pc, int op, int x, int y);

}  // namespace vlt
