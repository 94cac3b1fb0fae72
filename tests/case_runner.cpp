// Compiles and runs one end-to-end case in the current directory.
#include "tests/case_runner.h"

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"

namespace veltra_test {

case_result run_case(const std::string& name, const std::string& input, bool run,
                     const std::vector<std::string>& options) {
  case_result r;
  // Both callbacks append, so text delivered over several calls is joined in order.
  r.compiler_status = vlt::run_compiler(
      {name}, [&](std::string_view t) { r.compiler_console += t; },
      [&](std::string_view t) { r.compiler_errors += t; });
  // If the run is skipped, run_status keeps its initial -1 and both run texts stay empty.
  if (run && r.compiler_status == 0) {
    vlt::string_console con(input);
    std::vector<std::string> args{"-1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name);
    r.run_status = vlt::run_interpreter(args, con);
    // The console is local to this block, so its texts must be stored in the result here.
    r.run_console = con.output();
    r.run_errors = con.errors();
  }
  return r;
}

}  // namespace veltra_test
