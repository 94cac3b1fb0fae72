// The guards of guarded procedures and of select alternatives as the notes show them: the
// guard's text and the values of the variables in it.
#pragma once

#include <string>
#include <vector>

#include "analysis/places.h"
#include "interpreter/machine.h"

namespace vlt {

// The guard of the guarded procedure whose guard queue is at address
// queue, which process p waits in: "the guard 'when bal >= 4' is false:
// bal = 2". Empty when the procedure is not found.
std::string procedure_guard_note(const machine& m, const code_places& where, int p, int queue);

// The closed alternatives of the select whose choice (selec0) is
// instruction pc, which process p executed with every guard closed: one
// note for each, with its guard's text and the values of its variables.
std::vector<std::string> closed_guard_notes(const machine& m, const code_places& where, int p, int pc);

}  // namespace vlt
