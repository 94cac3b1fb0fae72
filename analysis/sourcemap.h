// Source lines for the instructions of a loaded program, taken from its listing and checked against its code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/tables.h"

namespace vlt {

// The source line of every instruction and the text of every source line,
// as the compiler listed them. Empty when no listing that belongs to the
// loaded code was found.
struct sourcemap {
  std::vector<order> code;        // the compiler's instructions, each with the line to show for it
  std::vector<std::string> text;  // text[k - 1]: source line k, tabs expanded

  bool empty() const { return code.empty(); }
  // The source line of instruction pc, 0 when it is not known.
  int line_of(int pc) const { return pc >= 0 && size_t(pc) < code.size() ? code[size_t(pc)].line : 0; }
  // The text of source line k, or nullptr.
  const std::string* text_of(int k) const {
    return k >= 1 && size_t(k) <= text.size() ? &text[size_t(k - 1)] : nullptr;
  }
  // The line of the word "select" that begins the select statement whose
  // choice (selec0) is instruction pc, or 0. The compiler stamps the choice
  // with the line of its last alternative, so this is the line shown for it.
  int select_line(int pc) const;
};

// The listing that the compiler writes beside an object file under its
// default names: in the object file's directory, the part of the object
// file's own name before its first "." and ".lst" (prog.obj: prog.lst).
std::string listing_name(const std::string& objname);

// Reads a listing's numbered source lines and its generated code, and keeps
// them only when the listing is that of the loaded program: a compilation
// without errors whose every instruction, translated as the object file
// writer translates it, is the loaded one. Otherwise map stays empty and
// *why says what did not match ("instruction 12 differs", ...).
bool parse_listing(std::string_view listing, const program_tables& t, const objorder* code,
                   sourcemap& map, std::string* why);

// The same for the listing file lstname; a file that cannot be read is "not found".
bool read_listing(const std::string& lstname, const program_tables& t, const objorder* code,
                  sourcemap& map, std::string* why);

}  // namespace vlt
