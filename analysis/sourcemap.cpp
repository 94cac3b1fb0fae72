// Source places: reading a map file or a listing back, each checked against the code, and naming the source file.
#include "analysis/sourcemap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/opcodes.h"
#include "common/visible.h"

namespace vlt {

namespace {

// A listing is a few hundred bytes per source line; anything far larger is
// not one of ours. A source is read (to compare it) up to the compiler's cap.
constexpr size_t max_listing = 64u << 20;
constexpr size_t max_source = 16u << 20;
constexpr int kept_columns = 255;  // the columns of a line the compiler keeps

// Why a file could not be read whole.
enum read_status { read_ok, read_missing, read_irregular, read_large, read_failed };

// Reads the whole of a regular file, at most max bytes. The file is opened
// without waiting (a FIFO would wait for a writer) and read only once it
// is known to be a regular file.
read_status read_regular(const std::string& name, size_t max, std::string& text) {
  text.clear();
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? read_missing : read_failed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return read_irregular;
  }
  char buf[65536];
  read_status status = read_ok;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = read_failed;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (text.size() > max) {
      status = read_large;
      break;
    }
  }
  close(fd);
  return status;
}

// What the compiler keeps of a source line: its first 255 columns, tabs
// expanded as the listing shows them, or as written (tabs kept) as the
// map file carries them.
std::string compiled_line(std::string_view line, bool expand) {
  std::string out;
  int col = 1;
  for (char c : line) {
    if (c == '\t') {
      int n = 2;
      while ((col - 1 + n) % 8 != 0) n++;
      if (!expand && col <= kept_columns) out += '\t';
      for (; n > 0; n--, col++)
        if (expand && col <= kept_columns) out += ' ';
      continue;
    }
    if (col <= kept_columns) out += c;
    col++;
  }
  return out;
}

// The lines of a source as the compiler reads them: LF ends a line, a CR
// just before it (or before the end) is dropped, and a last line without
// a line end counts.
std::vector<std::string_view> source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    pos = end + 1;
  }
  return lines;
}

// The first line of map whose text is not that of the source file text,
// or 0 when every line it holds matches.
int first_difference(const sourcemap& map, bool exact, std::string_view text) {
  std::vector<std::string_view> lines = source_lines(text);
  for (const auto& [k, compiled] : map.text)
    if (size_t(k) > lines.size() || compiled_line(lines[size_t(k - 1)], !exact) != compiled) return k;
  return 0;
}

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

// The line of the word "select" that begins the select statement whose
// choice (selec0) is instruction pc of a listing's code, or 0. The listing
// stamps the choice with the line of the last alternative, and the start
// mark with the line of the symbol before "select".
int select_line(const std::vector<order>& code, const std::vector<std::string>& text, int pc) {
  if (code[size_t(pc)].op != selec0) return 0;
  // Back to the start mark (selec1 with x = 0), over the nested selects of the alternatives.
  int depth = 0, mark = -1;
  for (int i = pc - 1; i >= 0 && mark < 0; i--) {
    const order& o = code[size_t(i)];
    if (o.op == selec0) depth++;
    else if (o.op == selec1 && o.x == 0 && depth-- == 0) mark = i;
  }
  if (mark < 0) return 0;
  for (int k = code[size_t(mark)].line; k >= 1 && k <= code[size_t(pc)].line; k++)
    if (size_t(k) <= text.size() && holds_word(text[size_t(k - 1)], "select")) return k;
  return 0;
}

}  // namespace

std::string sourcemap::where(int pc) const {
  const int line = line_of(pc), col = col_of(pc);
  const std::string name = visible_word(srcname);  // on one line, whatever the name holds
  if (line > 0 && col > 0) return name + ":" + std::to_string(line) + ":" + std::to_string(col) + ":";
  if (line > 0) return name + ":" + std::to_string(line) + ":";
  if (empty() && pc >= 0) return name + ": instruction " + std::to_string(pc) + ":";
  return name + ":";
}

std::string sourcemap::echo(int pc) const {
  const std::string* s = text_of(line_of(pc));
  if (!s) return "";
  return *s + "\n" + (col_of(pc) > 0 ? caret_line(*s, col_of(pc)) : std::string());
}

std::string listing_name(const std::string& objname) {
  std::string dir = directory_of(objname);
  std::string file = objname.substr(dir.size());
  return dir + file.substr(0, file.find('.')) + ".lst";
}

