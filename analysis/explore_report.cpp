// The table and the JSON document of an exploration, from the first runs of its classes made again.
#include "analysis/explore_report.h"

#include <algorithm>
#include <cstdio>

#include "analysis/diagnostics.h"
#include "analysis/replay.h"
#include "analysis/scripted.h"
#include "common/visible.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// Abnormal classes whose first run's diagnostics the table shows.
constexpr size_t diagnosed_classes = 5;
// Lines of a normal class's output that the table shows without --show-output.
constexpr size_t shown_lines = 3;
// The characters of an output line that the table shows.
constexpr size_t shown_characters = 200;

std::string share(uint64_t part, uint64_t whole) {
  double pct = whole ? 100.0 * double(part) / double(whole) : 0;
  char b[32];
  if (pct > 0 && pct < 0.1) return "<0.1%";
  std::snprintf(b, sizeof b, "%.1f%%", pct);
  return b;
}

// "1 run", "2 runs": a count with its noun, one of them or many.
std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string runs_text(uint64_t n) { return counted(n, "run", "runs"); }

std::string indented(const std::string& text, const char* by) {
  std::string out;
  for (std::string_view l : text_lines(text)) out += by + std::string(l) + "\n";
  return out;
}

// A systematic exploration's bound, as its table names it.
std::string bound_text(int bound) {
  return "every schedule with at most " + std::to_string(bound) + (bound == 1 ? " preemption" : " preemptions");
}

std::string strategy_text(const run_settings& set) {
  if (set.priority_depth != 0)
    return "random priorities of depth " + std::to_string(set.priority_depth) + " over " +
           std::to_string(set.priority_steps) + " steps";
  return set.fair ? "random slices" : "random slices, unfair";
}

// The index of the first line in which a and b differ (one may end first).
size_t first_difference(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) k++;
  return k;
}

// "a (43 runs), b (27 runs)": the processes a halt class halted in.
std::string processes_text(const outcome_class& oc) {
  std::string s;
  for (const auto& [name, n] : oc.processes) s += (s.empty() ? "" : ", ") + name + " (" + runs_text(n) + ")";
  return s;
}

const char* kind_text(char kind) {
  switch (kind) {
    case 'N': return "normal end";
    case 'D': return "deadlock";
    case 'L': return "statement limit";
    default: return "abnormal halt";
  }
}

replay_facts replay_of(const exploration& e, const explore_context& c, const outcome_class& oc) {
  replay_facts f;
  f.objarg = c.objarg;
  f.set = e.set;
  f.input_name = c.input_name;
  f.input_kept = c.input_kept;
  f.seed = oc.seed;
  f.schedule = oc.schedule;
  f.read_input = oc.what.read_input;
  f.races = e.races_checked;
  return f;
}

// The replay of the first run that showed race r.
replay_facts replay_of(const exploration& e, const explore_context& c, const race_class& r) {
  replay_facts f;
  f.objarg = c.objarg;
  f.set = e.set;
  f.input_name = c.input_name;
  f.input_kept = c.input_kept;
  f.seed = r.seed;
  f.read_input = r.read_input;
  f.races = true;
  return f;
}

// The races under the outcomes: each with its runs, its first run and the
// replay of that run, and its report as that run gave it.
std::string races_text(const exploration& e, const explore_context& c) {
  if (e.races.empty()) return "\nNo run showed a race.\n";
  const size_t n = e.races.size();
  std::string out = "\n" + std::to_string(n) + (n == 1 ? " race" : " races") + " in " + runs_text(e.raced) + " (" +
                    share(e.raced, e.runs) + "):\n";
  for (size_t k = 0; k < n; k++) {
    const race_class& r = e.races[k];
    out += "race " + std::to_string(k + 1) + ": " + runs_text(r.runs) + " (" + share(r.runs, e.runs) +
           "), first run " + std::to_string(r.first) + "\n";
    out += "    replay: " + replay_command(replay_of(e, c, r)) + "\n";
    out += indented(r.report, "    ");
  }
  return out;
}

}  // namespace

std::string mismatch_text(const mismatch& m) {
  if (m.shown.empty()) return m.what;
  return m.what.substr(0, m.what.size() - m.shown.size()) + quoted_line(m.shown);
}

std::string quoted_line(std::string_view line) {
  if (line.size() <= shown_characters) return std::string(line);
  // Not within a character of several bytes.
  size_t cut = shown_characters;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) cut--;
  return std::string(line.substr(0, cut)) + "... (" + counted(line.size() - cut, "more character", "more characters") +
         ")";
}

