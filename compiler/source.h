// The source text as the lexer reads it: bounded lines, tabs expanded, a cap on the whole.
#pragma once

#include <cstdio>
#include <string>

namespace vlt {

constexpr int linemax = 255;                        // characters of a line that are kept
constexpr long long source_bytes_max = 16LL << 20;  // far above any real program
constexpr long source_lines_max = 1000000;

// One line of the source: LF ends it, and a CR just before the LF (or the
// end of the text) is dropped.
struct source_line {
  std::string text;       // the line with its tabs expanded, cut to linemax characters
  std::string raw;        // the same characters as written, tabs kept (for diagnostics)
  bool overlong = false;  // something other than blanks stood past column linemax
};

// Reads the lines of a source one at a time, as the lexer needs them, so
// that nothing but the current line is held: a file (read through a
// buffer) or a text in memory. A tab in column p becomes the smallest
// number n >= 2 of blanks that makes p - 1 + n a multiple of 8.
class source_reader {
 public:
  enum result { line, end, too_large, read_error };

  source_reader() = default;
  explicit source_reader(std::string text) : text(std::move(text)) {}
  explicit source_reader(std::FILE* f) : file(f) {}  // not closed here

  // The next line; too_large once more than source_bytes_max bytes or
  // source_lines_max lines would have been read.
  result next(source_line& out);

  // The system's error number after read_error.
  int error() const { return err; }

 private:
  std::FILE* file = nullptr;
  std::string text;   // the whole text, or the buffer of a file
  size_t pos = 0;     // next character in text
  long long bytes = 0;
  long lines = 0;
  int err = 0;
  bool failed = false;

  int get();   // the next byte, or EOF at the end or after a failure
  int peek();
};

}  // namespace vlt
