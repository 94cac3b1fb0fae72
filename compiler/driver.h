// vlt2comp's driver: file names, console messages, object file and listing.
#pragma once

#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace vlt {

// Runs vlt2comp with the given arguments (without the program name),
// handing its console output to sink. Returns the exit status: 0 after a
// successful compilation or the usage text, 1 when the compilation fails or
// a file cannot be read or written.
int run_compiler(const std::vector<std::string>& args, const std::function<void(std::string_view)>& sink);

// Compiles source text into a fresh state, as vlt2comp does apart from the
// files: the listing and console texts are in the state.
std::unique_ptr<compiler_state> compile_text(const std::string& source);

}  // namespace vlt
