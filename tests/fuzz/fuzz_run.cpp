// Fuzz target: source text compiled and, when it compiles, run with a small statement limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

static const char* const program_input = "12 -7 3.5e2 x\n16#ff 2.5\nab\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> image;
  vlt::fuzz::loaded_program p;
  if (!vlt::fuzz::compile_to_image(source, image, p)) return 0;
  vlt::fuzz::bounded_run(p, program_input, vlt::fuzz::settings_for(size));
  return 0;
}
