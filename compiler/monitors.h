// Monitor and resource declarations, with guarded procedures.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// monitordeclaration = ("monitor" | "resource") ident ";" exports
//                      declarations ["begin" statements] "end" ";"
// kind is monvars or protvars; cells come from the enclosing counter dx.
void monitordec(compiler_state& s, const symset& fsys, types kind, int& dx);

// grdprocdeclaration = "guarded" "procedure" ident [params] "when" expression ";"
//                      ("forward" | declarations "begin" statements "end") ";"
// The hidden queue's cell comes from maindx, the main program's counter.
void grdprocdec(compiler_state& s, const symset& fsys, int& maindx);

// Whether name is in the export list of the monitor being declared; marks it declared.
bool exported(compiler_state& s, const alfa& name);

}  // namespace vlt
