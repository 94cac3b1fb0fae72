// Fuzz target: standard input bytes fed to small reading programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace {

// The reading programs: each reads its input in another way, to the end.
const char* const readers[] = {
    // Integers, several to a line, until the end of the input.
    "program ints;\n"
    "var x, n, sum: integer;\n"
    "begin\n"
    "  n := 0; sum := 0;\n"
    "  while not eof do\n"
    "  begin\n"
    "    while not eoln do begin read(x); sum := (sum + x) mod 1000; n := n + 1 end;\n"
    "    readln\n"
    "  end;\n"
    "  writeln(n, ' ', sum)\n"
    "end.\n",

    // Reals, one to a line, written back in two forms.
    "program reals;\n"
    "var r: real;\n"
    "begin\n"
    "  while not eof do\n"
    "  begin\n"
    "    readln(r);\n"
    "    writeln(r, ' ', r:12:3)\n"
    "  end\n"
    "end.\n",

    // Integers, characters and reals mixed on a line, with the line tests.
    "program mixed;\n"
    "var i, j: integer; r: real; c: char;\n"
    "begin\n"
    "  repeat\n"
    "    read(i, c);\n"
    "    writeln(i, ' [', c, ']', eoln);\n"
    "    read(j, r);\n"
    "    writeln(j, ' ', r:8:2, eof);\n"
    "    readln\n"
    "  until eof\n"
    "end.\n",

    // Characters one at a time, counted by kind.
    "program chars;\n"
    "var c: char; lines, digits, others: integer;\n"
    "begin\n"
    "  lines := 0; digits := 0; others := 0;\n"
    "  while not eof do\n"
    "  begin\n"
    "    if eoln then begin readln; lines := lines + 1 end\n"
    "    else begin\n"
    "      read(c);\n"
    "      if (c >= '0') and (c <= '9') then digits := digits + 1 else others := others + 1\n"
    "    end\n"
    "  end;\n"
    "  writeln(lines, ' ', digits, ' ', others)\n"
    "end.\n",

    // The keyboard: key presses while any wait, then numbers.
    "program keys;\n"
    "var c: char; k, x: integer;\n"
    "begin\n"
    "  k := 0;\n"
    "  while keypressed and (k < 5) do begin c := readkey; write(ord(c), ' '); k := k + 1 end;\n"
    "  writeln;\n"
    "  while not eof do begin read(x); writeln(x) end\n"
    "end.\n",

    // Reading inside processes that take turns on a semaphore.
    "program shared;\n"
    "var s: semaphore; total: integer;\n"
    "process reader(id: integer);\n"
    "var x: integer;\n"
    "begin\n"
    "  repeat\n"
    "    wait(s);\n"
    "    if not eof then begin read(x); total := (total + x * id) mod 1000 end;\n"
    "    signal(s)\n"
    "  until eof\n"
    "end;\n"
    "begin\n"
    "  initial(s, 1); total := 0;\n"
    "  cobegin reader(1); reader(2) coend;\n"
    "  writeln(total)\n"
    "end.\n",
};
static_assert(sizeof readers / sizeof readers[0] == vlt::fuzz::nreaders);

// The readers compiled once, at the first input.
const std::vector<vlt::fuzz::loaded_program>& compiled_readers() {
  static const std::vector<vlt::fuzz::loaded_program> programs = [] {
    std::vector<vlt::fuzz::loaded_program> v(vlt::fuzz::nreaders);
    for (int i = 0; i < vlt::fuzz::nreaders; i++) {
      std::vector<uint8_t> image;
      if (!vlt::fuzz::compile_to_image(readers[i], image, v[i]))
        vlt::fuzz::finding("reading program " + std::to_string(i) + " does not compile");
    }
    return v;
  }();
  return programs;
}

}  // namespace

// The first byte chooses the reading program, the rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& programs = compiled_readers();
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  vlt::fuzz::bounded_run(programs[data[0] % vlt::fuzz::nreaders], input, vlt::fuzz::settings_for(size), 1, 200000);
  return 0;
}
