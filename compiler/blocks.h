// Blocks, subprogram, process and entry declarations, and the code emitters.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// ---- emitters ----
// Each appends one instruction stamped with the emission line (the
// listing's) and with the place of the construct it implements (the map
// file's): by default where the symbol before the current one begins,
// which is the symbol just read for a load or a parameterless call; emitat
// gives the place of a construct whose instruction follows its operands,
// such as an operator, a call with arguments, or "case".
void emitat(compiler_state& s, const srcplace& at, opcode op, int x, int y, types t);
void emit0(compiler_state& s, opcode op);
void emit0t(compiler_state& s, opcode op, types t);
void emit1(compiler_state& s, opcode op, int y);
void emit1t(compiler_state& s, opcode op, int y, types t);
void emit2(compiler_state& s, opcode op, int x, int y);
void emit2t(compiler_state& s, opcode op, int x, int y, types t);

// Sets the y operand of the forward jump at index l to the next instruction.
void patch(compiler_state& s, int l);

// The synchronous variable that the main program's block declares for every program.
constexpr const char* any_name = "any";

// block = [params] [":" type] ";" ( "forward" | "provides" entries "end" |
//         [entries] declarations "begin" statements "end" )
// kind is prozedure or funktion; owner is the tab index that owns the block.
void block(compiler_state& s, const symset& fsys, objct kind, int level, int owner);

// The parameter list after "(": declares the parameters, counting cells in dx.
void parameterlist(compiler_state& s, const symset& fsys, bool entry, int& dx);

// Compares a repeated parameter list with the parameters that follow owner
// in tab (a forward or provides declaration, or an accept of an entry).
void repeatedparams(compiler_state& s, const symset& fsys, int owner, int nparams);

// Number of parameters of the block whose parameters follow entry first.
int paramcount(const compiler_state& s, int block);

// declarations = { constdec | typedec | vardec | monitordec } { procdec } { processdec },
// repeated; dx is the block's allocation counter, whose total becomes b's varsize.
void declarations(compiler_state& s, const symset& fsys, int b, int& dx);

// Reports the first unresolved forward or provides declaration of block b.
void resolutioncheck(compiler_state& s, int b);

// procedure or function declaration, at "procedure" or "function".
void procdec(compiler_state& s, const symset& fsys);

// process declaration, at "process".
void processdec(compiler_state& s, const symset& fsys, int& dx);

}  // namespace vlt
