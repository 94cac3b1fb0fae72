// Exploration: trials of one program on many threads, their outcome classes, and the table.
#include "analysis/explore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "analysis/diagnostics.h"
#include "analysis/replay.h"

namespace vlt {

namespace {

// FNV-1a, 64 bits: which output a run gave.
uint64_t hash_of(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// " p@line:col": process p at the place of instruction pc, or at "#pc"
// when no line is known.
void add_place(std::string& key, int p, const sourcemap& map, int pc) {
  char b[48];
  int line = map.line_of(pc);
  if (line > 0) std::snprintf(b, sizeof b, " %d@%d:%d", p, line, map.col_of(pc));
  else std::snprintf(b, sizeof b, " %d@#%d", p, pc);
  key += b;
}

}  // namespace

uint64_t run_seed(uint64_t base, uint64_t i) {
  // The finaliser of splitmix64 over i times the golden gamma: a bijection
  // that maps 0 to 0.
  uint64_t z = i * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return base ^ (z ^ (z >> 31));
}

// ---- one trial ----

void trial::watcher::run_started(const machine&) {
  for (int& a : at) a = -1;
  decisions = 0;
}

void trial::watcher::blocked(const machine&, int p, wait_kind, int, int where) {
  if (p >= 0 && p <= pmax) at[p] = where;
}

trial::trial(const program_tables& t, const objorder* code, const std::string& input, const run_settings& set)
    : m_(std::make_unique<machine>()), con_(input) {
  m_->prog = &t;
  m_->code = code;
  m_->con = &con_;
  m_->set = set;
  m_->set.virtual_time = true;
  m_->set.trace = false;
  m_->set.delay = 0;
  m_->prio = &prio_;
}

void trial::run(uint64_t seed, observer* obs) {
  machine& m = *m_;
  // What a run leaves for the next one in vlt2int (the statement limit
  // max_statements set, the look-ahead character, the colours) starts as
  // when vlt2int starts.
  m.rng = seed;
  m.stmtlimit = first_stmtlimit;
  m.ch = ' ';
  m.textattr = m.backattr = -1;
  m.obs = obs ? obs : &watch_;
  con_.rewind();
  interpret(m);
  m.obs = &watch_;
}

outcome trial::result(const sourcemap& map) const {
  const machine& m = *m_;
  outcome o;
  o.read_input = con_.input_asked();
  char b[48];
  if (m.status == finished) {
    o.normal = true;
    std::snprintf(b, sizeof b, "N%016llx:%zu", (unsigned long long)hash_of(con_.output()), con_.output().size());
    o.key.assign(b);
    return o;
  }
  std::snprintf(b, sizeof b, "%c%d", m.status == deadlock ? 'D' : m.status == steplimit ? 'L' : 'H', int(m.status));
  o.key.assign(b);
  if (m.status == steplimit) return o;
  if (m.status == deadlock) {
    for (int p = 0; p <= m.nproc && p <= pmax; p++) {
      const procrec& r = m.proctab[p];
      if (r.active && r.suspend != 0) add_place(o.key, p, map, watch_.at[p]);
    }
    return o;
  }
  // Any other halt: the instruction that failed, in the process whose code it was.
  int fetch = halted_process(m);
  int at = m.stmtcount == 0 ? -1 : m.proctab[fetch].pc - 1;
  add_place(o.key, fetch, map, at);
  return o;
}

// ---- many trials ----

namespace {

struct tally {
  outcome what;
  uint64_t runs = 0;
  uint64_t first = 0;
};

// What the workers share: the next run to make, and what the progress line shows.
struct shared_work {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> halted{0};
  std::atomic<int> finished{0};
  std::mutex lock;  // for keys and failure
  std::unordered_set<std::string> keys;
  std::atomic<bool> failed{false};  // a worker failed (out of memory): the others stop too
  std::exception_ptr failure;       // the first worker's failure, raised again after the join
};

void work(const program_tables& t, const objorder* code, const sourcemap& map, const std::string& input,
          const explore_settings& s, const run_settings& set, shared_work& w,
          std::unordered_map<std::string, tally>& mine) try {
  trial tr(t, code, input, set);
  for (;;) {
    if (s.stop && s.stop->load(std::memory_order_relaxed)) break;
    if (w.failed.load(std::memory_order_relaxed)) break;
    uint64_t i = w.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.runs) break;
    tr.run(run_seed(s.seed, i));
    outcome o = tr.result(map);
    auto [it, fresh] = mine.try_emplace(o.key);
    tally& c = it->second;
    if (fresh) {  // this worker's runs come in increasing order: the first is its lowest
      c.what = o;
      c.first = i;
      std::lock_guard<std::mutex> g(w.lock);
      w.keys.insert(o.key);
    }
    c.runs++;
    if (!o.normal) w.halted.fetch_add(1, std::memory_order_relaxed);
    w.done.fetch_add(1, std::memory_order_relaxed);
  }
  w.finished.fetch_add(1, std::memory_order_release);
} catch (...) {
  {
    std::lock_guard<std::mutex> g(w.lock);
    if (!w.failure) w.failure = std::current_exception();
  }
  w.failed.store(true, std::memory_order_relaxed);
  w.finished.fetch_add(1, std::memory_order_release);
}

}  // namespace

int32_t priority_steps(const program_tables& t, const objorder* code, const std::string& input,
                       const run_settings& set, uint64_t seed) {
  run_settings slices = set;
  slices.priority_depth = 0;
  trial pilot(t, code, input, slices);
  pilot.run(seed);
  return std::max<int32_t>(1, pilot.decisions());
}

exploration explore(const program_tables& t, const objorder* code, const sourcemap& map,
                    const std::string& input, const explore_settings& s) {
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  exploration e;
  e.set = s.set;
  e.set.virtual_time = true;
  if (e.set.priority_depth != 0 && e.set.priority_steps <= 0)
    e.set.priority_steps = priority_steps(t, code, input, e.set, s.seed);
  e.jobs = int(std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(std::max(1, s.jobs)), s.runs)));

  shared_work w;
  std::vector<std::unordered_map<std::string, tally>> found(size_t(e.jobs));
  std::vector<std::thread> workers;
  try {
    for (int k = 0; k < e.jobs; k++)
      workers.emplace_back(work, std::cref(t), code, std::cref(map), std::cref(input), std::cref(s),
                           std::cref(e.set), std::ref(w), std::ref(found[size_t(k)]));
  } catch (const std::system_error&) {
    // The system gives fewer threads than asked for: the runs share those
    // it gave, which changes nothing in the table.
    if (workers.empty()) throw;
    e.jobs = int(workers.size());
  }
  double shown = 0;
  while (w.finished.load(std::memory_order_acquire) < e.jobs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s.progress && seconds() - shown >= 0.2) {
      shown = seconds();
      size_t n;
      {
        std::lock_guard<std::mutex> g(w.lock);
        n = w.keys.size();
      }
      s.progress(w.done.load(), w.halted.load(), n, shown);
    }
  }
  for (std::thread& th : workers) th.join();
  if (w.failure) std::rethrow_exception(w.failure);

  std::unordered_map<std::string, outcome_class> merged;
  for (auto& part : found)
    for (auto& [key, c] : part) {
      auto [it, fresh] = merged.try_emplace(key);
      outcome_class& m = it->second;
      if (fresh || c.first < m.first) {
        m.what = c.what;
        m.first = c.first;
      }
      m.runs += c.runs;
    }
  for (auto& [key, c] : merged) {
    c.seed = run_seed(s.seed, c.first);
    e.classes.push_back(c);
  }
  std::sort(e.classes.begin(), e.classes.end(), [](const outcome_class& a, const outcome_class& b) {
    if (a.what.normal != b.what.normal) return !a.what.normal;
    return a.runs != b.runs ? a.runs > b.runs : a.first < b.first;
  });
  e.runs = w.done.load();
  e.halted = w.halted.load();
  e.stopped = e.runs < s.runs;
  e.seconds = seconds();
  return e;
}

