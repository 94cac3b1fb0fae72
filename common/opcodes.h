// The instruction set: object codes with their trace names, compiler
// mnemonics, and the translation of a compiler instruction into an object one.
#pragma once

#include <string>

#include "common/tables.h"

namespace vlt {

// Object codes: X(code, identifier, trace name, effect). This list is the
// one source of the object code numbering; the interpreter dispatches on the
// identifiers and the trace prints the names.
#define VLT_OBJCODES(X)                                                     \
  X(0, ldaddr, "ldaddr", "push display[x] + y")                            \
  X(1, ldval, "ldval", "push a copy of cell display[x] + y")               \
  X(2, ldind, "ldind", "push the cell addressed by cell display[x] + y")   \
  X(3, updis, "updis", "restore display entries y down to x + 1")          \
  X(4, cobeg, "cobeg", "start of process activations")                     \
  X(5, coend, "coend", "end of activations: run the processes")            \
  X(6, wait, "wait", "semaphore wait")                                     \
  X(7, signal, "signal", "semaphore signal")                               \
  X(8, stfun, "stfun", "standard function y")                              \
  X(9, ixrec, "ixrec", "add field offset y to the address on top")         \
  X(10, jmp, "jmp", "jump to y")                                           \
  X(11, jmpiz, "jmpiz", "pop; jump to y if false")                         \
  X(12, case1, "case1", "jump to y if the label matches the selector")     \
  X(13, case2, "case2", "no label matched the selector")                   \
  X(14, for1up, "for1up", "enter a for loop or skip to y")                 \
  X(15, for2up, "for2up", "step a for loop and repeat at y")               \
  X(18, mrkstk, "mrkstk", "mark a new frame for tab[y]")                   \
  X(19, callsub, "callsub", "enter the frame marked y cells below top")    \
  X(21, ixary, "ixary", "index the array of atab[y]")                      \
  X(22, ldblk, "ldblk", "push a copy of y cells")                          \
  X(23, cpblk, "cpblk", "copy y cells")                                    \
  X(24, ldcon_i, "ldcon.i", "push y")                                      \
  X(25, ldcon_r, "ldcon.r", "push rtab[y]")                                \
  X(26, ifloat, "ifloat", "convert the cell y below top to real")          \
  X(27, readip, "readip", "read into the addressed cell")                  \
  X(28, wrstr, "wrstr", "write a string of stab")                          \
  X(29, wrval, "wrval", "write a value")                                   \
  X(30, wrfmt, "wrfmt", "write a value in a field")                        \
  X(31, stop, "stop", "normal end of the program")                         \
  X(32, retproc, "retproc", "return from a procedure or process")          \
  X(33, retfunc, "retfunc", "return from a function")                      \
  X(34, repadr, "repadr", "replace an address by the cell it addresses")   \
  X(35, notop, "notop", "boolean not")                                     \
  X(36, negate_i, "negate.i", "integer negation")                          \
  X(37, w2frm, "w2frm", "write a real in fixed-point form")                \
  X(38, store, "store", "store top into the addressed cell")               \
  X(39, relequ_r, "relequ.r", "real =")                                    \
  X(40, relneq_r, "relneq.r", "real <>")                                   \
  X(41, rellt_r, "rellt.r", "real <")                                      \
  X(42, relle_r, "relle.r", "real <=")                                     \
  X(43, relgt_r, "relgt.r", "real >")                                      \
  X(44, relge_r, "relge.r", "real >=")                                     \
  X(45, relequ_i, "relequ.i", "integer =")                                 \
  X(46, relneq_i, "relneq.i", "integer <>")                                \
  X(47, rellt_i, "rellt.i", "integer <")                                   \
  X(48, relle_i, "relle.i", "integer <=")                                  \
  X(49, relgt_i, "relgt.i", "integer >")                                   \
  X(50, relge_i, "relge.i", "integer >=")                                  \
  X(51, orop_b, "orop.b", "boolean or")                                    \
  X(52, add_i, "add.i", "integer +")                                       \
  X(53, sub_i, "sub.i", "integer -")                                       \
  X(54, add_r, "add", "real +")                                            \
  X(55, sub_r, "sub.r", "real -")                                          \
  X(56, and_b, "and.b", "boolean and")                                     \
  X(57, mul_i, "mul.i", "integer *")                                       \
  X(58, divop_i, "divop.i", "integer div")                                 \
  X(59, modop, "modop", "integer mod")                                     \
  X(60, mul_r, "mul", "real *")                                            \
  X(61, divop_r, "divop", "real /")                                        \
  X(62, rdlin, "rdlin", "skip the rest of the input line")                 \
  X(63, wrlin, "wrlin", "write a line end")                                \
  X(64, selec0, "selec0", "choose a select alternative")                   \
  X(65, chanwr, "chanwr", "send on a channel")                             \
  X(66, chanrd, "chanrd", "receive from a channel")                        \
  X(67, delay, "delay", "wait on a condition")                             \
  X(68, resum, "resum", "resume a condition")                              \
  X(69, enmon, "enmon", "enter a monitor or resource")                     \
  X(70, exmon, "exmon", "leave a monitor")                                 \
  X(71, mexec, "mexec", "run a monitor initialisation at y")               \
  X(72, mretn, "mretn", "return from a monitor initialisation")            \
  X(74, lobnd, "lobnd", "check top >= y")                                  \
  X(75, hibnd, "hibnd", "check top <= y")                                  \
  X(78, param, "param", "no operation")                                    \
  X(79, negate_r, "negate.r", "real negation")                             \
  X(96, pref, "pref", "priority: no operation")                            \
  X(97, sleep, "sleep", "timed wait")                                      \
  X(98, procv, "procv", "name the process being started")                  \
  X(99, ecall, "ecall", "entry call")                                      \
  X(100, acpt1, "acpt1", "start of an accept")                             \
  X(101, acpt2, "acpt2", "end of an accept")                               \
  X(102, rep1c, "rep1c", "set the replicator variable")                    \
  X(103, rep2c, "rep2c", "step the replicator variable")                   \
  X(104, power2, "power2", "integer to singleton set")                     \
  X(105, btest, "btest", "set membership")                                 \
  X(106, enmap, "enmap", "address mapping: no operation")                  \
  X(107, wrbas, "wrbas", "write a value in a number base")                 \
  X(112, relequ_bs, "relequ.bs", "set =")                                  \
  X(113, relneq_bs, "relneq.bs", "set <>")                                 \
  X(114, rellt_bs, "rellt.bs", "proper subset")                            \
  X(115, relle_bs, "relle.bs", "subset")                                   \
  X(116, relgt_bs, "relgt.bs", "proper superset")                          \
  X(117, relge_bs, "relge.bs", "superset")                                 \
  X(118, orop_bs, "orop", "set union")                                     \
  X(119, sub_bs, "sub", "set difference")                                  \
  X(120, andop_bs, "andop", "set intersection")                            \
  X(121, sinit, "sinit", "initialise a semaphore")                         \
  X(129, prtjmp, "prtjmp", "jump to y unless re-evaluating guards")        \
  X(130, prtsel, "prtsel", "choose a guard queue")                         \
  X(131, prtslp, "prtslp", "wait on a guard queue")                        \
  X(132, prtex, "prtex", "leave a resource")                               \
  X(133, prtcnd, "prtcnd", "re-evaluate the guards at y")                  \
  X(140, gtoxy, "gtoxy", "move the cursor")                                \
  X(141, clscr, "clscr", "clear the screen")                               \
  X(142, txtcol, "txtcol", "set the text colour")                          \
  X(143, txtbg, "txtbg", "set the background colour")                      \
  X(144, maxst, "maxst", "set the statement limit")

// The numbers that translate stores in an object instruction, so renumbering a row changes the
// meaning of code already translated. Gaps are allowed, but the relational groups starting at
// relequ_r, relequ_i and relequ_bs must each remain six consecutive codes in the order =, <>, <,
// <=, >, >=, because the translation adds an offset of 0 to 5 to the first one. Two rows with the
// same number would compile as an enumeration, and the later trace name would replace the earlier
// one.
enum objcode : int32_t {
// Pasting gives each identifier the prefix oc_, so X(10, jmp, ...) defines oc_jmp = 10. The prefix
// is needed because many identifiers, such as ldval, wait and jmp, are also compiler opcodes in
// this namespace. The trace name is not used here and may differ from the identifier: oc_add_r is
// traced as "add" and oc_orop_bs as "orop".
#define VLT_OBJCODE_ENUM(code, id, name, effect) oc_##id = code,
  VLT_OBJCODES(VLT_OBJCODE_ENUM)
#undef VLT_OBJCODE_ENUM
};

// Must be the highest code in the list, at present that of maxst. It sizes the name tables as
// maxobjcode + 1 and bounds the lookups by number. Adding a code 145 without raising it stops the
// build, since the table constructor would write past its array during constant evaluation.
// Setting it too high merely adds slots without a name, which are handled like the other gaps.
constexpr int maxobjcode = 144;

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
