// The identifier table: entering, searching and the display of visible scopes.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Declares name in the block of the current level; returns its index, or 0
// when the name is already declared there (erdup; the earlier entry stays).
int enter(compiler_state& s, const alfa& name, objct kind);

// Walks one scope chain from start; 0 when name is not in it.
int search(compiler_state& s, int start, const alfa& name);

// Finds name in the visible scopes, innermost first; 0 when absent.
int locate(compiler_state& s, const alfa& name);

// As locate, reporting erdec when the name is absent.
int loc(compiler_state& s, const alfa& name);

// Enters the current identifier as a variable and reads on; returns its index
// (0 when nothing was entered).
int entervariable(compiler_state& s);

// Opens a new block table entry owned by the last identifier; returns its index.
int enterblock(compiler_state& s);

// Links an entry made without enter (hidden entries) into the current scope.
int enterhidden(compiler_state& s, const alfa& name, objct kind);

// Raises the level for a nested scope whose block is b.
void openscope(compiler_state& s, int b);

// Whether the type (t, r) is, or has a component, of a type in set.
bool contains(const compiler_state& s, types t, int r, const typset& set);

// Gives a declared entry the type t with ref r; for an enumeration the
// enumeration r goes into aux and ref is 0.
void settype(tabrec& e, types t, int r);

// The block table entry r, or an empty one when an erroneous item names none.
const btabrec& blockof(const compiler_state& s, int r);

// Saturates a cell count or offset to the 16 bits of the tables.
int16_t clamp16(int v);

}  // namespace vlt
