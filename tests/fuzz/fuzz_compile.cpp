// Fuzz target: source text through the whole compile, the listing and the object image, in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "compiler/listing.h"
#include "tests/fuzz/fuzz_support.h"

// Compiles the input as a source file. When the compilation succeeds, the
// object image is built (every instruction the compiler emits has an object
// code) and must load again. The listing's tables follow, as vlt2comp
// writes them after the object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<vlt::compiler_state> s = vlt::compile_text(source);
  if (s->success) {
    std::vector<uint8_t> image;
    std::string warnings, problem;
    if (!vlt::encodeobject(s->t, s->code, image, &warnings, &problem)) vlt::fuzz::finding(problem);
    vlt::fuzz::loaded_program p;
    if (!vlt::fuzz::load_image(image, p)) vlt::fuzz::finding("the compiler's object image does not load");
  }
  vlt::write_tables(*s);
  return 0;
}
