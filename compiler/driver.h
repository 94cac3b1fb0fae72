// vlt2comp's driver: file names, console messages, object file and listing.
#pragma once

#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace vlt {

// A receiver of text: one of the compiler's output streams.
using text_sink = std::function<void(std::string_view)>;

// Runs vlt2comp with the given arguments (without the program name),
// handing its console output (standard output) to sink and its diagnostics
// (standard error) to errsink; program is the name the help shows. Returns
// the exit status: 0 after a successful compilation, the usage text, the
// help or the version, 1 when the compilation fails or a file cannot be
// read or written.
int run_compiler(const std::vector<std::string>& args, const text_sink& sink, const text_sink& errsink,
                 const std::string& program = "vlt2comp");

// A name every program may use without declaring it: a standard constant,
// type, function or procedure, or the main program's synchronous variable
// any (a variable).
struct standard_name {
  std::string_view name;
  objct object;
};

// The standard names in the order the symbol table enters them, any last.
std::vector<standard_name> standard_names();

// Compiles source text into a fresh state, as vlt2comp does apart from the
// files: the listing and console texts are in the state.
std::unique_ptr<compiler_state> compile_text(const std::string& source);

}  // namespace vlt
