// What an exploration shows: the first run of each class made again, the table, the JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/expect.h"
#include "analysis/explore.h"

namespace vlt {

// The files the schedule of a class's explanation was drawn into: its
// timeline page and its trace-event file, empty for none.
struct drawn_files {
  std::string page, trace;
};

// What the table of an exploration needs besides the exploration.
struct explore_context {
  const program_tables& t;
  const objorder* code;
  std::string input;       // what every run read
  std::string objarg;      // the object file as named on the command line
  source_files files;      // what the diagnostics find the source places from
  std::string srcname;     // the source file, as the reports name it
  std::string input_name;  // the file of that input, if known: standard input's, or one written to keep it
  bool input_kept = false; // input_name was written to keep the input
  uint64_t requested = 0;  // the runs asked for
  uint64_t seed = 0;       // the base seed
  const expectation* expect = nullptr;  // what the normal ends were graded by, if anything
  size_t halts_shown = 20;  // abnormal classes shown with their replay command
  size_t ends_shown = 10;   // normal classes likewise
  bool whole_output = false;  // every line of a normal class's output, not the first 3
  std::vector<std::string> notes = {};  // by class: text that follows its entry (an explanation), if any
  std::vector<drawn_files> drawn = {};  // by class: where its explanation's schedule was drawn, if anywhere
};

// The first run of one class, made again: it repeats exactly.
struct class_view {
  size_t index = 0;         // the class, in the exploration's order
  std::string output;       // what the program itself wrote
  std::string diagnostics;  // for an abnormal class: the report of its halt
  std::string halt;         // for an abnormal class: the report's line that names the halt, if any
  std::string reason;       // for an abnormal class: the halt's reason
  mismatch miss;            // for a normal class: where its output parts from the expectation
};

// Makes the first runs of the classes which names again, on the calling
// thread, observed by the diagnostics.
std::vector<class_view> first_runs(const exploration& e, const explore_context& c, const std::vector<size_t>& which);

// The table for standard output: one entry per outcome class with its
// count, first run, seed and replay command; under each abnormal one the
// processes it halted in and, for the first few, the diagnostics of its
// first run; under each normal one its output, and in its line where it
// parts from the other outputs or from the expectation. Control
// characters in it are shown visibly, as on standard error.
std::string explore_table(const exploration& e, const explore_context& c);

// The same as one JSON document, every class in it.
std::string explore_json(const exploration& e, const explore_context& c);

// A JSON string of s: quotes, backslashes and control characters escaped,
// a byte outside a well-formed UTF-8 character written as \u00XX.
std::string json_string(std::string_view s);

// The table's last line: how the runs ended, and what that says.
std::string explore_summary(const exploration& e);

// A line of output as a table quotes it: at most 200 characters, the rest
// counted ("... (1200 more characters)").
std::string quoted_line(std::string_view line);

// A mismatch as the reports give it: the output line it names cut as
// quoted_line cuts it.
std::string mismatch_text(const mismatch& m);

}  // namespace vlt
