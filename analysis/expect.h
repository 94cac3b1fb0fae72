// Grading a run: what the program itself wrote, against an expected output and lines that must appear in it.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"

namespace vlt {

// What the program itself wrote in a run, from what the console received:
// without the lines the run begins with (run_head) and the line end it
// ends with. Control sequences and the trace never reach it when the
// console recorded the run with write_aside for them, and a console that is
// not a terminal gets none.
std::string_view program_text(std::string_view run_output, const machine& m);

// The lines of a text, without their line ends; a last line without one
// counts as a line.
std::vector<std::string_view> text_lines(std::string_view text);

// Where an output parts from what was expected.
struct mismatch {
  bool found = false;  // the output is not as expected
  int line = 0;        // the line of the expected file where it parts, 1 and up; 0 for a missing line
  int column = 0;      // the column there, 1 and up
  std::string what;    // "output line 3: count = 133", "the output ends after line 2",
                       // "no output line matches ^PASS"
  std::string shown;   // the output line named in what, if any, for a table to cut
};

// The output a graded run must give: the whole of it, byte for byte
// (--expect=FILE), and lines that must each be matched by one of its lines
// (--expect-line=RE, POSIX extended, against a line without its line end).
// Meeting it may be asked from many threads at once.
class expectation {
 public:
  expectation();
  ~expectation();
  expectation(const expectation&) = delete;
  expectation& operator=(const expectation&) = delete;

  // Whether anything is expected.
  bool empty() const { return !whole_ && patterns_.empty(); }

  // The output must be the contents of the named file. False, with the
  // system's reason in *problem, when it cannot be read.
  bool expect_file(const std::string& name, std::string* problem);
  // Some output line must match re. False, with what is wrong in *problem,
  // when re is not a POSIX extended regular expression.
  bool expect_line(const std::string& re, std::string* problem);

  // Where the output parts from the expectation: the whole output first,
  // then the lines, in the order given.
  mismatch compare(std::string_view output) const;
  bool met_by(std::string_view output) const { return !compare(output).found; }

  const std::string& file_name() const { return file_name_; }

 private:
  struct pattern;
  bool whole_ = false;
  std::string file_name_, text_;
  std::vector<std::unique_ptr<pattern>> patterns_;
};

// The largest expected file, and the largest input an exploration holds.
constexpr size_t kept_text_max = size_t(16) << 20;

}  // namespace vlt
