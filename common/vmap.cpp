// The map file: writing it, and reading it back with every number checked before it is used.
#include "common/vmap.h"

#include "common/tables.h"

namespace vlt {

namespace {

// The version number follows the closing blank directly, so the first line of a map reads as this
// text, digits and a line end.
const char* const magic = "veltra map ";

// Reads the text of a map one field at a time; the first failure is kept.
struct map_reader {
  std::string_view text;
  size_t pos = 0;
  // Empty means no failure so far. After a failure expect and number return at once, so decode_map
  // can chain reads and look at the result later; the message kept is the one nearest the cause.
  std::string problem;

  bool ok() const { return problem.empty(); }
  bool fail(const std::string& what) {
    if (problem.empty()) problem = what;
    return false;
  }
  // The exact text s.
  bool expect(std::string_view s, const std::string& what) {
    // This test must precede substr: after a bad hash digit pos may stand one past the end of
    // text, where substr would throw.
    if (!ok()) return false;
    if (text.substr(pos, s.size()) != s) return fail(what);
    pos += s.size();
    return true;
  }
  // A decimal number without sign or leading zeros, from lo to hi.
  bool number(long lo, long hi, long& v, const std::string& what) {
    if (!ok()) return false;
    size_t start = pos;
    long n = 0;
    // Ten digits at most are taken, which bounds n; an eleventh makes the number invalid below.
    // "0" passes, "07" does not, and v is set only on success.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 10)
      n = n * 10 + (text[pos++] - '0');
    bool digits = pos > start && !(pos < text.size() && text[pos] >= '0' && text[pos] <= '9');
    if (!digits || (text[start] == '0' && pos - start > 1) || n < lo || n > hi)
      return fail(what + " is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    v = n;
    return true;
  }
  bool at(char c) const { return ok() && pos < text.size() && text[pos] == c; }
};

}  // namespace

std::string map_name(const std::string& objname) {
  size_t slash = objname.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The search starts after the last slash, so a dot in a directory name is left alone, and the
  // first dot of the file name cuts: "a.d/p.q.o" gives "a.d/p.vmap".
  size_t dot = objname.find('.', start);
  return (dot == std::string::npos ? objname : objname.substr(0, dot)) + ".vmap";
}

uint64_t object_hash(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended, and the
  // product wraps modulo 2^64. Maps already written store this value, so changing either constant
  // makes their hashes stop matching.
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Nothing is checked here: decode_map refuses the result if a text holds a line end, a number is
// out of its range, or the lines do not come in rising order.
std::string encode_map(const vmap& m) {
  std::string out = magic + std::to_string(vmap_version) + "\n";
  char hash[17];
  static const char digits[] = "0123456789abcdef";
  // The highest four bits come first (shift 60, then 56, down to 0), with leading zeros kept,
  // since the reader takes exactly 16 digits.
  for (int i = 0; i < 16; i++) hash[i] = digits[(m.objhash >> (60 - 4 * i)) & 15];
  hash[16] = 0;
  out += std::string("object ") + hash + " " + std::to_string(m.code.size()) + "\n";
  for (const auto& [k, text] : m.lines)
    out += "line " + std::to_string(k) + " " + std::to_string(text.size()) + " " + text + "\n";
  out += "code\n";
  for (const srcplace& p : m.code) out += std::to_string(p.line) + " " + std::to_string(p.col) + "\n";
  out += "end\n";
  return out;
}

bool decode_map(std::string_view text, vmap& m, std::string* why) {
  // The map is cleared first and filled only after the last check, so a refused text leaves it
  // empty rather than half read.
  m = vmap{};
  map_reader r{text, 0, {}};
  auto refuse = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  if (text.size() > vmap_bytes_max) return refuse("it is too large to be a map file");
  if (!r.expect(magic, "it is not a map file")) return refuse(r.problem);
  long version = 0;
  if (!r.number(0, 999999, version, "its version") || !r.expect("\n", "its version line is damaged"))
    return refuse(r.problem);
  // Checked before anything further is read, so a map of another version is reported as that and
  // not as damaged.
  if (version != vmap_version) return refuse("it is of another version (" + std::to_string(version) + ")");

  vmap got;
  r.expect("object ", "it has no object line");
  for (int i = 0; i < 16 && r.ok(); i++) {
    char c = r.pos < text.size() ? text[r.pos] : 0;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) r.fail("its object hash is not 16 hexadecimal digits");
    got.objhash = got.objhash << 4 | uint64_t(d < 0 ? 0 : d);
    r.pos++;
  }
  long count = 0;
  r.expect(" ", "its object line is damaged");
  r.number(0, cmax, count, "its instruction count");
  r.expect("\n", "its object line is damaged");

  long last = 0;
  while (r.ok() && r.text.substr(r.pos, 5) == "line ") {
    r.pos += 5;
    long k = 0, len = 0;
    r.number(1, vmap_lines_max, k, "a line number");
    // Numbers must rise strictly from 1, which also rules out duplicates, so the emplace below
    // always inserts.
    if (r.ok() && k <= last) r.fail("line " + std::to_string(k) + " comes after line " + std::to_string(last));
    r.expect(" ", "line " + std::to_string(k) + " is damaged");
    r.number(0, long(vmap_text_max), len, "the length of line " + std::to_string(k));
    r.expect(" ", "line " + std::to_string(k) + " is damaged");
    // While no failure is recorded pos is at most the text's size, so the subtraction cannot wrap.
    if (r.ok() && text.size() - r.pos < size_t(len)) r.fail("line " + std::to_string(k) + " is cut short");
    if (!r.ok()) break;
    std::string_view line = text.substr(r.pos, size_t(len));
    if (line.find('\n') != std::string_view::npos) r.fail("line " + std::to_string(k) + " holds a line end");
    r.pos += size_t(len);
    r.expect("\n", "line " + std::to_string(k) + " is longer than its length");
    got.lines.emplace(int(k), std::string(line));
    last = k;
  }
  r.expect("code\n", "it has no code section");
  // After a failure count is still 0 or a value already checked against cmax, so damaged input
  // cannot ask for a huge reservation.
  got.code.reserve(size_t(count));
  for (long i = 0; i < count && r.ok(); i++) {
    const std::string which = "the place of instruction " + std::to_string(i);
    long line = 0, col = 0;
    r.number(0, vmap_lines_max, line, "the line of instruction " + std::to_string(i));
    r.expect(" ", which + " is damaged");
    r.number(0, long(vmap_text_max), col, "the column of instruction " + std::to_string(i));
    r.expect("\n", which + " is damaged");
    if (!r.ok()) break;
    // "0 0" marks an instruction without a place; a single zero is refused. Otherwise the column
    // counts from 1 up to the length of a carried line: with 6 characters, 6 passes and 7 fails.
    if (line == 0 || col == 0) {
      if (line != col) r.fail(which + " has a line without a column or a column without a line");
    } else if (auto l = got.lines.find(int(line)); l == got.lines.end()) {
      r.fail(which + " names line " + std::to_string(line) + ", which the map does not carry");
    } else if (size_t(col) > l->second.size()) {
      r.fail(which + " names column " + std::to_string(col) + " of line " + std::to_string(line) + ", which has " +
             std::to_string(l->second.size()) + " characters");
    }
    got.code.push_back(srcplace{int(line), int(col)});
  }
  r.expect("end\n", "it does not end after its code section");
  if (r.ok() && r.pos != text.size()) r.fail("it has more after its end");
  if (!r.ok()) return refuse(r.problem);
  m = std::move(got);
  return true;
}

}  // namespace vlt
