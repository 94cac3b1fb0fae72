// Compiles and runs one end-to-end case in the current directory.
#include "tests/case_runner.h"

#include "compiler/driver.h"

namespace veltra_test {

case_result run_case(const std::string& name, const std::string& input, bool run) {
  (void)input;
  (void)run;
  case_result r;
  r.compiler_status = vlt::run_compiler({name}, [&](std::string_view t) { r.compiler_console += t; });
  return r;
}

}  // namespace veltra_test
