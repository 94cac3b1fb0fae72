// Expressions: operators with their type rules, variables with selectors,
// set literals and the standard functions.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// expression = simpleexpression [relop simpleexpression]
item expression(compiler_state& s, const symset& fsys);

// selector = { "[" expression { "," expression } "]" | "." ident }
// Entered at "[" or "." after the address of a variable of type v is on the
// stack; leaves the address of the selected component, and v describes it.
void selector(compiler_state& s, const symset& fsys, item& v);

// The item an identifier entry stands for (its enumeration for enums).
item item_of(const tabrec& e);

// Emits the address of variable entry e (its value's cell, or the cell
// that a var parameter points to).
void emit_address(compiler_state& s, const tabrec& e, const srcplace& at);

// variableoperand = ident [selector]: the operand of read and of the
// synchronisation procedures. Emits the variable's address, a mapped one
// as a constant when mappedconst is set, and describes it in x. Returns
// the variable's tab index, or 0 after an error (notvar when the name is
// not a variable).
int variableoperand(compiler_state& s, const symset& fsys, er notvar, bool mappedconst, item& x);

}  // namespace vlt
