// The lexical analyser: reads and lists source lines, delivers symbols.
#pragma once

#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace vlt {

// Prepares the lexer for the source that s.source reads.
void initlexer(compiler_state& s);

// Reads the next symbol into cursym, curid, curint, curlen and curreal.
void insymbol(compiler_state& s);

// Advances curch by one character, reading and listing the next line when needed.
void nextch(compiler_state& s);

// Reports erlinelong, under its last character kept, for a current line
// longer than 255 characters whose excess holds more than blanks: called
// when the lexer leaves the line and at the end of the parse.
void linelength(compiler_state& s);

// The reserved words, in ascending order: the words an editor's grammar
// highlights as the language's own.
std::vector<std::string_view> reserved_words();

}  // namespace vlt
