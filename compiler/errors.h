// Error reporting: markers under the listed line, skipping, fatal stops, the summary.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Appends text to the listing.
void lst(compiler_state& s, const std::string& text);
void lst(compiler_state& s, const char* text);
void lstln(compiler_state& s);

// Marks error n at the current column and records it.
void error(compiler_state& s, er n);

// Reports n, then skips symbols until one in stop.
void skip(compiler_state& s, const symset& stop, er n);

// Unless the current symbol is in s1, reports n and skips to s1 + s2.
void test(compiler_state& s, const symset& s1, const symset& s2, er n);

// The end of a declaration: ";" then a symbol that can follow it.
void testsemicolon(compiler_state& s, const symset& fsys);

// Underlines the text skipped since the last marker.
void endskip(compiler_state& s);

// Ends the open marker line, if any (done before the next source line is listed).
void endmarkerline(compiler_state& s);

// Reports that compiler table k is too small and stops the parse.
[[noreturn]] void fatal(compiler_state& s, fatal_table k);

// Reports that the source ended where a character was needed and stops the parse.
[[noreturn]] void incomplete(compiler_state& s);

// Reports nesting beyond what the parser allows and stops the parse.
[[noreturn]] void toodeep(compiler_state& s);

// Writes the list of the error codes found.
void errorsummary(compiler_state& s);

// The message of error n.
const char* error_message(er n);

// Counts one level of parser recursion for its lifetime.
struct nesting_guard {
  compiler_state& s;
  explicit nesting_guard(compiler_state& st);
  ~nesting_guard() { s.nesting--; }
};

}  // namespace vlt
