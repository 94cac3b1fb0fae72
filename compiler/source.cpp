// The source text as the lexer reads it: bounded lines, tabs expanded, a cap on the whole.
#include "compiler/source.h"

#include <cerrno>

namespace vlt {

// Bytes go through unsigned char, so that a byte 255 in the source is not mistaken for EOF.
int source_reader::peek() {
  if (pos < text.size()) return (unsigned char)text[pos];
  if (!file || failed) return EOF;
  text.resize(65536);
  size_t n = std::fread(text.data(), 1, text.size(), file);
  text.resize(n);
  pos = 0;
  if (n == 0) {
    if (std::ferror(file)) {
      err = errno != 0 ? errno : EIO;
      failed = true;
    }
    return EOF;
  }
  return (unsigned char)text[0];
}

int source_reader::get() {
  int c = peek();
  if (c != EOF) {
    pos++;
    bytes++;
  }
  return c;
}

source_reader::result source_reader::next(source_line& out) {
  out.text.clear();
  out.raw.clear();
  out.overlong = false;
  if (peek() == EOF) return failed ? read_error : end;
  if (lines == source_lines_max) return too_large;
  int col = 1;  // the column the next character takes
  for (;;) {
    // The look ahead lets a source of exactly source_bytes_max bytes through; only one more byte
    // makes it too large.
    if (bytes == source_bytes_max && peek() != EOF) return too_large;
    int c = get();
    if (c == EOF || c == '\n') break;
    if (c == '\r' && (peek() == '\n' || peek() == EOF)) continue;
    if (c == '\t') {
      if (col <= linemax) out.raw += '\t';
      // A tab in column 7 gives 2 blanks (6 + 2 = 8); in column 8 one blank would be below the
      // minimum, so n goes on to 9 (7 + 9 = 16).
      int n = 2;
      while ((col - 1 + n) % 8 != 0) n++;
      for (; n > 0; n--, col++)
        if (col <= linemax) out.text += ' ';
      continue;
    }
    if (col <= linemax) {
      out.text += char(c);
      out.raw += char(c);
    } else if (c != ' ') out.overlong = true;
    col++;
  }
  // A line cut short by a read failure is reported as the error, not as a whole line.
  if (failed) return read_error;
  lines++;
  return line;
}

}  // namespace vlt
