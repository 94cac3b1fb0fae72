// The listing's symbol table and generated-code sections.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Appends the symbol table (from the main program's entry on) and the code.
void write_tables(compiler_state& s);

}  // namespace vlt
