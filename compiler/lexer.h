// The lexical analyser: reads and lists source lines, delivers symbols.
#pragma once

#include "compiler/compiler.h"

namespace vlt {

// Prepares the lexer for the source held in s.source.
void initlexer(compiler_state& s);

// Reads the next symbol into cursym, curid, curint, curlen and curreal.
void insymbol(compiler_state& s);

// Advances curch by one character, reading and listing the next line when needed.
void nextch(compiler_state& s);

// Splits a source text into lines: LF ends a line, a CR before it is dropped.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vlt
