// Error reporting: markers under the listed line, skipping, fatal stops, the summary.
#pragma once

#include <cstddef>
#include <string_view>

#include "compiler/compiler.h"

namespace vlt {

// Appends text to the listing.
void lst(compiler_state& s, const std::string& text);
void lst(compiler_state& s, const char* text);
void lstln(compiler_state& s);

// Marks error n at the current column and records it. A note, when given
// (a trap the caller recognised), goes under its diagnostic instead of one
// the diagnostics find themselves.
void error(compiler_state& s, er n, std::string_view note = {});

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

// Reports that the source passed its cap on size and stops the parse.
[[noreturn]] void toolarge(compiler_state& s);

// Reports that reading the source failed with error number err and stops the parse.
[[noreturn]] void unreadable(compiler_state& s, int err);

// Reports nesting beyond what the parser allows and stops the parse.
[[noreturn]] void toodeep(compiler_state& s);

// Writes the list of the error codes found.
void errorsummary(compiler_state& s);

// The message of error n.
const char* error_message(er n);

// The deepest nesting of statements, expressions and types the parser
// accepts; one level more is the fatal "program too deeply nested".
//
// Where the system has threads, the parse runs on a thread with
// parse_stack_size bytes of stack. A level costs at most about 2.2 KB of
// it in the sanitizer build (a function call in an argument list) and
// 0.9 KB in the optimised build (a case statement), so the limit takes
// about 22 MB at worst and the stack leaves a wide margin; the limit is the
// same in every native build, so that a source compiles alike in each.
//
// WebAssembly in a browser has no threads: the parse runs on the calling
// thread, the page's worker, on the stack the engine gives it, about 1 MB
// in Chromium. There a level costs at most about 1.25 KB of it (a function
// call in an argument list, before the engine has optimised the code: 815
// levels fill it) and 0.7 KB of the module's own stack (a compound
// statement), so the limit leaves a margin of more than a third.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool parse_on_own_thread = false;
constexpr int max_nesting = 500;
#else
constexpr bool parse_on_own_thread = true;
constexpr int max_nesting = 10000;
#endif
constexpr size_t parse_stack_size = size_t(128) << 20;

// Counts one level of parser recursion for its lifetime.
struct nesting_guard {
  compiler_state& s;
  explicit nesting_guard(compiler_state& st);
  ~nesting_guard() { s.nesting--; }
};

}  // namespace vlt
