// Matching arguments against an option table, and the help text written from it.
#include "common/options.h"

#include <algorithm>

namespace vlt {

const option_spec* find_option(const option_table& t, std::string_view a) {
  for (const option_spec& o : t.options) {
    if (!o.word) continue;
    std::string_view w = o.word;
    if (a == w || (w.back() == '=' && a.substr(0, w.size()) == w)) return &o;
  }
  if (a.size() < 2 || a[0] != '-') return nullptr;
  char c = a[1] >= 'A' && a[1] <= 'Z' ? char(a[1] - 'A' + 'a') : a[1];
  for (const option_spec& o : t.options)
    if (o.letter != 0 && o.letter == c) return &o;
  return nullptr;
}

std::string_view option_value(const option_spec& o, std::string_view a) {
  if (o.word && a.substr(0, std::string_view(o.word).size()) == o.word) return a.substr(std::string_view(o.word).size());
  return a.size() >= 2 ? a.substr(2) : std::string_view();
}

std::string option_names(const option_spec& o) {
  std::string s;
  if (o.letter != 0) s = std::string("-") + o.letter + (o.arg ? o.arg : "");
  if (o.word) s += (s.empty() ? "" : ", ") + std::string(o.word) + (o.letter == 0 && o.arg ? o.arg : "");
  return s;
}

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
    if (names.size() > width) s += "  " + names + "\n" + std::string(width + 4, ' ') + o.help + "\n";
    else s += "  " + names + std::string(width + 2 - names.size(), ' ') + o.help + "\n";
  }
  s += "\nExit status:\n";
  for (const exit_spec& e : t.exits) s += "  " + std::to_string(e.status) + "  " + e.meaning + "\n";
  return s;
}

}  // namespace vlt