int explore_status(const exploration& e) {
  if (e.halted > 0) return 3;
  return e.classes.size() > 1 ? 7 : 0;
}

// ---- the table ----

namespace {

// Classes shown with their replay command, abnormal and normal ones; the
// rest are summed up in one line each.
constexpr size_t shown_halts = 20;
constexpr size_t shown_ends = 10;
// Abnormal classes whose first run's diagnostics are shown.
constexpr size_t diagnosed_classes = 5;

std::string share(uint64_t part, uint64_t whole) {
  double pct = whole ? 100.0 * double(part) / double(whole) : 0;
  char b[32];
  if (pct > 0 && pct < 0.1) return "<0.1%";
  std::snprintf(b, sizeof b, "%.1f%%", pct);
  return b;
}

std::string runs_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

// The index of the first line in which a and b differ (one may end first).
size_t first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) k++;
  return k;
}

std::string indented(const std::string& text, const char* by) {
  std::string out;
  for (const std::string& l : lines_of(text)) out += by + l + "\n";
  return out;
}

std::string strategy_text(const run_settings& set) {
  if (set.priority_depth != 0)
    return "random priorities of depth " + std::to_string(set.priority_depth) + " over " +
           std::to_string(set.priority_steps) + " steps";
  return set.fair ? "random slices" : "random slices, unfair";
}

}  // namespace

