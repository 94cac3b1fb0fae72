// The vlt2int driver as a library function: options, loading, the run loop and the exit status.
#pragma once

#include <string>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/options.h"

namespace vlt {

// The object file and report file names for the name on the command line,
// by its last path component (the directory part stays as it is): without a
// "." in it the name with ".obj" and ".pmd", otherwise the name itself and
// the name up to that component's first "." with ".pmd". The report goes
// beside the object file.
void derive_names(const std::string& name, std::string& objname, std::string& pmdname);

// Runs vlt2int with the command-line arguments that follow the program name
// (for example {"-1", "prog"}), reading and writing through con. Returns the
// exit status.
int run_interpreter(const std::vector<std::string>& args, console& con);

}  // namespace vlt
