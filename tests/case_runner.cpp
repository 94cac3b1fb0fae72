// Compiles and runs one end-to-end case in the current directory.
#include "tests/case_runner.h"

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/driver.h"

namespace veltra_test {

case_result run_case(const std::string& name, const std::string& input, bool run) {
  case_result r;
  r.compiler_status = vlt::run_compiler({name}, [&](std::string_view t) { r.compiler_console += t; });
  if (run && r.compiler_status == 0) {
    vlt::string_console con(input);
    r.run_status = vlt::run_interpreter({"-1", name}, con);
    r.run_console = con.output();
  }
  return r;
}

}  // namespace veltra_test
