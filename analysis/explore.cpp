// Exploration: trials of one program on many threads, their outcome classes, and the table.
#include "analysis/explore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "interpreter/options.h"
#include "interpreter/postmortem.h"

namespace vlt {

namespace {

// FNV-1a, 64 bits: which output a run gave.
uint64_t hash_of(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// " p@line:col": process p (none when negative) at the place of
// instruction pc, or at "#pc" when no line is known.
void add_place(std::string& key, int p, const sourcemap& map, int pc) {
  char b[48];
  int line = map.line_of(pc);
  if (p >= 0) {
    key += ' ';
    key += std::to_string(p);
  }
  if (line > 0) std::snprintf(b, sizeof b, "@%d:%d", line, map.col_of(pc));
  else std::snprintf(b, sizeof b, "@#%d", pc);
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
  started = false;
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
  if (set.priority_depth != 0) m_->strat = &prio_;
}

void trial::run(uint64_t seed, observer* obs, strategy* strat) {
  machine& m = *m_;
  // What a run leaves for the next one in vlt2int (the statement limit
  // max_statements set, the look-ahead character, the colours) starts as
  // when vlt2int starts.
  m.rng = seed;
  m.stmtlimit = first_stmtlimit;
  m.ch = ' ';
  m.textattr = m.backattr = -1;
  fanout both;
  if (obs) {
    both.add(watch_);
    both.add(*obs);
  }
  m.obs = obs ? static_cast<observer*>(&both) : &watch_;
  strategy* const own = m.strat;
  if (strat) m.strat = strat;
  con_.rewind();
  interpret(m);
  m.obs = &watch_;
  m.strat = own;
}

outcome trial::result(const sourcemap& map) const {
  const machine& m = *m_;
  outcome o;
  o.read_input = con_.input_asked();
  char b[48];
  if (m.status == finished) {
    std::snprintf(b, sizeof b, "N%016llx:%zu", (unsigned long long)hash_of(con_.output()), con_.output().size());
    o.key.assign(b);
    return o;
  }
  o.kind = m.status == deadlock ? 'D' : m.status == steplimit ? 'L' : 'H';
  std::snprintf(b, sizeof b, "%c%d", o.kind, int(m.status));
  o.key.assign(b);
  if (m.status == steplimit) return o;
  if (m.status == deadlock) {
    for (int p = 0; p <= m.nproc && p <= pmax; p++) {
      const procrec& r = m.proctab[p];
      if (r.active && r.suspend != 0) add_place(o.key, p, map, watch_.at[p]);
    }
    return o;
  }
  // Any other halt: the instruction that failed, whichever process ran it.
  int fetch = halted_process(m);
  int at = m.stmtcount == 0 ? -1 : m.proctab[fetch].pc - 1;
  add_place(o.key, -1, map, at);
  o.line = map.line_of(at);
  o.column = map.col_of(at);
  types type;
  o.process = fetch == 0 ? std::string("main program") : address_name(m, m.proctab[fetch].pvaddr, type);
  return o;
}

// ---- many trials ----

namespace {

struct tally {
  outcome what;
  uint64_t runs = 0;
  uint64_t first = 0;
  std::map<std::string, uint64_t> processes;  // a halt's runs by process
};

// A worker's finds: its outcome classes, and its races by key.
struct finds {
  std::unordered_map<std::string, tally> classes;
  std::map<std::tuple<int, int, int>, race_class> races;
};

// What the workers share: the next run to make, and what the progress line shows.
struct shared_work {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> halted{0};
  std::atomic<int> finished{0};
  std::mutex lock;  // for keys and failure
  std::unordered_set<std::string> keys;
  std::atomic<uint64_t> unexpected{0};
  std::atomic<uint64_t> raced{0};
  std::atomic<bool> processes{false};
  std::atomic<bool> failed{false};  // a worker failed (out of memory): the others stop too
  std::exception_ptr failure;       // the first worker's failure, raised again after the join
};

// The runs one worker makes, until none is left or the exploration stops.
// between_runs, when given, is called after each run (on a worker that runs
// on the exploring thread itself).
void work(const program_tables& t, const objorder* code, const sourcemap& map, const std::string& input,
          const explore_settings& s, const run_settings& set, shared_work& w, finds& mine,
          const std::function<void()>& between_runs) try {
  trial tr(t, code, input, set);
  std::unique_ptr<race_detector> races;
  if (s.races) races = std::make_unique<race_detector>(t, code, map);
  for (;;) {
    if (s.stop && s.stop->load(std::memory_order_relaxed)) break;
    if (w.failed.load(std::memory_order_relaxed)) break;
    uint64_t i = w.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.runs) break;
    tr.run(run_seed(s.seed, i), races.get());
    outcome o = tr.result(map);
    if (races && !races->races().empty()) {
      w.raced.fetch_add(1, std::memory_order_relaxed);
      for (const race& r : races->races()) {
        auto [at, first] = mine.races.try_emplace(r.key);
        if (first) {  // this worker's runs come in increasing order: the first is its lowest
          at->second.found = r;
          at->second.report = races->describe(r);
          at->second.read_input = o.read_input;
          at->second.first = i;
        }
        at->second.runs++;
      }
    }
    auto [it, fresh] = mine.classes.try_emplace(o.key);
    tally& c = it->second;
    if (fresh) {  // this worker's runs come in increasing order: the first is its lowest
      // The runs of a normal class have one output: one grade for all.
      if (s.expect && o.normal()) o.expected = s.expect->met_by(tr.program_output());
      c.what = o;
      c.first = i;
      std::lock_guard<std::mutex> g(w.lock);
      w.keys.insert(o.key);
    }
    c.runs++;
    if (o.kind == 'H') c.processes[o.process]++;
    if (!o.normal()) w.halted.fetch_add(1, std::memory_order_relaxed);
    else if (!c.what.expected) w.unexpected.fetch_add(1, std::memory_order_relaxed);
    if (tr.started_processes() && !w.processes.load(std::memory_order_relaxed))
      w.processes.store(true, std::memory_order_relaxed);
    w.done.fetch_add(1, std::memory_order_relaxed);
    if (between_runs) between_runs();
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
  std::vector<finds> found(size_t(e.jobs));
  double shown = 0;
  auto show_progress = [&] {
    if (!s.progress || seconds() - shown < s.progress_every) return;
    shown = seconds();
    size_t n;
    {
      std::lock_guard<std::mutex> g(w.lock);
      n = w.keys.size();
    }
    s.progress(w.done.load(), w.halted.load(), n, shown);
  };
  if (e.jobs == 1) {
    // One worker: the runs are made here, with the progress between them,
    // so that an exploration needs no thread (there are none in a browser).
    work(t, code, map, input, s, e.set, w, found[0], show_progress);
  } else {
    std::vector<std::thread> workers;
    try {
      for (int k = 0; k < e.jobs; k++)
        workers.emplace_back(work, std::cref(t), code, std::cref(map), std::cref(input), std::cref(s),
                             std::cref(e.set), std::ref(w), std::ref(found[size_t(k)]), std::function<void()>());
    } catch (const std::system_error&) {
      // The system gives fewer threads than asked for: the runs share those
      // it gave, which changes nothing in the table.
      if (workers.empty()) throw;
      e.jobs = int(workers.size());
    }
    while (w.finished.load(std::memory_order_acquire) < e.jobs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      show_progress();
    }
    for (std::thread& th : workers) th.join();
  }
  if (w.failure) std::rethrow_exception(w.failure);

  std::unordered_map<std::string, outcome_class> merged;
  std::unordered_map<std::string, std::map<std::string, uint64_t>> counts;  // by name: in order
  std::map<std::tuple<int, int, int>, race_class> races;
  for (auto& part : found) {
    for (auto& [key, r] : part.races) {
      auto [it, fresh] = races.try_emplace(key);
      if (fresh || r.first < it->second.first) {
        it->second.found = r.found;
        it->second.report = r.report;
        it->second.read_input = r.read_input;
        it->second.first = r.first;
      }
      it->second.runs += r.runs;
    }
    for (auto& [key, c] : part.classes) {
      auto [it, fresh] = merged.try_emplace(key);
      outcome_class& m = it->second;
      if (fresh || c.first < m.first) {
        m.what = c.what;
        m.first = c.first;
      }
      m.runs += c.runs;
      for (auto& [name, n] : c.processes) counts[key][name] += n;
    }
  }
  for (auto& [key, r] : races) {
    r.seed = run_seed(s.seed, r.first);
    e.races.push_back(std::move(r));
  }
  std::stable_sort(e.races.begin(), e.races.end(), [](const race_class& a, const race_class& b) {
    return a.runs != b.runs ? a.runs > b.runs : a.first < b.first;
  });
  e.races_checked = s.races;
  e.races_fail = s.races_fail;
  e.raced = w.raced.load();
  for (auto& [key, c] : merged) {
    c.seed = run_seed(s.seed, c.first);
    for (auto& [name, n] : counts[key]) c.processes.emplace_back(name, n);
    std::stable_sort(c.processes.begin(), c.processes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    e.classes.push_back(c);
  }
  std::sort(e.classes.begin(), e.classes.end(), [](const outcome_class& a, const outcome_class& b) {
    if (a.what.normal() != b.what.normal()) return !a.what.normal();
    return a.runs != b.runs ? a.runs > b.runs : a.first < b.first;
  });
  e.runs = w.done.load();
  e.halted = w.halted.load();
  e.unexpected = w.unexpected.load();
  e.graded = s.expect && !s.expect->empty();
  e.processes = w.processes.load();
  e.stopped = e.runs < s.runs;
  e.seconds = seconds();
  return e;
}

int explore_status(const exploration& e) {
  if (e.halted > 0) return exit_abnormal;
  if (e.graded && e.unexpected > 0) return exit_unexpected;
  if (e.races_fail && e.raced > 0) return exit_race;
  if (e.graded) return exit_ok;
  return e.classes.size() > 1 && e.processes ? exit_outputs_differ : exit_ok;
}

}  // namespace vlt
