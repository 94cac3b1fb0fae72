// Decimal numbers and texts written by hand into a buffer, for the trace and the listing.
#pragma once

#include <cstddef>

namespace vlt {

// Writes v in decimal at p, right-justified in width characters, in full
// when it is wider, as printf's "%*d" does; returns the end. At most 11
// characters beyond the padding.
inline char* put_decimal(char* p, int v, int width) {
  char digits[12];
  char* const end = digits + sizeof digits;
  char* d = end;
  unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
  do {
    *--d = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--d = '-';
  int n = int(end - d);
  for (; width > n; width--) *p++ = ' ';
  for (int i = 0; i < n; i++) p[i] = d[i];
  return p + n;
}

// The same for a width known when compiling: the field is filled with
// blanks in one go and the digits are written from its right end.
template <int Width>
inline char* put_field(char* p, int v) {
  unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
  int n = v < 0 ? 2 : 1;
  for (unsigned rest = u / 10; rest != 0; rest /= 10) n++;
  if (n > Width) return put_decimal(p, v, 0);
  for (int i = 0; i < Width; i++) p[i] = ' ';
  char* d = p + Width;
  do {
    *--d = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--d = '-';
  return p + Width;
}

// Writes a text without its terminating zero; returns the end.
inline char* put_text(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

// Writes n characters; returns the end.
inline char* put_chars(char* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = text[i];
  return p + n;
}

}  // namespace vlt
