// Source places for the instructions of a loaded program: from its map file, else from its listing, each checked against the code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/tables.h"
#include "common/vmap.h"

namespace vlt {

// Where each instruction of a loaded program stands in its source, the text
// of those lines, and the name of the source file to show. From a map file
// the places are exact (line and column) and the lines are as written; from
// a listing only the line is known and the lines have their tabs expanded.
// Without either there are no places, only the name.
struct sourcemap {
  std::vector<srcplace> at;           // the place of each instruction, col 0 when only the line is known
  std::map<int, std::string> text;    // the text of source line k, as compiled
  std::string srcname;                // the source file, as the reports name it

  bool empty() const { return at.empty(); }
  // The source line of instruction pc, 0 when it is not known.
  int line_of(int pc) const { return pc >= 0 && size_t(pc) < at.size() ? at[size_t(pc)].line : 0; }
  // Its column, 0 when it is not known.
  int col_of(int pc) const { return pc >= 0 && size_t(pc) < at.size() ? at[size_t(pc)].col : 0; }
  // The text of source line k, or nullptr.
  const std::string* text_of(int k) const {
    auto it = text.find(k);
    return it == text.end() ? nullptr : &it->second;
  }

  // Where instruction pc stands, as the compiler writes places:
  // "prog.vlt:12:7:", "prog.vlt:12:" when only the line is known, and
  // "prog.vlt: instruction 14:" without places ("prog.vlt:" for pc -1).
  std::string where(int pc) const;
  // The source line of instruction pc with its line end and, when its
  // column is known, a line with a caret under that column; or nothing.
  std::string echo(int pc) const;
};

// What finding a program's source places starts from.
struct source_files {
  std::string objname;   // the object file
  uint64_t objhash = 0;  // object_hash of its bytes
  std::string srcname;   // the source name stored in it
};

// The listing that the compiler writes beside an object file under its
// default names: in the object file's directory, the part of the object
// file's own name before its first "." and ".lst" (prog.obj: prog.lst).
std::string listing_name(const std::string& objname);

// Reads a listing's numbered source lines and its generated code, and keeps
// them only when the listing is that of the loaded program: a compilation
// without errors whose every instruction, translated as the object file
// writer translates it, is the loaded one, and whose every line number is
// one of its source lines. Otherwise map stays empty and *why says what did
// not match ("instruction 12 differs", ...). The name is left alone.
bool parse_listing(std::string_view listing, const program_tables& t, const objorder* code,
                   sourcemap& map, std::string* why);

// The same for the listing file lstname; a file that cannot be read is "not found".
bool read_listing(const std::string& lstname, const program_tables& t, const objorder* code,
                  sourcemap& map, std::string* why);

// Reads the map file mapname into map when it is the map of the object
// file whose bytes hash to objhash and which has ncode instructions;
// otherwise map stays empty and *why says why ("not found", "not the map",
// or what is wrong with the file).
bool read_mapfile(const std::string& mapname, uint64_t objhash, int ncode, sourcemap& map, std::string* why);

// Finds the places of a loaded program: its map file when that is the
// object file's, else its listing when that matches the code. Names the
// source as the first of the stored name and the same file name beside the
// object file whose lines are those compiled (the first that exists when
// there are no lines to compare, the stored name when none fits). Every
// file is opened only when it is a regular file, without waiting. What the
// user should know (a map or listing refused, a source that changed) is
// appended to *notes as lines for standard error.
sourcemap find_sourcemap(const source_files& files, const program_tables& t, const objorder* code,
                         std::string* notes);

}  // namespace vlt
