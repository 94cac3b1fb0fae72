// The standard procedures: read, write, the console and scheduling procedures.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Compiles a call of standard procedure number n; the current symbol
// follows the procedure's name, which stands at place name.
void standardprocedure(compiler_state& s, const symset& fsys, int n, const srcplace& name);

}  // namespace vlt
