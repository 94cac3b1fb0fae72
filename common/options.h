// Command-line option tables: each program's options and exit statuses in one place, its help written from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlt {

// One option. An argument that begins with "-" is matched as a whole word
// first ("--help"; its second character is "-", which no letter is), or, for
// a word that ends in "=", by that word and the value after it
// ("--expect=out.txt"), then by its second character, without regard to case.
struct option_spec {
  int id;               // what the program does with it (its own enumeration)
  char letter;          // the second character, lower case; 0 for a word only
  const char* word;     // the whole argument ("--help") or its start ("--expect="), or nullptr
  const char* arg;      // what follows the letter or the word in the same argument ("<n>"), or nullptr
  const char* help;     // one line for the help
  const char* departs;  // for an option the original command line did not have: the
                        // sentence of its rules that this option departs from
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

// The option that the argument a (which begins with "-") selects, or nullptr.
const option_spec* find_option(const option_table& t, std::string_view a);

// The value of an argument that o matched: what follows its letter or its word.
std::string_view option_value(const option_spec& o, std::string_view a);

// How the help writes an option: "-d<n>", "-h, --help", "--version", "--expect=FILE".
std::string option_names(const option_spec& o);

// The text of --help: the usage line, the summary, one line per option and
// one per exit status.
std::string help_text(const option_table& t);

}  // namespace vlt