// ---- the first runs again ----

std::vector<class_view> first_runs(const exploration& e, const explore_context& c, const std::vector<size_t>& which) {
  trial tr(c.t, c.code, c.input, e.set);
  diagnostics diag(c.t, c.code, c.files);
  const program_facts facts(c.t);
  const sourcemap no_places;
  std::vector<class_view> views;
  views.reserve(which.size());
  for (size_t k : which) {
    const outcome_class& oc = e.classes[k];
    class_view v;
    v.index = k;
    bool normal = oc.what.normal();
    // A systematic exploration's class is made again by its schedule.
    script s;
    parse_schedule(oc.schedule, s, nullptr);
    scripted follow(facts, s, no_places);
    tr.run(oc.seed, normal ? nullptr : &diag, oc.schedule.empty() ? nullptr : &follow);
    v.output = tr.program_output();
    if (normal) {
      if (c.expect) v.miss = c.expect->compare(v.output);
    } else {
      v.diagnostics = diag.report(tr.state());
      v.reason = reason_text(tr.state());
      // A halt's report names the place in its first line: it stands for the class.
      size_t at = v.diagnostics.find("abnormal halt in ");
      if (oc.what.kind == 'H' && at != std::string::npos) {
        size_t from = v.diagnostics.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        v.halt = v.diagnostics.substr(from, v.diagnostics.find('\n', at) - from);
      }
    }
    views.push_back(std::move(v));
  }
  return views;
}

// ---- the table ----

namespace {

// The classes the table shows with their replay command, the abnormal
// first as explore sorted them, and what it sums up of the others.
struct selection {
  std::vector<size_t> shown;
  uint64_t hidden_halts = 0, hidden_ends = 0, hidden_halt_runs = 0, hidden_end_runs = 0;
};

selection select_classes(const exploration& e, const explore_context& c) {
  selection s;
  size_t halts = 0, ends = 0;
  for (size_t k = 0; k < e.classes.size(); k++) {
    const outcome_class& oc = e.classes[k];
    if (oc.what.normal() ? ends++ < c.ends_shown : halts++ < c.halts_shown) {
      s.shown.push_back(k);
    } else if (oc.what.normal()) {
      s.hidden_ends++;
      s.hidden_end_runs += oc.runs;
    } else {
      s.hidden_halts++;
      s.hidden_halt_runs += oc.runs;
    }
  }
  return s;
}

std::string table_head(const exploration& e, const explore_context& c) {
  const size_t n = e.classes.size();
  if (e.bound >= 0)
    return "\nExplored " + std::to_string(e.runs) + (e.runs == 1 ? " schedule of " : " schedules of ") + c.objarg +
           " (" + bound_text(e.bound) + ")" + (e.exhausted ? "" : ", bound not exhausted") +
           (e.stopped ? ", stopped" : "") + ": " + std::to_string(n) +
           (n == 1 ? " outcome" : " outcomes") + "\n\n";
  return "\nExplored " + std::to_string(e.runs) + (e.stopped ? " of " + std::to_string(c.requested) : "") +
         (e.runs == 1 ? " schedule of " : " schedules of ") + c.objarg + " (" + strategy_text(e.set) +
         "; seeds from " + std::to_string(c.seed) + ")" + (e.stopped ? ", stopped" : "") + ": " + std::to_string(n) +
         (n == 1 ? " outcome" : " outcomes") + "\n\n";
}

// How a normal class ended: graded, as expected or not; otherwise, when
// the outputs differ, where this one parts from the most frequent one (the
// most frequent from the second), with the line itself unless it is among
// those shown under the row.
std::string normal_end_text(const class_view& v, const class_view* other, const explore_context& c) {
  std::string what = "normal end";
  if (c.expect) return what + (v.miss.found ? ", not as expected: " + mismatch_text(v.miss) : ", as expected");
  if (!other) return what;
  std::vector<std::string_view> mine = text_lines(v.output), theirs = text_lines(other->output);
  size_t at = first_difference(mine, theirs);
  if (at >= mine.size()) return what + ", output ends after line " + std::to_string(mine.size());
  if (c.whole_output || at < shown_lines) return what + ", differs at output line " + std::to_string(at + 1);
  return what + ", output line " + std::to_string(at + 1) + ": " + quoted_line(mine[at]);
}

// The output of a normal class under its row: its first lines, or all.
std::string output_lines(const std::string& output, bool whole) {
  std::vector<std::string_view> lines = text_lines(output);
  if (lines.empty()) return "    (no output)\n";
  std::string out;
  size_t n = whole ? lines.size() : std::min(lines.size(), shown_lines);
  for (size_t k = 0; k < n; k++) out += "    | " + quoted_line(lines[k]) + "\n";
  if (n < lines.size())
    out += "    (" + counted(lines.size() - n, "more line; --show-output shows it", "more lines; --show-output shows them") +
           ")\n";
  return out;
}

}  // namespace

