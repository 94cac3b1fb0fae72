// Reading a listing back: its numbered source lines and its generated code, checked instruction by instruction.
#include "analysis/sourcemap.h"

#include <cstdio>
#include <cstdlib>

#include "common/opcodes.h"

namespace vlt {

namespace {

// A listing is a few hundred bytes per source line; anything far larger is
// not one of ours.
constexpr size_t max_listing = 64u << 20;

// The directory part of a path name, with its final "/", or "".
std::string directory_of(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// One line at a time, without its line end.
struct line_reader {
  std::string_view text;
  size_t pos = 0;

  bool next(std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  }
};

// Reads a decimal integer (with an optional sign) after optional blanks.
bool read_number(std::string_view s, size_t& i, long& v) {
  while (i < s.size() && s[i] == ' ') i++;
  bool neg = false;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    i++;
  }
  size_t start = i;
  long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) n = n * 10 + (s[i++] - '0');
  if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
  v = neg ? -n : n;
  return true;
}

// A whole field that is a decimal integer, blanks around it allowed.
bool number_field(std::string_view s, long& v) {
  size_t i = 0;
  if (!read_number(s, i, v)) return false;
  while (i < s.size() && s[i] == ' ') i++;
  return i == s.size();
}

// A numbered source line: "%5d %5d " and the line's text, the first number being k.
bool source_line(std::string_view s, int k, std::string& text) {
  size_t i = 0;
  long n, ncode;
  if (!read_number(s, i, n) || n != k) return false;
  if (i >= s.size() || s[i] != ' ') return false;
  i++;
  if (!read_number(s, i, ncode) || ncode < 0) return false;
  if (i < s.size() && s[i] != ' ') return false;
  text = i < s.size() ? std::string(s.substr(i + 1)) : std::string();
  return true;
}

// A line of the generated code: "%5d     " index, the mnemonic (5 or 6
// characters), the type suffix (4), x in 5, y in 10, " ; " and the line.
bool code_line(std::string_view s, int index, order& o) {
  size_t i = 0;
  long n;
  if (!read_number(s, i, n) || n != index) return false;
  if (s.substr(i, 5) != "     ") return false;
  i += 5;
  size_t semi = s.rfind(" ; ");
  if (semi == std::string_view::npos || semi < i) return false;
  std::string_view body = s.substr(i, semi - i);
  if (body.size() != 24 && body.size() != 25) return false;
  std::string_view mnem = body.substr(0, body.size() - 19);
  std::string_view suffix = body.substr(body.size() - 19, 4);
  long x, y, line;
  if (!number_field(body.substr(body.size() - 15, 5), x) ||
      !number_field(body.substr(body.size() - 10), y) ||
      !number_field(s.substr(semi + 3), line))
    return false;
  if (x < -128 || x > 127 || y < -32768 || y > 32767 || line < -32768 || line > 32767) return false;
  int op = -1;
  for (int k = 0; k < nopcodes && op < 0; k++)
    if (mnem == mnemonic(opcode(k))) op = k;
  int type = -1;
  for (int k = 0; k < ntypes && type < 0; k++)  // four blanks stand for several types: notyp is first
    if (suffix == type_suffix(types(k))) type = k;
  if (op < 0 || type < 0) return false;
  o.op = opcode(op);
  o.type = types(type);
  o.x = int8_t(x);
  o.y = int16_t(y);
  o.line = int16_t(line);
  return true;
}

bool identifier_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// Whether the line holds the word w (lower case) in any case, as a word.
bool holds_word(const std::string& line, std::string_view w) {
  for (size_t i = 0; i + w.size() <= line.size(); i++) {
    if (i > 0 && identifier_char(line[i - 1])) continue;
    size_t k = 0;
    while (k < w.size() && (line[i + k] | 0x20) == w[k]) k++;
    if (k == w.size() && (i + k == line.size() || !identifier_char(line[i + k]))) return true;
  }
  return false;
}

}  // namespace

int sourcemap::select_line(int pc) const {
  if (pc < 0 || size_t(pc) >= code.size() || code[size_t(pc)].op != selec0) return 0;
  // Back to the start mark (selec1 with x = 0), over the nested selects of the alternatives.
  int depth = 0, mark = -1;
  for (int i = pc - 1; i >= 0 && mark < 0; i--) {
    const order& o = code[size_t(i)];
    if (o.op == selec0) depth++;
    else if (o.op == selec1 && o.x == 0 && depth-- == 0) mark = i;
  }
  if (mark < 0) return 0;
  // The mark is stamped with the line of the symbol before "select".
  for (int k = code[size_t(mark)].line; k >= 1 && k <= code[size_t(pc)].line; k++)
    if (const std::string* s = text_of(k); s && holds_word(*s, "select")) return k;
  return 0;
}

std::string listing_name(const std::string& objname) {
  std::string dir = directory_of(objname);
  std::string file = objname.substr(dir.size());
  return dir + file.substr(0, file.find('.')) + ".lst";
}

bool parse_listing(std::string_view listing, const program_tables& t, const objorder* code,
                   sourcemap& map, std::string* why) {
  map = sourcemap{};
  auto fail = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  line_reader in{listing};
  std::string_view l;
  bool found = false;
  while (!found && in.next(l)) found = l == "Compiler listing";
  if (!found) return fail("it is not a listing");

  // The numbered source lines, then nothing but empty lines up to the symbol
  // table: an error marker or the error summary means that this compilation
  // wrote no object file, so the object file comes from another one.
  std::vector<std::string> text;
  bool more = in.next(l) && l.empty() && in.next(l);
  for (std::string s; more && source_line(l, int(text.size()) + 1, s); more = in.next(l))
    text.push_back(std::move(s));
  for (; more && l != "Symbol table"; more = in.next(l))
    if (!l.empty()) return fail("it lists a compilation with errors");
  if (!more) return fail("it has no generated code");
  while (in.next(l) && l != "Generated P-code") {
  }
  if (l != "Generated P-code" || !in.next(l) || !l.empty()) return fail("it has no generated code");

  std::vector<order> lines;
  lines.reserve(size_t(t.ncode));
  while (in.next(l) && !l.empty()) {
    int i = int(lines.size());
    order o;
    if (!code_line(l, i, o)) return fail("its instruction " + std::to_string(i) + " cannot be read");
    if (i >= t.ncode) return fail("it has more instructions than the object file");
    objorder tr;
    if (!translate(o, tr) || tr.op != code[i].op || tr.x != code[i].x || tr.y != code[i].y)
      return fail("instruction " + std::to_string(i) + " differs");
    lines.push_back(o);
  }
  if (int(lines.size()) != t.ncode) return fail("it has fewer instructions than the object file");
  while (in.next(l))
    if (!l.empty()) return fail("it has more after its generated code");
  map.code = std::move(lines);
  map.text = std::move(text);
  for (int i = 0; i < t.ncode; i++)
    if (int k = map.select_line(i); k > 0) map.code[size_t(i)].line = int16_t(k);
  return true;
}

bool read_listing(const std::string& lstname, const program_tables& t, const objorder* code,
                  sourcemap& map, std::string* why) {
  map = sourcemap{};
  std::FILE* f = std::fopen(lstname.c_str(), "rb");
  if (!f) {
    if (why) *why = "not found";
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= max_listing) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    if (why) *why = "not found";
    return false;
  }
  if (text.size() > max_listing) {
    if (why) *why = "it is too large to be a listing";
    return false;
  }
  return parse_listing(text, t, code, map, why);
}

}  // namespace vlt
