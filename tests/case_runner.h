// Compiles and runs one end-to-end case in the current directory.
#pragma once

#include <string>

namespace veltra_test {

struct case_result {
  int compiler_status = -1;
  std::string compiler_console;
  int run_status = -1;
  std::string run_console;
};

// Compiles NAME.vlt with vlt2comp's driver and, when run is set and the
// compilation succeeded, runs NAME.obj with `vlt2int -1` on the given input.
case_result run_case(const std::string& name, const std::string& input, bool run);

}  // namespace veltra_test
