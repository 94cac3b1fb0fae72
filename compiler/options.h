// vlt2comp's command line: its options and exit statuses, the one table its help is written from.
#pragma once

#include <string>
#include <string_view>

#include "common/options.h"

namespace vlt {

// What each option of vlt2comp does (option_spec::id).
enum comp_option { comp_quiet, comp_help, comp_version };

// vlt2comp's options, in the order of its help, and its exit statuses.
const option_table& vlt2comp_options();

// The option that the argument a is, spelled exactly as the table gives it
// ("-q", "-h", "--help"), or nullptr: any other argument is a file name.
const option_spec* comp_option_of(std::string_view a);

// The text of --help with program as the program's name.
std::string comp_help_text(const char* program);

// The text of --version.
std::string comp_version_text();

}  // namespace vlt
