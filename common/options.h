// Command-line option tables: each program's options and exit statuses in one place, its help written from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlt {

// One option. An argument that begins with "--" is a long option, matched
// by its word alone, exactly as written; any other argument that begins
// with "-" is matched by its second character, without regard to case.
struct option_spec {
  int id;               // what the program does with it (its own enumeration)
  char letter;          // the second character, lower case; 0 for a word only
  const char* word;     // the whole argument ("--help"), or nullptr
  const char* arg;      // the value that follows the letter in the same argument ("<n>" in -d<n>),
                        // and the word's "=" ("<file>" in --expect=<file>); nullptr for none
  const char* help;     // one line for the help
  const char* departs;  // for an option beyond the plain command line (vlt2int's -1, -d,
                        // -t and -u; vlt2comp's file names): the rule it is an exception to
};

// One exit status and when a program ends with it.
struct exit_spec {
  int status;
  const char* meaning;
};

// A program's command line: its options, its exit statuses, and the texts around them.
struct option_table {
  const char* program;   // "vlt2int"
  const char* synopsis;  // what follows the program's name in the help's usage line
  const char* summary;   // one paragraph: what the program does
  std::vector<option_spec> options;
  std::vector<exit_spec> exits;
};

// Whether the argument is a long option: "--" and a word ("--" alone is not).
bool is_long_option(std::string_view a);

// The option that the argument a (which begins with "-") selects, or
// nullptr. A long option matches a word option that takes no value when
// it is the word exactly, and one that takes a value as "word=value".
const option_spec* find_option(const option_table& t, std::string_view a);

// The text of the option argument a that is its value: after the letter
// ("100" in -d100), or after a long option's "=" ("out" in --expect=out).
std::string_view option_value(std::string_view a);

// For a long option that the table does not have, the line that a usage
// error prints on standard error, naming it; "" for any other argument.
// A letter the table does not have follows each program's own rule.
std::string unknown_option_line(const option_table& t, std::string_view a);

// How the help writes an option: "-d<n>", "-h, --help", "--expect=<file>".
std::string option_names(const option_spec& o);

// The text of --help: the usage line, the summary, each option and each
// exit status, their descriptions filled to lines of at most 79 columns.
std::string help_text(const option_table& t);

}  // namespace vlt
