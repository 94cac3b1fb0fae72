// Builds the fuzz targets' seed corpora from the end-to-end cases and the example programs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(size));
}

// Inputs for the reading programs besides the cases' input files: each form
// of number, blanks and line ends, characters, and an unfinished last line.
const char* const extra_inputs[] = {
    "1 2 3\n4 5\n", "-17 16#ff 2#101 8#777\n", "3.25 -1.5e+3 2e-2\n7", "12x9\n ab \n",
    "  -1.5e+1\n\n", "32767 -32768 99999\n", "abc\tdef\n\nxyz", "0.000001 123456789.5\n",
};
}  // namespace

// Usage: fuzz_make_seeds OUTDIR DIR...
// Writes OUTDIR/compile and OUTDIR/run (every .vlt source of the DIRs),
// OUTDIR/object (the object image of every source that compiles),
// OUTDIR/input (each .in file and each built-in input, for each reading
// program, its number in the first byte) and OUTDIR/sourcemap (the
// listing and the map file of every halting program, after the byte that
// picks it, and every other program's listing and map for it too).
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR DIR...\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  for (const char* d : {"compile", "run", "object", "input", "sourcemap"}) {
    fs::remove_all(out / d);
    fs::create_directories(out / d);
  }
  std::vector<std::string> inputs(std::begin(extra_inputs), std::end(extra_inputs));
  int sources = 0, objects = 0;
  for (int d = 2; d < argc; d++) {
    fs::path dir = fs::path(argv[d]).lexically_normal();
    std::string prefix = dir.parent_path().filename().string() + "_" + dir.filename().string();
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const fs::path& p = e.path();
      std::string name = prefix + "_" + p.stem().string();
      if (p.extension() == ".in") inputs.push_back(read_all(p));
      if (p.extension() != ".vlt") continue;
      std::string text = read_all(p);
      write_all(out / "compile" / name, text.data(), text.size());
      write_all(out / "run" / name, text.data(), text.size());
      sources++;
      std::vector<uint8_t> image;
      vlt::fuzz::loaded_program prog;
      if (vlt::fuzz::compile_to_image(text, image, prog)) {
        write_all(out / "object" / (name + ".obj"), image.data(), image.size());
        objects++;
      }
    }
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    for (int r = 0; r < vlt::fuzz::nreaders; r++) {
      std::string seed = char(r) + inputs[i];
      write_all(out / "input" / ("in" + std::to_string(i) + "_" + std::to_string(r)), seed.data(), seed.size());
    }
  }
  const fs::path work = out / "sourcemap.work";
  fs::create_directories(work);
  std::vector<vlt::fuzz::compiled_files> halting(vlt::fuzz::nhalting);
  for (int i = 0; i < vlt::fuzz::nhalting; i++)
    vlt::fuzz::compile_files(vlt::fuzz::halting_programs[i], work.string(), "p" + std::to_string(i), halting[i]);
  for (int i = 0; i < vlt::fuzz::nhalting; i++) {
    for (int j = 0; j < vlt::fuzz::nhalting; j++) {
      std::string suffix = std::to_string(i) + (i == j ? "" : "_of_" + std::to_string(j));
      std::string listing = char(2 * i) + halting[j].listing, map = char(2 * i + 1) + halting[j].map;
      write_all(out / "sourcemap" / ("listing" + suffix), listing.data(), listing.size());
      write_all(out / "sourcemap" / ("map" + suffix), map.data(), map.size());
    }
  }
  fs::remove_all(work);
  std::printf("seeds: %d sources, %d objects, %zu inputs, %d halting programs\n", sources, objects, inputs.size(),
              vlt::fuzz::nhalting);
  return 0;
}
