// Matching arguments against an option table, and the help text written from it.
#include "common/options.h"

#include <algorithm>

#include "common/visible.h"

namespace vlt {

bool is_long_option(std::string_view a) { return a.size() > 2 && a[0] == '-' && a[1] == '-'; }

const option_spec* find_option(const option_table& t, std::string_view a) {
  if (is_long_option(a)) {
    const size_t eq = a.find('=');
    const std::string_view word = a.substr(0, eq);
    for (const option_spec& o : t.options)
      if (o.word && word == o.word && (eq == std::string_view::npos) == (o.arg == nullptr)) return &o;
    return nullptr;
  }
  if (a.size() < 2 || a[0] != '-') return nullptr;
  char c = a[1] >= 'A' && a[1] <= 'Z' ? char(a[1] - 'A' + 'a') : a[1];
  for (const option_spec& o : t.options)
    if (o.letter != 0 && o.letter == c) return &o;
  return nullptr;
}

std::string_view option_value(std::string_view a) {
  if (is_long_option(a)) {
    const size_t eq = a.find('=');
    return eq == std::string_view::npos ? std::string_view() : a.substr(eq + 1);
  }
  return a.size() > 2 ? a.substr(2) : std::string_view();
}

std::string unknown_option_line(const option_table& t, std::string_view a) {
  if (!is_long_option(a) || find_option(t, a)) return "";
  std::string line = t.program;
  line.append(": error: ").append(visible_word(a)).append(": ");  // on one line, whatever it holds
  const std::string_view word = a.substr(0, a.find('='));
  for (const option_spec& o : t.options) {
    if (!o.word || word != o.word) continue;
    if (o.arg) return line.append(word).append(" needs a value, as in ").append(word).append("=").append(o.arg) + "\n";
    return line.append(word).append(" takes no value\n");
  }
  return line.append("unknown option; ").append(t.program).append(" --help lists the options\n");
}

std::string option_names(const option_spec& o) {
  std::string s;
  if (o.letter != 0) s.append("-").append(1, o.letter).append(o.arg ? o.arg : "");
  if (o.word) {
    if (!s.empty()) s.append(", ");
    s.append(o.word);
    if (o.arg) s.append("=").append(o.arg);
  }
  return s;
}

namespace {

// A description written from the given column on, to the end of its line:
// a word that would pass the 79th column begins a line of its own, at that
// column again.
std::string filled(std::string_view text, size_t column) {
  constexpr size_t last = 79;
  std::string s;
  size_t at = column;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    if (at > column && at + 1 + word.size() > last) {
      s += '\n';
      s.append(column, ' ');
      at = column;
    } else if (at > column) {
      s += ' ';
      at++;
    }
    s += word;
    at += word.size();
    i = end + 1;
  }
  return s + "\n";
}

}  // namespace

std::string help_text(const option_table& t) {
  // The descriptions stand in one column after the names; a name too wide
  // for it stands on a line of its own, above its description.
  constexpr size_t widest = 11;
  size_t width = 0;
  for (const option_spec& o : t.options)
    if (option_names(o).size() <= widest) width = std::max(width, option_names(o).size());
  std::string s = std::string("Usage: ") + t.program + " " + t.synopsis + "\n\n" + t.summary + "\n\nOptions:\n";
  for (const option_spec& o : t.options) {
    std::string names = option_names(o);
    if (names.size() > width) s += "  " + names + "\n" + std::string(width + 4, ' ');
    else s += "  " + names + std::string(width + 2 - names.size(), ' ');
    s += filled(o.help, width + 4);
  }
  s += "\nExit status:\n";
  for (const exit_spec& e : t.exits) {
    const std::string status = "  " + std::to_string(e.status) + "  ";
    s += status + filled(e.meaning, status.size());
  }
  return s;
}

}  // namespace vlt
