// The select statement.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// selectstatement = ["pri"] "select" alternative { "or" alternative } ["else" statements] "end"
void selectstatement(compiler_state& s, const symset& fsys);

}  // namespace vlt
