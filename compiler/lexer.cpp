// The lexical analyser: reads and lists source lines, delivers symbols.
#include "compiler/lexer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/errors.h"

namespace vlt {

namespace {

// Turns source characters into symbols for the parser, one symbol for each call of insymbol. The
// routines share one character of lookahead, curch: a scanner starts with it on or just after the
// symbol's opening character and leaves it on the first character not consumed. nextch moves it
// and calls readline whenever the current line is used up, so comments may run over several lines.
// initlexer must come before the first insymbol, because it sets the empty line that makes nextch
// fetch the first real one.
struct keytabrec {
  const char* key;
  symbol sym;
};

// Must equal the number of entries: a smaller count does not compile, and a larger one leaves null
// keys that keywords_sorted cannot read at compile time.
constexpr int nkw = 51;
constexpr int kmax = 80;  // digits of a number that are stored

// The keywords; bisection needs them in ascending order (checked below).
constexpr keytabrec keytab[nkw] = {
    {"accept", acceptsy},   {"address", adrsy},       {"and", andsy},
    {"array", arraysy},     {"at", atsy},             {"begin", beginsy},
    {"case", casesy},       {"channel", channelsy},   {"cobegin", beginsy},
    {"coend", endsy},       {"const", constsy},       {"div", idiv},
    {"do", dosy},           {"else", elsesy},         {"end", endsy},
    {"entry", entrysy},     {"export", exportsy},     {"for", forsy},
    {"forever", foreversy}, {"forward", forwardsy},   {"function", functionsy},
    {"guarded", guardedsy}, {"if", ifsy},             {"in", insy},
    {"mod", imod},          {"monitor", monitorsy},   {"not", notsy},
    {"null", nullsy},       {"of", ofsy},             {"offset", offsetsy},
    {"or", orsy},           {"pri", prisy},           {"procedure", proceduresy},
    {"process", processsy}, {"program", programsy},   {"provides", providessy},
    {"record", recordsy},   {"repeat", repeatsy},     {"replicate", replicatesy},
    {"requeue", requeuesy}, {"resource", resourcesy}, {"select", selectsy},
    {"terminate", termsy},  {"then", thensy},         {"timeout", timeoutsy},
    {"to", tosy},           {"type", typesy},         {"until", untilsy},
    {"var", varsy},         {"when", whensy},         {"while", whilesy},
};

constexpr bool keywords_sorted() {
  for (int i = 1; i < nkw; i++) {
    const char* a = keytab[i - 1].key;
    const char* b = keytab[i].key;
    while (*a && *a == *b) a++, b++;
    // Equality fails too, so duplicates are refused. A prefix sorts first: for "for" and "forever"
    // the zero byte is compared with 'e'.
    if ((unsigned char)*a >= (unsigned char)*b) return false;
  }
  return true;
}
static_assert(keywords_sorted());

bool isdigit(char c) { return c >= '0' && c <= '9'; }
bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool legal(char c) {
  if (isdigit(c) || isletter(c)) return true;
  // The zero test is needed because strchr also finds the terminating zero of its string. The
  // underscore is not listed: it may continue an identifier but not start one.
  return c != 0 && std::strchr(" !#%'()*+,-./:;<=>?[]{}", c) != nullptr;
}

int compare(const alfa& id, const char* key) {
  return id.view().compare(key);
}

// Bisection over the keyword table: each identifier meets at most six keywords.
symbol keyword_or_ident(const alfa& id) {
  // i, j and k count from 1, hence keytab[k - 1].
  int i = 1, j = nkw, k = 0;
  do {
    k = (i + j) / 2;
    int c = compare(id, keytab[k - 1].key);
    if (c <= 0) j = k - 1;
    if (c >= 0) i = k + 1;
  } while (i <= j);
  // A match at k moves both bounds, leaving i - 1 = k and j = k - 1; a miss ends with i - 1 equal
  // to j.
  return i - 1 > j ? keytab[k - 1].sym : ident;
}

// The single-character symbols that have no special treatment.
symbol single(char c) {
  switch (c) {
    case '+': return plus;
    case '-': return minus;
    case '*': return times;
    case '/': return rdiv;
    case ')': return rparent;
    case '[': return lbrack;
    case ']': return rbrack;
    case ',': return comma;
    case ';': return semicolon;
    case '!': return shriek;
    case '?': return query;
    case '%': return percent;
    default: return intcon;  // unreachable for legal characters
  }
}

// Accumulates one decimal digit into a 16-bit value, flagging overflow.
void add_digit(int& v, int d, bool& err) {
  // Tested before multiplying: 3277 * 10 would already pass 32767. With v = 3276 the product is
  // 32760, and the second test then admits digits up to 7.
  if (v > 3276) {
    err = true;
    return;
  }
  v *= 10;
  if (d > 32767 - v) {
    err = true;
    return;
  }
  v += d;
}

// digits = digit { digit }
// The value of the digits starting at curch (a digit).
int read_unsigned(compiler_state& s, bool& err) {
  int v = 0;
  int count = 0;
  while (isdigit(s.curch)) {
    // Digits past the limit are still consumed, so the next symbol starts after the whole run even
    // when the number is in error.
    if (++count > kmax) err = true;
    else add_digit(v, s.curch - '0', err);
    nextch(s);
  }
  return err ? 0 : v;
}

int digit_value(char c) {
  if (isdigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // Letters beyond the base are not refused here: 'g' gives 16 and 'z' 35, which based_literal
  // rejects by comparing with the base.
  return c - 'A' + 10;
}

// basedliteral = base "#" { letter | digit }, after the base has been read.
int based_literal(compiler_state& s, int base, bool& err) {
  nextch(s);
  if (base != 2 && base != 8 && base != 16) {
    err = true;
    // Going on with base 16 consumes the rest of the literal and keeps the divisions below away
    // from a zero divisor, as base 0 is what a failed integer yields.
    base = 16;
  }
  int v = 0;
  bool upper = false;
  const int lim = 32767 / base;
  while (isdigit(s.curch) || isletter(s.curch)) {
    int d = digit_value(s.curch);
    // Once upper is set, all 16 bits are in use, so a further digit is an error.
    if (d >= base || upper) err = true;
    if (!err) {
      if (v > lim) {
        // The value needs the 16th bit but still fits in 16 bits. That bit is removed by the
        // remainder and remembered in upper. For 16#FFFF, v is 4095 before the last digit, becomes
        // 2047, then 2047 * 16 + 15 = 32767, and the final subtraction gives -1.
        if (v <= 32767 / (base / 2)) {
          upper = true;
          v %= lim + 1;
        } else {
          err = true;
        }
      }
      v = v * base + d;
    }
    nextch(s);
  }
  if (upper) {
    // The pattern with just the top bit set, 16#8000, is refused, so results lie between -32767
    // and 32767.
    if (v == 0) err = true;
    v -= 32768;
  }
  return err ? 0 : v;
}

// 10 to the power n, by repeated squaring.
double power10(int n) {
  double p = 1, t = 10;
  while (n > 0) {
    // For n = 5, binary 101, p takes 10 and then 10^4, giving 10^5.
    if (n & 1) p *= t;
    t *= t;
    n >>= 1;
  }
  return p;
}

// number = digits [ "." digits ] [ ("E"|"e") [sign] digits ] | digits "#" based digits
void number(compiler_state& s) {
  // The digits are kept because only the character after them tells an integer from a real.
  uint8_t digits[kmax];
  int total = 0;
  while (isdigit(s.curch)) {
    if (total < kmax) digits[total] = uint8_t(s.curch - '0');
    total++;
    nextch(s);
  }
  bool err = false;
  // Evaluated only once the number is known to be an integer, so that a real with many digits is
  // not reported as an integer overflow.
  auto integer_value = [&]() {
    int v = 0;
    if (total > kmax) err = true;
    for (int i = 0; i < total && i < kmax && !err; i++) add_digit(v, digits[i], err);
    return err ? 0 : v;
  };

  bool fraction = false;
  if (s.curch == '.') {
    nextch(s);
    if (s.curch == '.') {
      // In "1..10" the first point is already consumed when the second shows that a range follows.
      // Putting ':' in curch makes the next insymbol deliver colon, the symbol that ".." yields
      // elsewhere.
      s.curch = ':';
      s.cursym = intcon;
      s.curint = integer_value();
      if (err) error(s, ernum);
      return;
    }
    fraction = true;
  } else if (s.curch != 'E' && s.curch != 'e') {
    s.cursym = intcon;
    s.curint = integer_value();
    if (s.curch == '#') s.curint = based_literal(s, s.curint, err);
    if (err) {
      s.curint = 0;
      error(s, ernum);
    }
    return;
  }

  // A real: integer digits, then the fraction and the exponent.
  s.cursym = realcon;
  double r = 0;
  int e = 0, kept = 0;
  for (int i = 0; i < total; i++) {
    // Beyond this size further integer digits are dropped and only raise the exponent.
    if (r > 1e37) {
      e++;
    } else {
      r = r * 10 + (i < kmax ? digits[i] : 0);
      kept++;
    }
  }
  if (fraction) {
    if (!isdigit(s.curch)) err = true;
    while (isdigit(s.curch)) {
      if (r <= 1e37) {
        r = r * 10 + (s.curch - '0');
        // Each fraction digit taken lowers the exponent: 12.5 becomes r = 125 with e = -1. Digits
        // dropped for size leave e alone.
        e--;
      }
      nextch(s);
    }
  }
  if (s.curch == 'E' || s.curch == 'e') {
    nextch(s);
    int sign = 1;
    if (s.curch == '+') {
      nextch(s);
    } else if (s.curch == '-') {
      sign = -1;
      nextch(s);
    }
    bool experr = false;
    int x = 0;
    if (!isdigit(s.curch)) experr = true;
    else x = read_unsigned(s, experr);
    if (experr) {
      err = true;
      e = 0;
    } else {
      e += sign * x;
    }
  }
  if (kept + e > 38) {
    err = true;
  } else {
    // Brings e up to -38 so that power10 stays within its small range: 1e-40 becomes 0.01 with e =
    // -38. Very small values may end as zero without an error.
    while (e < -38) {
      r /= 10;
      e++;
    }
    double p = power10(e < 0 ? -e : e);
    if (e >= 0) {
      if (r > 1e37) err = true;
      else r *= p;
    } else {
      r /= p;
    }
  }
  s.curreal = r;
  if (err) error(s, ernum);
}

// string = "'" { character | "''" } "'", on one line. A string not closed
// on its line stops at the first character of the next line, which is
// consumed whatever it is, and counts as empty.
void string_literal(compiler_state& s) {
  int k = 0;
  for (;;) {
    nextch(s);
    // cc is 1 only on the first character of a line, and the opening quote lies before it, so a
    // new line has begun.
    if (s.cc == 1) {  // the string ran past the end of its line
      k = 0;
      nextch(s);
      break;
    }
    if (s.curch == '\'') {
      nextch(s);
      if (s.curch != '\'' || s.cc == 1) break;  // a quote on the next line is not doubled
    }
    if (s.t.nstab + k >= smax) fatal(s, ftab_strings);
    // Characters are stored beyond nstab provisionally. Only a string of two or more advances
    // nstab, so the space of a single character or an empty string is used again.
    s.t.stab[s.t.nstab + k] = s.curch;
    k++;
  }
  if (k == 1) {
    s.cursym = charcon;
    // The cast keeps codes above 127 from turning negative where char is signed.
    s.curint = (unsigned char)s.t.stab[s.t.nstab];
  } else if (k == 0) {
    error(s, erstring);
    s.cursym = charcon;
    s.curint = 0;
  } else {
    s.cursym = sstring;
    s.curint = s.t.nstab;
    s.curlen = k;
    s.t.nstab += k;
  }
}

// comment = ("(*" | "{" | "({") ... ("*)" | "}"), entered at its opening
// character ("*" or "{"); comments do not nest.
void skip_comment(compiler_state& s) {
  // Steps over the opening character first, so that the star of "(*)" does not also serve as the
  // start of the closing "*)".
  nextch(s);
  do {
    while (s.curch != '*' && s.curch != '}') nextch(s);
    // After a star that is followed by another, the outer loop starts again on the second one, so
    // "**)" closes the comment. Either closing form ends either opening form.
    if (s.curch == '*') nextch(s);
  } while (s.curch != ')' && s.curch != '}');
  nextch(s);
}

// Follows the brackets and operators of the expression being read, sym
// being the symbol just passed; a symbol that cannot stand in an
// expression ends it.
void follow_expression(compiler_state& s, symbol sym) {
  switch (sym) {
    case lparent:
    case lbrack: s.brackets++; break;
    case rparent:
    case rbrack:
      if (s.relation_at == s.brackets) s.relation_at = -1;
      if (s.logic_at == s.brackets) s.logic_at = -1;
      if (s.brackets > 0) s.brackets--;
      break;
    case eql: case neq: case gtr: case geq: case lss: case leq: case insy:
      s.relation_at = s.brackets;
      s.joined = false;
      break;
    case andsy:
    case orsy:
      if (s.relation_at == s.brackets) s.joined = true;
      s.logic_at = s.brackets;
      break;
    case comma:
      if (s.relation_at == s.brackets) s.relation_at = -1;
      if (s.logic_at == s.brackets) s.logic_at = -1;
      break;
    case intcon: case realcon: case charcon: case sstring: case notsy: case plus: case minus: case times:
    case idiv: case rdiv: case imod: case period: case ident: break;
    default:
      s.brackets = 0;
      s.relation_at = -1;
      s.logic_at = -1;
      s.exprhead2 = s.exprhead;
      s.exprhead = sym;
      break;
  }
}

// Keeps the line on which the current symbol begins, for the map file;
// true when it was not kept yet. Only the lines that hold a symbol are
// kept, once each: not the comments and blank lines, the bulk of a long
// source.
bool keepline(compiler_state& s) {
  if (!s.symlines.empty() && s.symlines.rbegin()->first == s.sympos.line) return false;
  s.symlines.emplace_hint(s.symlines.end(), s.sympos.line, s.rawline);
  return true;
}

// Reads the next source line into srcline and lists it.
void readline(compiler_state& s) {
  // Must come before the new line is read, while ll still belongs to the line being reported.
  linelength(s);
  source_line line;
  // The three failure cases have no break, so their calls must not return.
  switch (s.source.next(line)) {
    case source_reader::line: break;
    case source_reader::end: incomplete(s);
    case source_reader::too_large: toolarge(s);
    case source_reader::read_error: unreadable(s, s.source.error());
  }
  endmarkerline(s);
  s.lineno++;
  s.overlong = line.overlong;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%5d %5d ", s.lineno, s.t.ncode);
  lst(s, prefix);
  lst(s, line.text);
  lstln(s);
  // The blank ends a symbol that stands last on its line, and gives an empty line one character
  // for nextch to deliver. It is added after listing, so the listing does not show it.
  if (line.text.size() < size_t(linemax)) line.text += ' ';
  std::memcpy(s.srcline + 1, line.text.data(), line.text.size());
  s.rawline = std::move(line.raw);
  s.ll = int(line.text.size());
  s.cc = 0;
}

// Where the current character stands: its line and its column as written.
// The columns of a line are worked out when its first symbol needs them: a
// tab's blanks all stand for the tab, the appended blank follows the last
// character.
srcplace here(compiler_state& s) {
  if (s.colmapline != s.lineno) {
    s.colmapline = s.lineno;
    int col = 1;
    for (size_t i = 0; i < s.rawline.size(); i++) {
      int width = 1;
      if (s.rawline[i] == '\t') {
        width = 2;
        while ((col - 1 + width) % 8 != 0) width++;
      }
      for (; width > 0; width--, col++)
        if (col <= s.ll) s.colmap[col] = uint16_t(i + 1);
    }
    for (int k = col; k <= s.ll; k++) s.colmap[k] = uint16_t(s.rawline.size() + 1 + size_t(k - col));
  }
  return srcplace{s.lineno, s.colmap[s.cc]};
}

}  // namespace

std::vector<std::string_view> reserved_words() {
  std::vector<std::string_view> words;
  for (const keytabrec& k : keytab) words.push_back(k.key);
  return words;
}

void linelength(compiler_state& s) {
  if (!s.overlong) return;
  // Cleared so that a later call does not report the same line again.
  s.overlong = false;
  const int cc = s.cc;
  s.cc = s.ll + 1;  // the caret stands under the last character kept
  error(s, erlinelong);
  s.cc = cc;
}

void initlexer(compiler_state& s) {
  s.ll = s.cc = 0;
  s.overlong = false;
  s.curch = ' ';
  s.lineno = 0;
  s.scanline = s.emitline = 0;
  s.errpos = 0;
  s.skipflag = false;
  s.rawline.clear();
  s.symlines.clear();
  s.colmapline = 0;
  s.sympos = s.lastpos = srcplace{};
  s.prevsym = s.prevsym2 = intcon;
  s.brackets = 0;
  s.relation_at = -1;
  s.joined = false;
  s.logic_at = -1;
  s.exprhead = s.exprhead2 = semicolon;
  s.if_semicolon = srcplace{};
}

void nextch(compiler_state& s) {
  if (s.cc == s.ll) readline(s);
  s.cc++;
  s.curch = s.srcline[s.cc];
}

// symbol = ident | keyword | number | string | operator | punctuation
// Reads the next symbol into cursym (curid, curint, curreal, curlen with it),
// passing over blanks, comments and illegal characters.
void insymbol(compiler_state& s) {
  follow_expression(s, s.cursym);
  s.prevsym2 = s.prevsym;
  s.prevsym = s.cursym;
  s.emitline = s.scanline;
  s.scanline = s.lineno;
  s.lastpos = s.sympos;
  // Blanks, illegal characters and comments are passed over.
  for (;;) {
    while (s.curch == ' ') nextch(s);
    if (!legal(s.curch)) {
      error(s, erchar);
      nextch(s);
      continue;
    }
    if (s.curch == '(') {
      // The place is taken before the next character, which may be on the next line.
      s.sympos = here(s);
      const bool kept = keepline(s);
      nextch(s);
      if (s.curch != '*' && s.curch != '{') {
        s.cursym = lparent;
        return;
      }
      if (kept) s.symlines.erase(s.sympos.line);
    } else if (s.curch != '{') {
      break;
    }
    skip_comment(s);
  }
  s.sympos = here(s);
  keepline(s);
  char c = s.curch;
  if (isletter(c)) {
    char id[alng];
    int k = 0;
    while (isletter(s.curch) || isdigit(s.curch) || s.curch == '_') {
      char ch = s.curch;
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      if (k < alng) id[k++] = ch;
      nextch(s);
    }
    s.curid = make_alfa(std::string_view(id, size_t(k)));
    s.cursym = keyword_or_ident(s.curid);
    return;
  }
  if (isdigit(c)) {
    number(s);
    return;
  }
  switch (c) {
    case '\'':
      string_literal(s);
      return;
    case '#': {
      nextch(s);
      s.cursym = charcon;
      bool err = false;
      if (!isdigit(s.curch)) err = true;
      s.curint = err ? 0 : read_unsigned(s, err);
      if (err) error(s, ernum);
      return;
    }
    case ':':
      nextch(s);
      if (s.curch == '=') {
        s.cursym = becomes;
        nextch(s);
      } else {
        s.cursym = colon;
      }
      return;
    case '<':
      nextch(s);
      if (s.curch == '=') {
        s.cursym = leq;
        nextch(s);
      } else if (s.curch == '>') {
        s.cursym = neq;
        nextch(s);
      } else {
        s.cursym = lss;
      }
      return;
    case '>':
      nextch(s);
      if (s.curch == '=') {
        s.cursym = geq;
        nextch(s);
      } else {
        s.cursym = gtr;
      }
      return;
    case '=':
      nextch(s);
      if (s.curch == '>') {
        s.cursym = arrow;
        nextch(s);
      } else {
        s.cursym = eql;
      }
      return;
    case '.':
      nextch(s);
      if (s.curch == '.') {
        s.cursym = colon;
        nextch(s);
      } else {
        s.cursym = period;
      }
      return;
    case '}':
      s.cursym = rbrace;
      nextch(s);
      return;
    default:
      s.cursym = single(c);
      nextch(s);
      return;
  }
}

}  // namespace vlt
