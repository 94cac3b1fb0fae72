// The table of vlt2comp's options and exit statuses.
#include "compiler/options.h"

#include "common/version.h"

namespace vlt {

namespace {

// The plain command line is file names only: each option is an exception to that.
const char* const positional = "the source name is the first argument";

}  // namespace

// Built on first use, so that the static data of other files may read it.
const option_table& vlt2comp_options() {
  static const option_table table = {
      "vlt2comp",
      "[-q] <filename> [<listname> [<objname>]]",
      "Compiles the Veltra program in <filename> (<filename>.vlt when the name has\n"
      "no \".\") into an object file for vlt2int. The listing and the object file go\n"
      "beside the source, named after it with \".lst\" and \".obj\", unless <listname>\n"
      "and <objname> are given; the map file, which gives vlt2int the line and column\n"
      "of each instruction, goes beside the object file, named after it with \".vmap\".\n"
      "Each error is marked in the listing and shown on standard error with its\n"
      "source line. Options stand before <filename>.",
      {
          {comp_quiet, 'q', nullptr, nullptr, "quiet: no diagnostics of the program's errors on standard error",
           positional},
          {comp_help, 'h', "--help", nullptr, "print this help and exit", positional},
          {comp_version, 0, "--version", nullptr, "print the version and exit", positional},
      },
      {
          {0, "the program compiled, or the usage, help or version was shown"},
          {1, "the program has errors, a file could not be read or written (or would replace another), a long option is unknown, or more than three names were given"},
      },
  };
  return table;
}

const option_spec* comp_option_of(std::string_view a) {
  const option_spec* o = find_option(vlt2comp_options(), a);
  if (!o) return nullptr;
  const bool exact = (o->word && a == o->word) || (o->letter != 0 && a.size() == 2 && a[1] == o->letter);
  return exact ? o : nullptr;
}

std::string comp_help_text(const char* program) {
  option_table t = vlt2comp_options();
  t.program = program;
  return help_text(t);
}

std::string comp_version_text() {
  return "vlt2comp (Veltra) " + version_text() + "\n";
}

}  // namespace vlt
