// The map file: the exact source place of every instruction of an object file, and the text of those lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vlt {

// The format this reader and writer know. A file of another version is
// refused, never guessed at.
constexpr int vmap_version = 1;

// Bounds the reader enforces on what it is given.
constexpr size_t vmap_bytes_max = 8u << 20;   // far above the map of the largest program
constexpr int vmap_lines_max = 1000000;       // a line number above this is not one of ours
constexpr size_t vmap_text_max = 4096;        // bytes of one source line

// A place in the source: a line and a column, both from 1, the column
// counted in the line as written (a tab counts as one column). {0, 0}
// when the place is not known.
struct srcplace {
  int line = 0;
  int col = 0;
  friend bool operator==(const srcplace& a, const srcplace& b) { return a.line == b.line && a.col == b.col; }
};

// What a map file holds.
struct vmap {
  uint64_t objhash = 0;                // object_hash of the object file this map belongs to
  std::vector<srcplace> code;          // the place of each instruction, by index
  std::map<int, std::string> lines;    // the text of each line a place names, as written
};

// The map file that belongs to an object file: in its directory, the part
// of the object file's own name before its first "." and ".vmap"
// (prog.obj: prog.vmap).
std::string map_name(const std::string& objname);

// The hash that ties a map to the bytes of its object file (64-bit FNV-1a).
uint64_t object_hash(std::string_view bytes);

// The text of a map file:
//
//   veltra map 1
//   object HASH COUNT        16 lower-case hex digits, the number of instructions
//   line K LENGTH TEXT       for each line named, ascending; TEXT is LENGTH bytes
//   code
//   LINE COL                 COUNT times, one per instruction
//   end
std::string encode_map(const vmap& m);

// Reads the text of a map file into *m, checking every number against the
// rest: the version, the hash's digits, each line number, length and
// order, and that every place names a line it carries and a column inside
// that line's text. On failure m is left empty and *why says what is wrong.
bool decode_map(std::string_view text, vmap& m, std::string* why);

}  // namespace vlt
