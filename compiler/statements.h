// Statements: the dispatcher, sequential statements, calls and parameters.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Compiles one statement; a symbol that cannot start one gives an empty statement.
void statement(compiler_state& s, const symset& fsys);

// compoundstatement = "begin" statement { ";" statement } "end"
// Entered at the symbol before the first statement, which is consumed
// without a test; a guarded procedure's body ends with retproc before "end".
void compoundstatement(compiler_state& s, const symset& fsys, bool retproc_at_end = false);

// The call of procedure or function tab[i], or the activation of process
// variable tab[i]; the current symbol follows the name, which stands at
// place name (the place of every instruction of the call itself).
void call(compiler_state& s, const symset& fsys, int i, const srcplace& name);

// actualparameters = "(" actual { "," actual } ")", matched against the
// formals k + 1 .. lastp; k is left at the last formal matched.
void actualparameters(compiler_state& s, int& k, int lastp);

}  // namespace vlt
