// Shared pieces of the fuzz targets: compiling to an object image, loading one, and a bounded run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/tables.h"
#include "interpreter/machine.h"

namespace vlt::fuzz {

// Statement limit of a fuzzed run: enough for the seed programs to do real
// work, small enough that a looping input costs well under a second. A
// program may raise it with max_statements, but only to 32767.
constexpr int32_t run_stmtlimit = 20000;

// The number of reading programs of the standard input target, which
// takes the first byte of its input, modulo this, as the program's number.
constexpr int nreaders = 6;

// A loaded program: the tables and the code array (cmax + 1 entries).
struct loaded_program {
  std::unique_ptr<program_tables> t = std::make_unique<program_tables>();
  std::unique_ptr<objorder[]> code = std::make_unique<objorder[]>(cmax + 1);
};

// The programs of the source map target, each ending in another abnormal
// halt: a division by zero three calls deep (its lines hold a tab and
// UTF-8), a deadlock on semaphores, one on channels, a select and an entry,
// and a livelock stopped by the statement limit.
extern const char* const halting_programs[];
constexpr int nhalting = 4;

// What vlt2comp writes for a program, read back from the files: the object
// file, its listing and its map file, and the object loaded.
struct compiled_files {
  loaded_program prog;
  std::string object, listing, map;
};

// Compiles source with vlt2comp's own driver as dir/name.vlt into
// dir/name.lst, dir/name.obj and dir/name.vmap, and reads them back; the
// files stay. A program that does not compile or load is a finding.
void compile_files(const std::string& source, const std::string& dir, const std::string& name,
                   compiled_files& out);

// Stops the process the way the sanitizers do, so that libFuzzer keeps the
// input: a broken invariant between the two programs is a finding too.
[[noreturn]] void finding(const std::string& what);

// Decodes an object image and applies the load checks, as vlt2int does
// before a run. False when vlt2int would refuse the image.
bool load_image(const std::vector<uint8_t>& image, loaded_program& p);

// Compiles source text as vlt2comp does and builds its object image. False
// when the compilation fails. The code of a successful compilation must
// have an object form, and its image must load: otherwise this reports a
// finding.
bool compile_to_image(const std::string& source, std::vector<uint8_t>& image, loaded_program& p);

// The settings of a fuzzed run, chosen from the input's size so that the
// same input always runs the same way: every seventh size traces (the slow
// instantiation of the machine's loop), every fifth runs in unfair mode.
// The delay stays 0: it would wait in real time.
run_settings settings_for(size_t size);

// Runs the program from its start, then once more as the rerun key does (a
// rerun keeps what a run does not reset), each time with standard input
// given whole and the output collected. Builds the halt message and the
// post-mortem report text after an abnormal halt. Sleeps and timeouts do not
// wait in real time. Returns the status of the last run.
int32_t bounded_run(const loaded_program& p, const std::string& input, const run_settings& set,
                    int runs = 2, int32_t stmtlimit = run_stmtlimit);

}  // namespace vlt::fuzz
