// Compiles and runs one end-to-end case in the current directory.
#pragma once

#include <string>
#include <vector>

namespace veltra_test {

struct case_result {
  int compiler_status = -1;
  std::string compiler_console;
  std::string compiler_errors;  // the compiler's standard error
  int run_status = -1;
  std::string run_console;
  std::string run_errors;       // the interpreter's standard error
};

// Compiles NAME.vlt with vlt2comp's driver and, when run is set and the
// compilation succeeded, runs NAME.obj with `vlt2int -1 OPTIONS NAME` on the
// given input.
case_result run_case(const std::string& name, const std::string& input, bool run,
                     const std::vector<std::string>& options = {});

}  // namespace veltra_test