bool parse_listing(std::string_view listing, const program_tables& t, const objorder* code,
                   sourcemap& map, std::string* why) {
  map.at.clear();
  map.text.clear();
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
    if (o.line < 1 || size_t(o.line) > text.size())
      return fail("its instruction " + std::to_string(i) + " names line " + std::to_string(o.line) + " of " +
                  std::to_string(text.size()));
    lines.push_back(o);
  }
  if (int(lines.size()) != t.ncode) return fail("it has fewer instructions than the object file");
  while (in.next(l))
    if (!l.empty()) return fail("it has more after its generated code");
  map.at.reserve(lines.size());
  for (int i = 0; i < t.ncode; i++) {
    int k = select_line(lines, text, i);
    map.at.push_back(srcplace{k > 0 ? k : lines[size_t(i)].line, 0});
  }
  for (size_t k = 0; k < text.size(); k++) map.text.emplace(int(k + 1), std::move(text[k]));
  return true;
}

namespace {

// The text of a file that is read whole, or the reason why it cannot be:
// "not found", or what is wrong with it.
bool read_whole(const std::string& name, size_t max, const char* what, std::string& text, std::string* why) {
  switch (read_regular(name, max, text)) {
    case read_ok: return true;
    case read_missing:
    case read_failed:
      if (why) *why = "not found";
      return false;
    case read_irregular:
      if (why) *why = "it is not a regular file";
      return false;
    case read_large:
      if (why) *why = std::string("it is too large to be ") + what;
      return false;
  }
  return false;
}

}  // namespace

bool read_listing(const std::string& lstname, const program_tables& t, const objorder* code,
                  sourcemap& map, std::string* why) {
  map.at.clear();
  map.text.clear();
  std::string text;
  if (!read_whole(lstname, max_listing, "a listing", text, why)) return false;
  return parse_listing(text, t, code, map, why);
}

bool read_mapfile(const std::string& mapname, uint64_t objhash, int ncode, sourcemap& map, std::string* why) {
  map.at.clear();
  map.text.clear();
  std::string text;
  if (!read_whole(mapname, vmap_bytes_max, "a map file", text, why)) return false;
  vmap m;
  if (!decode_map(text, m, why)) return false;
  if (m.objhash != objhash || int(m.code.size()) != ncode) {
    if (why) *why = "not the map";
    return false;
  }
  map.at = std::move(m.code);
  map.text = std::move(m.lines);
  return true;
}

sourcemap find_sourcemap(const source_files& files, const program_tables& t, const objorder* code,
                         std::string* notes) {
  sourcemap map;
  std::string out, why;
  const std::string mapname = map_name(files.objname), lstname = listing_name(files.objname);
  // The names as the notes show them, each on one line whatever it holds.
  const std::string objshown = visible_word(files.objname), mapshown = visible_word(mapname),
                    lstshown = visible_word(lstname);
  bool exact = read_mapfile(mapname, files.objhash, t.ncode, map, &why);
  if (!exact && why != "not found")
    out += mapshown + ": note: not the map of " + objshown +
           (why == "not the map" ? std::string() : " (" + why + ")") + "; using " + lstshown + "\n";
  if (!exact && !read_listing(lstname, t, code, map, &why)) {
    if (why == "not found")
      out += objshown + ": note: no listing " + lstshown + " beside it; no source lines are shown\n";
    else
      out += lstshown + ": note: not the listing of " + objshown + " (" + why + "); no source lines are shown\n";
  }

  // The source: the stored name, then the same file name beside the object file.
  std::vector<std::string> names;
  if (!files.srcname.empty()) {
    names.push_back(files.srcname);
    size_t slash = files.srcname.rfind('/');
    std::string beside = directory_of(files.objname) +
                         (slash == std::string::npos ? files.srcname : files.srcname.substr(slash + 1));
    if (beside != files.srcname) names.push_back(beside);
  }
  map.srcname = files.srcname;
  std::string differs;  // the note on the first source found that is not the one compiled
  bool chosen = false;
  for (const std::string& name : names) {
    std::string text;
    if (read_regular(name, max_source, text) != read_ok) continue;
    int k = map.empty() ? 0 : first_difference(map, exact, text);
    if (k == 0) {
      map.srcname = name;
      chosen = true;
      break;
    }
    if (differs.empty())
      differs = visible_word(name) + ": note: line " + std::to_string(k) + " differs from the source compiled into " +
                objshown + "; the lines shown are " + (exact ? "those compiled" : "those of " + lstshown) +
                "\n";
  }
  if (!chosen) out += differs;
  if (notes) *notes += out;
  return map;
}

}  // namespace vlt
