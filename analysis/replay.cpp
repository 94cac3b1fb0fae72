// The replay command of a run, and the seed's text.
#include "analysis/replay.h"

#include <cctype>
#include <string_view>

#include "common/visible.h"

namespace vlt {

namespace {

// A word as the shell reads it back: as it is when it has only characters
// that mean nothing to the shell, otherwise in single quotes. A control
// character stands between them in octal, as $'\033', so that the command
// stays on one line and shows no control character.
std::string shell_word(const std::string& w) {
  bool plain = !w.empty();
  for (char c : w)
    if (!(isalnum((unsigned char)c) || std::string_view("-_./+,:=@%").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return w;
  std::string q = "'";
  for (char c : w) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'') {
      q += "'\\''";
    } else if (u < 0x20 || u == 0x7f) {
      q += "'$'\\";
      q += char('0' + (u >> 6));
      q += char('0' + ((u >> 3) & 7));
      q += char('0' + (u & 7));
      q += "''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

std::string replay_command(const replay_facts& f) {
  std::string c = "vlt2int -1";
  if (f.races) c += " -r";
  if (!f.schedule.empty()) {
    if (f.set.virtual_rate != default_virtual_rate) c += " -v" + std::to_string(f.set.virtual_rate);
    c += " --schedule=" + shell_word(f.schedule) + " " + shell_word(f.objarg);
    if (f.read_input) c += " < " + (f.input_name.empty() ? std::string("FILE") : shell_word(f.input_name));
    return c;
  }
  if (!f.set.fair) c += " -u";
  if (f.set.virtual_time) {
    c += " -v";
    if (f.set.virtual_rate != default_virtual_rate) c += std::to_string(f.set.virtual_rate);
  }
  if (f.set.priority_depth != 0)
    c += " -p" + std::to_string(f.set.priority_depth) + ":" + std::to_string(f.set.priority_steps);
  c += " -s";
  c += std::to_string(f.seed);
  if (f.set.own_random) {
    c += " --random-seed=";
    c += std::to_string(f.set.random_seed);
  }
  c += ' ';
  c += shell_word(f.objarg);
  if (f.read_input) c += " < " + (f.input_name.empty() ? std::string("FILE") : shell_word(f.input_name));
  return c;
}

std::string replay_line(const replay_facts& f, bool used_clock) {
  std::string line = "replay: " + replay_command(f);
  if (f.read_input && f.input_name.empty()) line += "  (FILE: the input this run read)";
  if (f.read_input && f.input_kept) line += "  (" + visible_word(f.input_name) + ": the input this run read)";
  if (used_clock && !f.set.virtual_time)
    line += "  (not exactly: this run used the clock in real time; with -v its clock counts instructions and every run replays exactly)";
  return line + "\n";
}

}  // namespace vlt
