// Concurrency statements: cobegin, entry and monitor calls, synchronisation
// procedures, channel operations, accept and requeue.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// cobeginstatement = "cobegin" statement { ";" statement } "coend"
void cobeginstatement(compiler_state& s, const symset& fsys);

// entrycall = processvariable ["[" index "]"] "." entry [actuals], before
// any cobegin; the process variable's name stands at place name.
void entrycall(compiler_state& s, const symset& fsys, int i, const srcplace& name);

// monitorcall = monitor "." procedure [actuals]; the current symbol follows
// the monitor's name, which stands at place name.
void monitorcall(compiler_state& s, int i, const srcplace& name);

// channeloperation = channel ("!" expression | "?" variable); the channel's
// address is on the stack and v describes it.
void channeloperation(compiler_state& s, const symset& fsys, int i, const item& v, bool inselect);

// wait, signal, delay, resume and initial (standard procedures 5 to 9),
// the procedure's name at place name.
void syncprocedure(compiler_state& s, const symset& fsys, int n, const srcplace& name);

// acceptstatement = "accept" entry [params] "do" statement
void acceptstatement(compiler_state& s, const symset& fsys);

// The head of an accept, up to and including "do": checks the entry and its
// parameter list. Returns the entry's tab index, 0 when it is not valid;
// *adrflag is 4 for a mapped entry.
int accepthead(compiler_state& s, const symset& fsys, int* adrflag);

// requeuestatement = "requeue" [resource "."] guardedprocedure [actuals]
void requeuestatement(compiler_state& s, const symset& fsys);

}  // namespace vlt
