// Text for a terminal: control characters and stray bytes shown as visible characters.
#include "common/visible.h"

#include <algorithm>

namespace vlt {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at p[0] (a byte
// of 0x80 or more), or 0 when none does: no overlong form, no surrogate,
// nothing past U+10FFFF.
size_t sequence_length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; i++)
    if (!continuation(p[i])) return 0;
  return n;
}

void put_hex(std::string& out, unsigned char c) {
  const char* const digits = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 15];
}

std::string shown(std::string_view text, bool line_ends) {
  auto plain = [&](unsigned char c) { return c >= 0x20 ? c < 0x7F : c == '\t' || (c == '\n' && !line_ends); };
  size_t i = 0;
  while (i < text.size() && plain((unsigned char)text[i])) i++;
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (plain(c)) {
      out += char(c);
      i++;
    } else if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += char(c ^ 0x40);
      i++;
    } else if (size_t n = sequence_length(p + i, text.size() - i); n != 0 && !(c == 0xC2 && p[i + 1] < 0xA0)) {
      out.append(text.substr(i, n));
      i += n;
    } else if (n != 0) {  // a C1 control
      put_hex(out, p[i]);
      put_hex(out, p[i + 1]);
      i += 2;
    } else {
      put_hex(out, c);
      i++;
    }
  }
  return out;
}

}  // namespace

std::string visible_text(std::string_view text) { return shown(text, false); }

std::string visible_word(std::string_view text) { return shown(text, true); }

std::string caret_line(std::string_view raw, int col) {
  const size_t before = col > 1 ? size_t(col - 1) : 0;
  std::string line;
  for (unsigned char c : visible_text(raw.substr(0, std::min(before, raw.size())))) {
    if (c == '\t') line += '\t';
    else if (!continuation(c)) line += ' ';
  }
  if (before > raw.size()) line.append(before - raw.size(), ' ');
  return line + "^\n";
}

}  // namespace vlt
