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

// Whether a program's source uses the clock: the words sleep, clock or
// timeout outside comments and strings. Its runs in real time then depend
// on the speed of the machine.
bool uses_clock(const std::string& source);

// Whether a program's source starts processes (the word cobegin).
bool is_concurrent(const std::string& source);

}  // namespace veltra_test
