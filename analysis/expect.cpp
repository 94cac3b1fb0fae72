// The expected output of a graded run, and where an output parts from it.
#include "analysis/expect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vlt {

std::string_view program_text(std::string_view run_output, const machine& m) {
  std::string head = run_head(m);
  if (run_output.substr(0, head.size()) == head) run_output.remove_prefix(head.size());
  if (!run_output.empty() && run_output.back() == '\n') run_output.remove_suffix(1);
  return run_output;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl < text.size() ? nl + 1 : nl);
  }
  return lines;
}

// One compiled --expect-line pattern.
struct expectation::pattern {
  std::string text;
  regex_t re;
  ~pattern() { regfree(&re); }
};

expectation::expectation() = default;
expectation::~expectation() = default;

bool expectation::expect_file(const std::string& name, std::string* problem) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    *problem = std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kept_text_max) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  int err = errno;
  std::fclose(f);
  if (failed) {
    *problem = std::strerror(err);
    return false;
  }
  if (text.size() > kept_text_max) {
    *problem = "the file is larger than " + std::to_string(kept_text_max >> 20) + " MB";
    return false;
  }
  whole_ = true;
  file_name_ = name;
  text_ = std::move(text);
  return true;
}

bool expectation::expect_line(const std::string& re, std::string* problem) {
  regex_t compiled;
  if (int err = regcomp(&compiled, re.c_str(), REG_EXTENDED | REG_NOSUB)) {
    char why[256];
    regerror(err, &compiled, why, sizeof why);
    *problem = why;
    return false;
  }
  auto p = std::make_unique<pattern>();
  p->text = re;
  p->re = compiled;
  patterns_.push_back(std::move(p));
  return true;
}

namespace {

std::string line_text(int k, std::string_view text) {
  return "output line " + std::to_string(k) + ": " + std::string(text);
}

// A character the eye does not tell from another, or from none: a blank,
// a tab, a carriage return, another control character.
bool unseen(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }

std::string character_text(char c) {
  switch (c) {
    case ' ': return "a blank";
    case '\t': return "a tab";
    case '\r': return "a carriage return";
    default: break;
  }
  if (unseen(c)) return "chr(" + std::to_string(static_cast<unsigned char>(c)) + ")";
  std::string quoted = "' '";
  quoted[1] = c;
  return quoted;
}

// Output line k, which parts from the expected line want at index c: what
// each has there when one of them has a character that does not show
// ("output line 1 ends where the expected line has a carriage return:
// count = 200"), else the line alone.
std::string parting_text(int k, std::string_view got, std::string_view want, size_t c) {
  const bool got_more = c < got.size(), want_more = c < want.size();
  if (!(got_more && unseen(got[c])) && !(want_more && unseen(want[c]))) return line_text(k, got);
  std::string s = "output line " + std::to_string(k);
  s += got_more ? " has " + character_text(got[c]) : " ends";
  s += " where the expected line ";
  s += want_more ? "has " + character_text(want[c]) : "ends";
  return s + ": " + std::string(got);
}

}  // namespace

mismatch expectation::compare(std::string_view output) const {
  mismatch m;
  if (whole_ && output != text_) {
    m.found = true;
    std::vector<std::string_view> got = text_lines(output), want = text_lines(text_);
    size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) k++;
    if (k < got.size()) {
      m.line = int(k + 1);
      size_t c = 0;
      if (k < want.size())
        while (c < got[k].size() && c < want[k].size() && got[k][c] == want[k][c]) c++;
      m.column = int(c + 1);
      m.what = k < want.size() ? parting_text(int(k + 1), got[k], want[k], c) : line_text(int(k + 1), got[k]);
      m.shown = std::string(got[k]);
    } else if (k < want.size()) {
      m.line = int(k + 1);
      m.column = 1;
      m.what = k == 0 ? "the output is empty" : "the output ends after line " + std::to_string(k);
    } else {
      // The same lines: only a line end after the last one differs.
      m.line = int(k);
      m.column = int(want.empty() ? 1 : want.back().size() + 1);
      m.what = output.size() < text_.size() ? "output line " + std::to_string(k) + " has no line end"
                                            : "output line " + std::to_string(k) + " has a line end that was not expected";
    }
    return m;
  }
  std::vector<std::string_view> lines;
  if (!patterns_.empty()) lines = text_lines(output);
  for (const auto& p : patterns_) {
    bool matched = false;
    for (std::string_view l : lines) {
      std::string line(l);
      if (regexec(&p->re, line.c_str(), 0, nullptr, 0) == 0) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      m.found = true;
      m.what = "no output line matches " + p->text;
      return m;
    }
  }
  return m;
}

}  // namespace vlt