std::string explore_table(const exploration& e, const explore_context& c) {
  std::string out = table_head(e, c);
  selection sel = select_classes(e, c);
  std::vector<class_view> views = first_runs(e, c, sel.shown);

  // The two most frequent normal classes, when the outputs differ.
  const class_view *top = nullptr, *second = nullptr;
  for (const class_view& v : views)
    if (e.classes[v.index].what.normal()) {
      if (!top) top = &v;
      else if (!second) second = &v;
    }

  size_t diagnosed = 0;
  for (size_t k = 0; k < views.size(); k++) {
    const class_view& v = views[k];
    const outcome_class& oc = e.classes[v.index];
    std::string what;
    if (oc.what.normal()) what = normal_end_text(v, second ? (&v == top ? second : top) : nullptr, c);
    else what = !v.halt.empty() ? v.halt : kind_text(oc.what.kind);
    out += "outcome " + std::to_string(k + 1) + ": " + runs_text(oc.runs) + " (" + share(oc.runs, e.runs) +
           "), first run " + std::to_string(oc.first) + ": " + what + "\n";
    out += "    replay: " + replay_command(replay_of(e, c, oc)) + "\n";
    const std::string note = v.index < c.notes.size() ? c.notes[v.index] : std::string();
    if (oc.what.normal()) {
      out += output_lines(v.output, c.whole_output) + note;
      continue;
    }
    if (oc.processes.size() > 1) out += "    halted in " + processes_text(oc) + "\n";
    if (diagnosed++ < diagnosed_classes) out += indented(v.diagnostics, "    ");
    out += note;
  }
  bool reads = false;
  for (size_t k : sel.shown) reads |= e.classes[k].what.read_input;
  for (const race_class& r : e.races) reads |= r.read_input;
  if (reads && c.input_name.empty()) out += "(FILE: a file with the input this exploration read)\n";
  else if (reads && c.input_kept) out += "(" + visible_word(c.input_name) + ": the input this exploration read)\n";
  if (sel.hidden_halts > 0)
    out += "... and " + counted(sel.hidden_halts, "more abnormal outcome", "more abnormal outcomes") + " in " +
           runs_text(sel.hidden_halt_runs) + "\n";
  if (sel.hidden_ends > 0)
    out += "... and " +
           counted(sel.hidden_ends, "more normal end with another output", "more normal ends with other outputs") +
           " in " + runs_text(sel.hidden_end_runs) + "\n";
  if (e.races_checked) out += races_text(e, c);
  // The table quotes source lines, the program's output and the object's
  // name: a control character there is shown, never sent to the terminal.
  return visible_text(out + "\n" + explore_summary(e) + "\n");
}

