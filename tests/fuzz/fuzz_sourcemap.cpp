// Fuzz target: the listing and the map file that the diagnostics read beside an object file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "analysis/diagnostics.h"
#include "analysis/sourcemap.h"
#include "common/vmap.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/ticks.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vlt;

namespace {

// The halting programs, compiled once by vlt2comp's driver into a
// directory of this process, which goes when the process ends normally.
struct workspace {
  std::string dir;
  fuzz::compiled_files programs[fuzz::nhalting];

  workspace() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = tmp && *tmp ? tmp : "/tmp";
    pattern += "/veltra-fuzz-sourcemap-XXXXXX";
    if (!mkdtemp(pattern.data())) fuzz::finding("cannot make the target's directory");
    dir = pattern;
    for (int i = 0; i < fuzz::nhalting; i++)
      fuzz::compile_files(fuzz::halting_programs[i], dir, std::string("p").append(std::to_string(i)), programs[i]);
  }
  ~workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

workspace& space() {
  static workspace w;
  return w;
}

void put(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The name of a file of program k in the workspace, with its extension.
std::string program_file(const workspace& w, int k, const char* extension) {
  std::string name = w.dir;
  name += "/p";
  name += std::to_string(k);
  return name += extension;
}

// What a reader accepted holds together: every place names a line it
// carries, and a column inside it (0 when only the line is known).
void check_places(const sourcemap& map, bool columns) {
  for (const srcplace& p : map.at) {
    if (p.line == 0 && p.col == 0 && columns) continue;
    const std::string* text = map.text_of(p.line);
    if (!text) fuzz::finding("an instruction names a line the file does not carry");
    if (columns ? p.col < 1 || size_t(p.col) > text->size() : p.col != 0)
      fuzz::finding("an instruction names a column outside its line");
  }
}

// A map read, written again and read once more is the same map.
void check_round_trip(const vmap& m) {
  vmap again;
  std::string why;
  if (!decode_map(encode_map(m), again, &why)) fuzz::finding("a map written again is refused: " + why);
  if (again.objhash != m.objhash || again.code != m.code || again.lines != m.lines)
    fuzz::finding("a map written again reads differently");
}

// Runs the program once with the diagnostics watching, and builds the
// report of its halt: the places and lines come from the files beside it.
void run_with_diagnostics(const fuzz::compiled_files& p, const std::string& objname) {
  source_files files{objname, object_hash(p.object), p.prog.t->srcname};
  diagnostics diag(*p.prog.t, p.prog.code.get(), files);
  stepping_ticks ticks;
  string_console con;
  auto m = std::make_unique<machine>();
  m->ticks = &ticks;
  m->prog = p.prog.t.get();
  m->code = p.prog.code.get();
  m->con = &con;
  m->obs = &diag;
  m->stmtlimit = fuzz::run_stmtlimit;
  if (interpret(*m)) fuzz::finding("a halting program ended normally");
  if (diag.report(*m).empty()) fuzz::finding("a halt without a report");
}

}  // namespace

// The first byte picks one of the halting programs and whether the rest is
// its listing (even) or its map file (odd). The text is read as the
// readers read it, in memory, and what they accept is checked and printed
// at every instruction; then it is put beside the program's object file (a
// map with the program's real listing beside it, a listing with no map)
// and the program runs to its halt with the diagnostics, which find and
// read the files as vlt2int does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  workspace& w = space();
  const int k = data[0] % (2 * fuzz::nhalting);
  const fuzz::compiled_files& p = w.programs[k / 2];
  const bool is_map = k % 2 == 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int ncode = p.prog.t->ncode;

  sourcemap map;
  map.srcname = "prog.vlt";
  if (is_map) {
    vmap m;
    if (decode_map(text, m, nullptr)) {
      check_round_trip(m);
      // The hash is left aside here, so that the printers see every map
      // that decodes; the run below checks it as vlt2int does.
      if (int(m.code.size()) == ncode) {
        map.at = m.code;
        map.text = m.lines;
        check_places(map, true);
      }
    }
  } else if (parse_listing(text, *p.prog.t, p.prog.code.get(), map, nullptr)) {
    check_places(map, false);
  }
  for (int pc = -1; pc <= ncode; pc++) {
    if (map.where(pc).empty()) fuzz::finding("an instruction without a place");
    map.echo(pc);
  }

  if (is_map) {
    put(program_file(w, k / 2, ".vmap"), text);
    put(program_file(w, k / 2, ".lst"), p.listing);
  } else {
    put(program_file(w, k / 2, ".lst"), text);
    unlink(program_file(w, k / 2, ".vmap").c_str());
  }
  run_with_diagnostics(p, program_file(w, k / 2, ".obj"));
  return 0;
}
