// Constant, type and variable declarations, type expressions and constants.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// A type descriptor: type, ref and size in cells.
struct typedesc {
  types type = notyp;
  int ref = 0;
  int size = 0;
};

// constant = charcon | [sign] (ident | intcon | realcon)
conrec constant(compiler_state& s, const symset& fsys);

// type = typeident | arraytype | recordtype | channeltype | enumeration
typedesc typ(compiler_state& s, const symset& fsys);

// "const" { ident "=" constant ";" }
void constdec(compiler_state& s, const symset& fsys);

// "type" { ident "=" type ";" }
void typedec(compiler_state& s, const symset& fsys);

// "var" { ident [at] { "," ident [at] } ":" type ";" }, allocating from dx.
void vardec(compiler_state& s, const symset& fsys, int& dx);

// at = "at" ["address" | "offset"] constant, where clause is the set of
// symbols that may follow "at": constbegsys for entries, with "address"
// for variables, "offset" alone for record fields. Returns whether a clause
// of that form was read, its address in adr (0 after a type error; an
// offset must not be negative). After "at" and a symbol outside clause,
// ersym is reported and nothing else happens.
bool atclause(compiler_state& s, const symset& fsys, const symset& clause, bool offset, int& adr);

// The rtab index of value, entering it unless an equal one is there.
int enterreal(compiler_state& s, double value);

// Makes the mapping-table entry of identifier i declared at mapadr; its
// cells are allocated by the caller from dx.
void mapping(compiler_state& s, int i, int mapadr, int dx);

}  // namespace vlt