std::string explore_summary(const exploration& e) {
  const size_t n = e.classes.size();
  auto clean = [&] {
    return std::to_string(e.runs) + " random " + (e.runs == 1 ? "schedule" : "schedules") +
           " showed no fault, which does not prove there is none";
  };
  auto not_expected = [&] { return " (" + share(e.unexpected, e.runs) + ") ended normally but not as expected"; };
  std::string s;
  if (e.bound >= 0) {
    // A systematic exploration proves what it says, within its bound, when it ran every schedule.
    const std::string all = std::to_string(e.runs) + (e.runs == 1 ? " schedule" : " schedules");
    const std::string reach = e.exhausted ? "every schedule with at most " + std::to_string(e.bound) +
                                                (e.bound == 1 ? " preemption was run" : " preemptions was run")
                                          : "bound not exhausted after " + all +
                                                (e.stopped ? " (stopped short at its seconds or when asked to)" : "");
    if (e.runs == 0) s = "No run was made";
    else if (e.halted > 0)
      s = std::to_string(e.halted) + " of " + all + " (" + share(e.halted, e.runs) + ") halted abnormally; " + reach;
    else if (e.graded && e.unexpected > 0)
      s = std::to_string(e.unexpected) + " of " + all + not_expected() + "; " + reach;
    else if (!e.graded && n > 1)
      s = "Every schedule ended normally, with " + std::to_string(n) + " different outputs; " + reach;
    else if (e.exhausted)
      s = std::string("Every schedule ended normally ") + (e.graded ? "as expected" : "with the same output") +
          ": no failure in any schedule with at most " + std::to_string(e.bound) +
          (e.bound == 1 ? " preemption (" : " preemptions (") + all + ")";
    else
      s = std::string("Every schedule run ended normally ") + (e.graded ? "as expected" : "with the same output") +
          "; " + reach;
    return s + ".";
  }
  if (e.runs == 0) {
    s = "No run was made";
  } else if (e.halted > 0) {
    s = std::to_string(e.halted) + " of " + runs_text(e.runs) + " (" + share(e.halted, e.runs) + ") halted abnormally";
    if (e.graded && e.unexpected > 0) s += "; " + runs_text(e.unexpected) + not_expected();
  } else if (e.graded) {
    s = e.unexpected > 0 ? std::to_string(e.unexpected) + " of " + runs_text(e.runs) + not_expected()
                         : "Every run ended normally as expected" + (e.raced ? std::string() : ": " + clean());
  } else if (n > 1) {
    s = "Every run ended normally, with " + std::to_string(n) + " different outputs";
  } else {
    s = "Every run ended normally with the same output" + (e.raced ? std::string() : ": " + clean());
  }
  if (!e.processes && n > 1) s += "; no processes: the outcomes differ only through random";
  if (e.races_checked && e.runs > 0) {
    const size_t k = e.races.size();
    s += e.raced == 0 ? "; no run showed a race"
                      : "; " + std::to_string(e.raced) + " of " + runs_text(e.runs) + " (" + share(e.raced, e.runs) +
                            ") showed " + (k == 1 ? "a race" : std::to_string(k) + " races");
  }
  return s + ".";
}

// ---- the JSON document ----

// A JSON string: quotes, backslashes and control characters escaped, and a
// byte that does not belong to a well-formed UTF-8 character written as
// the character of that code (\u00XX), so that the document is valid UTF-8.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    char b[8];
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += char(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch < 0x20 || ch == 0x7f) {
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      out += b;
    } else if (ch < 0x80) {
      out += char(ch);
    } else {
      size_t len = ch >= 0xf0 && ch <= 0xf4 ? 4 : ch >= 0xe0 ? 3 : ch >= 0xc2 && ch < 0xe0 ? 2 : 0;
      bool whole = len > 0 && i + len <= s.size();
      for (size_t k = 1; whole && k < len; k++) whole = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      // No encodings of surrogates or of code points past U+10FFFF, no overlong ones.
      if (whole && len == 3) {
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        whole = !(ch == 0xe0 && c1 < 0xa0) && !(ch == 0xed && c1 >= 0xa0);
      }
      if (whole && len == 4) {
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        whole = !(ch == 0xf0 && c1 < 0x90) && !(ch == 0xf4 && c1 >= 0x90);
      }
      if (whole) {
        out.append(s.substr(i, len));
        i += len - 1;
      } else {
        std::snprintf(b, sizeof b, "\\u%04x", ch);
        out += b;
      }
    }
  }
  return out + "\"";
}

