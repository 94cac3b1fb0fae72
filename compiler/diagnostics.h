// Diagnostics on standard error: each error the listing marks, with its source line, a caret and a note.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.h"

namespace vlt {

// At most this many errors are written out in full; the others are only
// counted (they are all in the listing).
constexpr int reported_max = 100;

// Reports error n, whose listing marker stands under column col of the
// current line (tabs expanded), as "FILE:LINE:COL: error N: MESSAGE", the
// line as written, a caret line and, where the trap is recognised, a note:
// the given one, or one found from the place.
void report_error(compiler_state& s, er n, int col, std::string_view note = {});

// The notes that a parsing routine gives with its error, where only it
// knows the trap; "" where there is none.

// A synchronisation procedure (n as the standard procedure's adr: 5 wait,
// 6 signal, 7 delay, 8 resume) applied to an operand of type t.
std::string sync_note(int n, types t);

// A call without an argument list of name, a subprogram, or a process when
// process is set, whose parameters are tab entries first to last. name is
// as written: "w", or "ws[i]" for an element of an array of processes.
std::string arguments_note(const compiler_state& s, std::string_view name, int first, int last, bool process);

// The source text from the symbol at place from to the one-character
// symbol at place to, when both stand on one line; empty otherwise.
std::string written_text(const compiler_state& s, const srcplace& from, const srcplace& to);

// Reports the fatal error whose listing message is message, at column col
// of the current line, or without a position when col is -1 or no line
// has been read.
void report_fatal(compiler_state& s, std::string_view message, int col);

// Writes the number of errors reported, when there were any.
void report_count(compiler_state& s);

// Sets, for its lifetime, the construct whose traps the notes look for.
class hint_scope {
 public:
  hint_scope(compiler_state& st, hint_context h) : s(st), saved(st.hint) { s.hint = h; }
  ~hint_scope() { s.hint = saved; }
  hint_scope(const hint_scope&) = delete;
  hint_scope& operator=(const hint_scope&) = delete;

 private:
  compiler_state& s;
  hint_context saved;
};

}  // namespace vlt