std::string explore_report(const exploration& e, const explore_context& c) {
  const size_t n = e.classes.size();
  std::string out = "\nExplored " + std::to_string(e.runs) + (e.stopped ? " of " + std::to_string(c.requested) : "") +
                    (e.runs == 1 ? " schedule of " : " schedules of ") + c.objarg + " (" + strategy_text(e.set) +
                    "; seeds from " + std::to_string(c.seed) + ")" + (e.stopped ? ", stopped" : "") + ": " +
                    std::to_string(n) + (n == 1 ? " outcome" : " outcomes") + "\n\n";

  // The classes shown: the abnormal ones first, as explore sorted them.
  std::vector<size_t> shown;
  size_t halts = 0, ends = 0;
  uint64_t hidden_halts = 0, hidden_ends = 0, hidden_halt_runs = 0, hidden_end_runs = 0;
  for (size_t k = 0; k < n; k++) {
    const outcome_class& oc = e.classes[k];
    if (oc.what.normal ? ends++ < shown_ends : halts++ < shown_halts) {
      shown.push_back(k);
    } else if (oc.what.normal) {
      hidden_ends++;
      hidden_end_runs += oc.runs;
    } else {
      hidden_halts++;
      hidden_halt_runs += oc.runs;
    }
  }

  // The first runs again: the program's output (after the lines that start
  // a run), and the diagnostics of the halts.
  trial tr(c.t, c.code, c.input, e.set);
  diagnostics diag(c.t, c.code, c.files);
  std::vector<std::vector<std::string>> outputs(shown.size());
  std::vector<std::string> reports(shown.size());
  size_t diagnosed = 0;
  for (size_t k = 0; k < shown.size(); k++) {
    const outcome_class& oc = e.classes[shown[k]];
    bool diagnose = !oc.what.normal && c.diagnostics && diagnosed < diagnosed_classes;
    if (!oc.what.normal && !diagnose) continue;
    tr.run(oc.seed, diagnose ? &diag : nullptr);
    outputs[k] = lines_of(tr.output());
    outputs[k].erase(outputs[k].begin(), outputs[k].begin() + std::min<size_t>(4, outputs[k].size()));
    if (diagnose) {
      reports[k] = diag.report(tr.state());
      diagnosed++;
    }
  }
  // Where different normal outputs part: each against the most frequent
  // one, which is shown at the line where the second differs from it.
  int top = -1, second = -1;
  for (size_t k = 0; k < shown.size(); k++)
    if (e.classes[shown[k]].what.normal) {
      if (top < 0) top = int(k);
      else if (second < 0) second = int(k);
    }

  replay_facts f;
  f.objarg = c.objarg;
  f.set = e.set;
  f.input_name = c.input_name;
  for (size_t k = 0; k < shown.size(); k++) {
    const outcome_class& oc = e.classes[shown[k]];
    std::string what = "normal end";
    if (oc.what.normal && second >= 0) {
      const auto& mine = outputs[k];
      const auto& other = outputs[size_t(int(k) == top ? second : top)];
      size_t at = first_difference(mine, other);
      what += at < mine.size() ? ", output line " + std::to_string(at + 1) + ": " + mine[at]
                               : ", output ends after line " + std::to_string(mine.size());
    } else if (!oc.what.normal) {
      what = oc.what.key[0] == 'D' ? "deadlock" : oc.what.key[0] == 'L' ? "statement limit" : "abnormal halt";
      // A halt's report names the place in its first line: it stands for the class.
      size_t at = reports[k].find("abnormal halt in ");
      if (oc.what.key[0] == 'H' && at != std::string::npos) {
        size_t from = reports[k].rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        what = reports[k].substr(from, reports[k].find('\n', at) - from);
      }
    }
    out += "outcome " + std::to_string(k + 1) + ": " + runs_text(oc.runs) + " (" + share(oc.runs, e.runs) +
           "), first run " + std::to_string(oc.first) + ": " + what + "\n";
    f.seed = oc.seed;
    f.read_input = oc.what.read_input;
    out += "    replay: " + replay_command(f) + "\n";
    if (!reports[k].empty()) out += indented(reports[k], "    ");
  }
  bool unnamed_input = false;
  for (size_t k : shown) unnamed_input |= e.classes[k].what.read_input && c.input_name.empty();
  if (unnamed_input) out += "(FILE: a file with the input this exploration read)\n";
  if (hidden_halts > 0)
    out += "... and " + std::to_string(hidden_halts) + " more abnormal outcomes in " + runs_text(hidden_halt_runs) + "\n";
  if (hidden_ends > 0)
    out += "... and " + std::to_string(hidden_ends) + " more normal ends with other outputs in " +
           runs_text(hidden_end_runs) + "\n";

  out += "\n";
  if (e.halted > 0)
    out += std::to_string(e.halted) + " of " + runs_text(e.runs) + " (" + share(e.halted, e.runs) +
           ") halted abnormally.\n";
  else if (n > 1)
    out += "Every run ended normally, with " + std::to_string(n) + " different outputs.\n";
  else
    out += "Every run ended normally with the same output.\n";
  return out;
}

}  // namespace vlt