namespace {


// A 64-bit number as a string: a JSON reader that keeps numbers in doubles
// would change the seeds.
std::string json_seed(uint64_t seed) { return "\"" + std::to_string(seed) + "\""; }

std::string json_class(const exploration& e, const explore_context& c, const class_view& v) {
  const outcome_class& oc = e.classes[v.index];
  const bool normal = oc.what.normal();
  std::string o = "    {\n";
  auto field = [&](const char* name, const std::string& value, bool last = false) {
    o += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("count", std::to_string(oc.runs));
  field("first_run", std::to_string(oc.first));
  field("seed", oc.schedule.empty() ? json_seed(oc.seed) : "null");
  field("schedule", oc.schedule.empty() ? "null" : json_string(oc.schedule));
  field("replay", json_string(replay_command(replay_of(e, c, oc))));
  field("outcome", json_string(kind_text(oc.what.kind)));
  field("reason", normal ? "null" : json_string(v.reason));
  field("location", oc.what.kind == 'H' && oc.what.line > 0
                        ? "{\"file\": " + json_string(c.srcname) + ", \"line\": " + std::to_string(oc.what.line) +
                              ", \"column\": " + (oc.what.column > 0 ? std::to_string(oc.what.column) : "null") + "}"
                        : "null");
  std::string procs = "[";
  for (const auto& [name, n] : oc.processes)
    procs += (procs.size() > 1 ? ", " : "") + std::string("{\"name\": ") + json_string(name) +
             ", \"runs\": " + std::to_string(n) + "}";
  field("processes", procs + "]");
  field("output", json_string(v.output));
  field("expected", !c.expect || !normal ? "null" : v.miss.found ? "false" : "true");
  field("mismatch", c.expect && normal && v.miss.found ? json_string(v.miss.what) : "null");
  field("diagnostics", normal ? "null" : json_string(v.diagnostics));
  const bool noted = v.index < c.notes.size() && !c.notes[v.index].empty();
  field("explanation", noted ? json_string(c.notes[v.index]) : "null");
  const drawn_files drawn = v.index < c.drawn.size() ? c.drawn[v.index] : drawn_files{};
  field("timeline", drawn.page.empty() ? "null" : json_string(drawn.page));
  field("trace", drawn.trace.empty() ? "null" : json_string(drawn.trace), true);
  return o + "    }";
}

// A race: its runs, its first run and that run's replay, the variable,
// and the two accesses, the one that found it first.
std::string json_race(const exploration& e, const explore_context& c, const race_class& r) {
  std::string o = "    {\n";
  auto field = [&](const char* name, const std::string& value, bool last = false) {
    o += std::string("      \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  auto access = [&](const race_access& a, const std::string& by, const std::string& in, const srcplace& at) {
    return "{\"process\": " + json_string(by) + ", \"access\": " + json_string(a.write ? "write" : "read") +
           ", \"routine\": " + json_string(in) + ", \"line\": " + (at.line > 0 ? std::to_string(at.line) : "null") +
           ", \"column\": " + (at.col > 0 ? std::to_string(at.col) : "null") + "}";
  };
  const race& f = r.found;
  field("count", std::to_string(r.runs));
  field("first_run", std::to_string(r.first));
  field("seed", json_seed(r.seed));
  field("replay", json_string(replay_command(replay_of(e, c, r))));
  field("variable", json_string(f.name));
  field("through", f.through.empty() ? "null" : json_string(f.through));
  field("accesses", "[" + access(f.now, f.now_by, f.stack.empty() ? "" : f.stack.front().name, f.now_place) + ", " +
                        access(f.before, f.before_by, f.before_in, f.before_place) + "]");
  field("report", json_string(r.report), true);
  return o + "    }";
}

}  // namespace

std::string explore_json(const exploration& e, const explore_context& c) {
  std::vector<size_t> all(e.classes.size());
  for (size_t k = 0; k < all.size(); k++) all[k] = k;
  std::vector<class_view> views = first_runs(e, c, all);
  std::string o = "{\n";
  auto field = [&](const char* name, const std::string& value) {
    o += std::string("  \"") + name + "\": " + value + ",\n";
  };
  field("program", json_string(c.objarg));
  field("strategy", json_string(e.bound >= 0 ? bound_text(e.bound) : strategy_text(e.set)));
  field("seed", e.bound >= 0 ? "null" : json_seed(c.seed));
  field("requested", std::to_string(c.requested));
  field("runs", std::to_string(e.runs));
  field("stopped", e.stopped ? "true" : "false");
  field("halted", std::to_string(e.halted));
  field("unexpected", e.graded ? std::to_string(e.unexpected) : "null");
  field("processes", e.processes ? "true" : "false");
  field("status", std::to_string(explore_status(e)));
  field("summary", json_string(explore_summary(e)));
  field("raced", e.races_checked ? std::to_string(e.raced) : "null");
  if (e.races_checked) {
    o += "  \"races\": [";
    for (size_t k = 0; k < e.races.size(); k++) o += (k ? ",\n" : "\n") + json_race(e, c, e.races[k]);
    o += e.races.empty() ? "],\n" : "\n  ],\n";
  } else {
    field("races", "null");
  }
  o += "  \"classes\": [";
  for (size_t k = 0; k < views.size(); k++) o += (k ? ",\n" : "\n") + json_class(e, c, views[k]);
  return o + (views.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace vlt
