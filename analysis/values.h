// Values in the program's own terms: characters in quotes, booleans and enumeration constants by
// name; and the variables that instructions name, with their types.
#pragma once

#include <string>
#include <vector>

#include "common/tables.h"
#include "interpreter/machine.h"

namespace vlt {

// The type of a value as the notes show it: the type, and for an
// enumeration the number of its type (tabrec::ref of its variables).
struct value_type {
  types type = notyp;
  int ref = 0;
};

// The type of a variable's value (an enumeration's number is its aux).
inline value_type type_of(const tabrec& e) { return {e.type, e.type == enums ? e.aux : e.ref}; }

// An ordinal value as the program writes it: 'z' for a character (chr(7)
// for one that does not print), true or false, an enumeration constant's
// name, otherwise the number.
std::string ordinal_text(const program_tables& t, value_type vt, int v);

// A cell's value as the program writes it, for the simple types and reals;
// empty for other types.
std::string cell_text(const program_tables& t, value_type vt, const stackrec& c);

// A real as the notes write it: up to 15 significant digits, no trailing zeros.
std::string real_number(double x);

// A variable named by level and offset in the code of process p: its tab
// index, found in the block of the frame that the process's display names
// at that level (the main program's variables at level 1); -1 if none is
// exactly there. The address is set to the variable's cell.
int variable_named(const machine& m, int p, int level, int offset, int& address);

// The type of the value the instruction before at leaves on top, when the
// code shows it: a variable loaded or dereferenced, an array element, chr,
// or succ or pred of such a value; notyp otherwise. p is the process whose
// code it is.
value_type operand_type(const machine& m, int p, int at);

// ---- notes of halts ----

// What overflowed in standard function y, whose argument c still holds:
// "round(40000.5) is outside -32767..32767". Empty for another function.
std::vector<std::string> function_overflow_notes(int y, const stackrec& c);

// What did not fit when the stack of the executing process overflowed at
// instruction at: the frame of the routine it called against the cells
// left, or that its stack is full.
std::vector<std::string> storage_notes(const machine& m, int at);

// The note of a case statement that has no label of value v, at its
// case2 instruction at, in the code of process p: "no label is 'q': the
// labels are 'a' and 'b'", the values as the selector's type writes them
// when the code shows it.
std::string case_label_note(const machine& m, int p, int at, int v);

// Where the number that numeric input refused stands in the input, and
// what is wrong with it; y is the readip's type (1 integer, 3 real).
std::string input_note(const machine& m, int y);

}  // namespace vlt
