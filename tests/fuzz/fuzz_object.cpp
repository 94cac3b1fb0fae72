// Fuzz target: object file bytes through loading, the load checks and a bounded run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

// The input the loaded program reads: numbers of each form, characters and
// line ends, then the end of input.
static const char* const program_input = "12 -7 3.5e2 x\n16#ff 2.5\nab\n";

// Loads the input as an object file; an image vlt2int would refuse ends
// here, any other runs with a small statement limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  vlt::fuzz::loaded_program p;
  if (!vlt::fuzz::load_image(image, p)) return 0;
  vlt::fuzz::bounded_run(p, program_input, vlt::fuzz::settings_for(size));
  return 0;
}
