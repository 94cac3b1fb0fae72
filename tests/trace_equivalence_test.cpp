// Trace equivalence: the schedules, traces and outputs of a fixed set of runs, recorded in
// tests/traces/recorded.txt, stay exactly as they were.
//
// The set: every concurrent case of tests/cases (a source with "cobegin"),
// every program of examples/ and doc/examples/, and the programs of
// tests/traces/ (those with a NAME.keys file run again as often as its
// keys ask, in one vlt2int), each under fair and unfair scheduling, from another seed,
// under the priority strategy, and in virtual time. Programs that use the clock (sleep, clock, a timeout)
// are left out of the real-time runs, whose schedule depends on the speed of
// the machine. Each run is made
// twice: with -t, whose standard output (the trace with the program's
// output between its lines) is recorded as its line count and a hash, and
// without, whose standard output and post-mortem report are recorded as a
// hash.
//
// A change that alters any of them fails here. When the change is meant
// (a new program in the set, a fault fixed on purpose), tests/traces/update.sh
// records the set afresh; the commit that does so says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "analysis/diagnostics.h"
#include "vlt2int/driver.h"
#include "interpreter/machine.h"
#include "interpreter/observer.h"
#include "analysis/priorities.h"
#include "interpreter/ticks.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;

// FNV-1a, 64 bits: enough to tell one trace from another.
struct fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  }
};

// A console that hashes its output instead of keeping it, and counts its lines.
class hashing_console : public vlt::string_console {
 public:
  using string_console::string_console;
  void write(std::string_view text) override {
    hash.add(text);
    lines += uint64_t(std::count(text.begin(), text.end(), '\n'));
  }
  fnv hash;
  uint64_t lines = 0;
};

struct program {
  std::string path;  // relative to the source tree, without ".vlt"
  bool timed;        // uses the clock
  bool may_fail;     // a program of the guide, which may show a compile error
};

// The answers to the rerun question of a program that runs more than once
// (NAME.keys), or nothing for a single run.
std::string rerun_keys(const std::string& path) {
  fs::path keys = fs::path(VELTRA_SOURCE_DIR) / (path + ".keys");
  return fs::exists(keys) ? slurp(keys) : std::string();
}

struct run {
  std::string path;
  std::vector<std::string> options;

  std::string key() const {
    std::string k = path + " ";
    if (options.empty()) return k + "none";
    for (size_t i = 0; i < options.size(); i++) k += (i ? "," : "") + options[i];
    return k;
  }
};

std::vector<program> programs() {
  const fs::path root = VELTRA_SOURCE_DIR;
  std::vector<program> progs;
  auto add_dir = [&](const char* dir, bool only_concurrent, bool may_fail) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / dir))
      if (e.path().extension() == ".vlt") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      fs::path src = root / dir / (n + ".vlt");
      std::string text = slurp(src);
      if (only_concurrent && !veltra_test::is_concurrent(text)) continue;
      // A case that is only compiled (no expected output) is not run.
      if (only_concurrent && !fs::exists(root / dir / (n + ".out"))) continue;
      progs.push_back({std::string(dir) + "/" + n, veltra_test::uses_clock(text), may_fail});
    }
  };
  add_dir("tests/cases", true, false);
  add_dir("examples", false, false);
  add_dir("doc/examples", false, true);
  add_dir("tests/traces", false, false);
  return progs;
}

struct record {
  uint64_t trace_lines = 0;
  uint64_t trace_hash = 0;
  uint64_t output_hash = 0;

  bool operator==(const record&) const = default;
};

std::string hex(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
  return b;
}

std::string line_of(const run& r, const record& rec) {
  return r.key() + " " + std::to_string(rec.trace_lines) + " " + hex(rec.trace_hash) + " " +
         hex(rec.output_hash);
}

// Compiles each program once into its own directory and makes its runs.
class recorder {
 public:
  explicit recorder(fs::path dir) : dir_(std::move(dir)) {}

  // Compiles the program (once); false, with the compiler's output, if it has errors.
  bool compile(const std::string& path, std::string* out = nullptr) {
    auto it = compiled_.find(path);
    if (it != compiled_.end()) return it->second;
    const fs::path root = VELTRA_SOURCE_DIR;
    std::string name = fs::path(path).filename().string();
    fs::path work = dir_ / path;
    fs::create_directories(work);
    fs::copy_file(root / (path + ".vlt"), work / (name + ".vlt"), fs::copy_options::overwrite_existing);
    std::string text;
    auto collect = [&](std::string_view t) { text += t; };
    fs::path cwd = fs::current_path();
    fs::current_path(work);
    bool ok = vlt::run_compiler({name}, collect, collect) == 0;
    fs::current_path(cwd);
    if (out) *out = text;
    return compiled_[path] = ok;
  }

  // The object file of a compiled program.
  fs::path object(const std::string& path) const { return dir_ / path / fs::path(path).filename(); }

  record make(const run& r) {
    const fs::path root = VELTRA_SOURCE_DIR;
    std::string name = fs::path(r.path).filename().string();
    fs::path work = dir_ / r.path;
    std::string input;
    if (fs::exists(root / (r.path + ".in"))) input = slurp(root / (r.path + ".in"));
    const std::string keys = rerun_keys(r.path);
    input += keys;
    std::vector<std::string> args;
    if (keys.empty()) args.push_back("-1");
    args.insert(args.end(), r.options.begin(), r.options.end());
    // Run in the program's directory, by its name, as a user would: the
    // output names the report without a directory that depends on where
    // the tests run.
    const std::string& obj = name;
    fs::path pmd = work / (name + ".pmd");
    fs::path cwd = fs::current_path();
    fs::current_path(work);

    record rec;
    {
      std::vector<std::string> traced = args;
      traced.push_back("-t");
      traced.push_back(obj);
      hashing_console con(input);
      vlt::run_interpreter(traced, con);
      rec.trace_lines = con.lines;
      rec.trace_hash = con.hash.h;
    }
    {
      fs::remove(pmd);
      std::vector<std::string> plain = args;
      plain.push_back(obj);
      vlt::string_console con(input);
      vlt::run_interpreter(plain, con);
      fnv h;
      h.add(con.output());
      if (fs::exists(pmd)) {
        h.add("\f");
        h.add(slurp(pmd));
      }
      rec.output_hash = h.h;
    }
    fs::current_path(cwd);
    return rec;
  }

 private:
  fs::path dir_;
  std::map<std::string, bool> compiled_;
};

// The runs of the set: each program in virtual time under fair and unfair
// scheduling, from another seed and under the priority strategy, and the
// first three in real time unless it uses the clock.
std::vector<run> runs(recorder& rec) {
  std::vector<run> rs;
  for (const program& p : programs()) {
    std::string out;
    if (!rec.compile(p.path, &out)) {
      EXPECT_TRUE(p.may_fail) << p.path << " does not compile:\n" << out;
      continue;
    }
    if (!p.timed) {
      rs.push_back({p.path, {}});
      rs.push_back({p.path, {"-u"}});
      rs.push_back({p.path, {"-s7"}});
    }
    rs.push_back({p.path, {"-v"}});
    rs.push_back({p.path, {"-v", "-u"}});
    rs.push_back({p.path, {"-v", "-s7"}});
    rs.push_back({p.path, {"-v", "-p3:40"}});
  }
  return rs;
}

const fs::path recorded_file = fs::path(VELTRA_SOURCE_DIR) / "tests/traces/recorded.txt";

std::map<std::string, std::string> read_recorded() {
  std::map<std::string, std::string> lines;
  std::istringstream in(slurp(recorded_file));
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream words(l);
    std::string path, options;
    words >> path >> options;
    lines[path + " " + options] = l;
  }
  return lines;
}

TEST(TraceEquivalence, RecordedRunsAreUnchanged) {
  const fs::path dir = fs::path(::testing::TempDir()) / "vlttraces";
  fs::remove_all(dir);
  recorder rec(dir);
  std::vector<run> set = runs(rec);

  if (std::getenv("VELTRA_UPDATE_TRACES")) {
    std::string text =
        "# Trace equivalence (tests/trace_equivalence_test.cpp): program, options,\n"
        "# lines and hash of the traced run's output, hash of the plain run's output\n"
        "# and report. Written by tests/traces/update.sh.\n";
    for (const run& r : set) text += line_of(r, rec.make(r)) + "\n";
    std::ofstream(recorded_file, std::ios::binary) << text;
    GTEST_SKIP() << "recorded " << set.size() << " runs in " << recorded_file;
  }

  std::map<std::string, std::string> recorded = read_recorded();
  const char* how = "\n(if the change is meant, run tests/traces/update.sh and say why in the commit)";
  for (const run& r : set) {
    auto it = recorded.find(r.key());
    if (it == recorded.end()) {
      ADD_FAILURE() << "no recorded run " << r.key() << how;
      continue;
    }
    EXPECT_EQ(it->second, line_of(r, rec.make(r))) << how;
    recorded.erase(it);
  }
  for (const auto& [key, line] : recorded) ADD_FAILURE() << "recorded run " << key << " is no longer in the set" << how;
}

// ---- the fast loop against the traced one ----
//
// The record holds the traces, which the slow instantiation of the loop
// writes; the runs without a trace go through the fast one, and their
// output alone would miss a schedule that differs without showing. So
// every run of the set is made again on a machine of its own, once traced
// and once not, and the two must report the same events through the
// observer seam at the same statement counts, with the same clock, slice
// and generator state, and end alike. In place of the time of day, a
// source that advances only when waited on makes the runs of real time
// repeatable too.

// A hash of every event of the runs, with the machine's state at it, and
// one of the events other than the scheduling decisions. Without
// decisions, it does not follow each decision: the machine then makes its
// decisions ahead, in batches. With memory it also asks for the memory
// events, which go through the loop that watches the cells, and keeps a
// hash of them apart.
class event_log : public vlt::observer {
 public:
  explicit event_log(bool decisions = true, bool memory = false) : decisions_(decisions), memory_(memory) {}
  fnv h, others, cells;
  uint64_t events = 0, cell_events = 0;

  void note(const vlt::machine& m, int kind, int a = 0, int b = 0, int c = 0, int d = 0) {
    const int64_t v[] = {kind, a, b, c, d, m.stmtcount, m.clock, m.slice, m.curpr, int64_t(m.rng), m.status};
    const std::string_view bytes(reinterpret_cast<const char*>(v), sizeof v);
    h.add(bytes);
    if (kind != 7) others.add(bytes);
    events++;
  }
  void run_started(const vlt::machine& m) override { note(m, 1); }
  void run_ended(const vlt::machine& m) override { note(m, 2, m.proctab[m.curpr].pc, m.nactive); }
  void process_started(const vlt::machine& m, int p) override { note(m, 3, p); }
  void process_ended(const vlt::machine& m, int p) override { note(m, 4, p); }
  void blocked(const vlt::machine& m, int p, vlt::wait_kind k, int object, int at) override {
    note(m, 5, p, int(k), object, at);
  }
  void released(const vlt::machine& m, int p, int by, int object) override { note(m, 6, p, by, object); }
  void scheduled(const vlt::machine& m, int p) override {
    if (decisions_) note(m, 7, p, m.proctab[p].pc);
  }
  uint32_t interests() const override {
    uint32_t mask = observer::interests() | (memory_ ? vlt::interest::memory : 0);
    return decisions_ ? mask : mask & ~vlt::interest::each_decision;
  }
  void cell_read(const vlt::machine& m, int p, int first, int n, int at) override { cell(m, 0, p, first, n, at); }
  void cell_written(const vlt::machine& m, int p, int first, int n, int at) override { cell(m, 1, p, first, n, at); }
  void semaphore_taken(const vlt::machine& m, int p, int sem, int at) override { note(m, 8, p, sem, at); }

 private:
  void cell(const vlt::machine& m, int write, int p, int first, int n, int at) {
    const int64_t v[] = {write, p, first, n, at, m.stmtcount};
    cells.add(std::string_view(reinterpret_cast<const char*>(v), sizeof v));
    cell_events++;
  }
  bool decisions_, memory_;
};

// Diagnostics seen through an observer that follows each decision, so
// that the machine makes every decision on its own.
class each_decision : public vlt::observer {
 public:
  explicit each_decision(vlt::diagnostics& d) : d_(d) {}
  void run_started(const vlt::machine& m) override { d_.run_started(m); }
  void run_ended(const vlt::machine& m) override { d_.run_ended(m); }
  void process_started(const vlt::machine& m, int p) override { d_.process_started(m, p); }
  void process_ended(const vlt::machine& m, int p) override { d_.process_ended(m, p); }
  void blocked(const vlt::machine& m, int p, vlt::wait_kind k, int object, int at) override {
    d_.blocked(m, p, k, object, at);
  }
  void released(const vlt::machine& m, int p, int by, int object) override { d_.released(m, p, by, object); }
  void scheduled(const vlt::machine& m, int p) override { d_.scheduled(m, p); }
  void semaphore_taken(const vlt::machine& m, int p, int sem, int at) override { d_.semaphore_taken(m, p, sem, at); }
  void nobody_waited(const vlt::machine& m, int p, int object, int at) override { d_.nobody_waited(m, p, object, at); }
  void semaphore_initialised(const vlt::machine& m, int sem) override { d_.semaphore_initialised(m, sem); }

 private:
  vlt::diagnostics& d_;
};

// The runs of one program under one setting, as vlt2int makes them (one,
// or one for each rerun its keys ask for), traced or not; the log of their events.
event_log observed(const vlt::program_tables& t, const vlt::objorder* code, const std::string& input, int runs,
                   const vlt::run_settings& set, uint64_t seed, bool decisions = true, bool memory = false) {
  vlt::string_console con(input);
  vlt::stepping_ticks ticks;
  vlt::priority_strategy prio;
  event_log log(decisions, memory);
  auto m = std::make_unique<vlt::machine>();
  m->prog = &t;
  m->code = code;
  m->con = &con;
  m->set = set;
  m->ticks = &ticks;
  m->rng = seed;
  if (set.priority_depth != 0) m->strat = &prio;
  m->obs = &log;
  for (int k = 0; k < runs; k++) vlt::interpret(*m);
  return log;
}

// A program of the set, loaded, with what its runs read and how many of them vlt2int makes.
struct loaded_program {
  std::string path;
  std::string object;  // the object file
  uint64_t hash = 0;   // of its bytes
  std::unique_ptr<vlt::program_tables> t = std::make_unique<vlt::program_tables>();
  std::unique_ptr<vlt::objorder[]> code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
  std::string input;
  int runs = 1;
};

struct setting {
  const char* name;
  vlt::run_settings set;
  uint64_t seed;
};

// Calls f for every program of the set under each of a few settings.
template <class F>
void for_each_setting(const fs::path& dir, F f) {
  fs::remove_all(dir);
  recorder rec(dir);
  auto make = [](bool fair, bool virtual_time, int depth) {
    vlt::run_settings set;
    set.fair = fair;
    set.virtual_time = virtual_time;
    set.priority_depth = depth;
    set.priority_steps = depth ? 40 : 0;
    return set;
  };
  // Virtual time at a slow rate too, where the clock's ticks and the ends
  // of sleeps fall inside stretches of computation that they end within a
  // tick at the default rate.
  vlt::run_settings slow_ticks = make(true, true, 0);
  slow_ticks.virtual_rate = 10000;
  const setting settings[] = {
      {"fair", make(true, false, 0), vlt::first_seed},           {"unfair", make(false, false, 0), vlt::first_seed},
      {"seed 7", make(true, false, 0), 7},                       {"virtual", make(true, true, 0), vlt::first_seed},
      {"virtual unfair", make(false, true, 0), vlt::first_seed}, {"priorities", make(true, true, 3), vlt::first_seed},
      {"virtual, 10000 a tick", slow_ticks, vlt::first_seed},
  };
  for (const program& p : programs()) {
    if (!rec.compile(p.path)) continue;  // the record's test reports it
    loaded_program l;
    l.path = p.path;
    l.object = rec.object(p.path).string() + ".obj";
    std::string bytes;
    ASSERT_EQ(vlt::loaded, vlt::readobject(l.object, *l.t, l.code.get(), nullptr, nullptr, &bytes)) << p.path;
    l.hash = vlt::object_hash(bytes);
    const fs::path root = VELTRA_SOURCE_DIR;
    if (fs::exists(root / (p.path + ".in"))) l.input = slurp(root / (p.path + ".in"));
    const std::string keys = rerun_keys(p.path);
    l.runs = 1 + int(std::count(keys.begin(), keys.end(), 'r'));
    for (const setting& s : settings) f(l, s);
  }
}

TEST(TraceEquivalence, FastLoopSeesTheTracedRunsEvents) {
  int compared = 0;
  for_each_setting(fs::path(::testing::TempDir()) / "vltfastslow", [&](const loaded_program& l, const setting& s) {
    vlt::run_settings set = s.set;
    event_log fast = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed);
    // The decisions made ahead, in batches, leave every other event as it
    // was, with the generator, the slice and the count at it.
    event_log batched = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed, false);
    set.trace = true;
    event_log slow = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed);
    EXPECT_EQ(slow.events, fast.events) << l.path << ", " << s.name;
    EXPECT_EQ(slow.h.h, fast.h.h) << l.path << ", " << s.name;
    EXPECT_EQ(fast.others.h, batched.others.h) << l.path << ", " << s.name << ", in batches";
    compared++;
  });
  EXPECT_GT(compared, 300);
}

// The loop that watches the cells runs every program as the others do, and
// reports the same reads and writes traced or not.
TEST(TraceEquivalence, WatchedLoopRunsAsTheOthers) {
  int compared = 0;
  uint64_t cells = 0;
  for_each_setting(fs::path(::testing::TempDir()) / "vltwatched", [&](const loaded_program& l, const setting& s) {
    vlt::run_settings set = s.set;
    event_log fast = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed);
    event_log watched = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed, true, true);
    set.trace = true;
    event_log traced = observed(*l.t, l.code.get(), l.input, l.runs, set, s.seed, true, true);
    EXPECT_EQ(fast.events, watched.events) << l.path << ", " << s.name;
    EXPECT_EQ(fast.h.h, watched.h.h) << l.path << ", " << s.name;
    EXPECT_EQ(watched.h.h, traced.h.h) << l.path << ", " << s.name << ", traced";
    EXPECT_EQ(watched.cell_events, traced.cell_events) << l.path << ", " << s.name << ", traced";
    EXPECT_EQ(watched.cells.h, traced.cells.h) << l.path << ", " << s.name << ", traced";
    cells += watched.cell_events;
    compared++;
  });
  EXPECT_GT(compared, 300);
  EXPECT_GT(cells, 100000u);
}

// The diagnostics of every run's halt, told of each decision or not (and
// then the decisions are made ahead, in batches): the reports.
std::string diagnosed(const loaded_program& l, const setting& s, bool each) {
  vlt::string_console con(l.input);
  vlt::stepping_ticks ticks;
  vlt::priority_strategy prio;
  vlt::diagnostics diag(*l.t, l.code.get(), {l.object, l.hash, l.path + ".vlt"});
  each_decision forward(diag);
  auto m = std::make_unique<vlt::machine>();
  m->prog = l.t.get();
  m->code = l.code.get();
  m->con = &con;
  m->set = s.set;
  m->ticks = &ticks;
  m->rng = s.seed;
  if (s.set.priority_depth != 0) m->strat = &prio;
  m->obs = each ? static_cast<vlt::observer*>(&forward) : &diag;
  std::string reports;
  for (int k = 0; k < l.runs; k++)
    if (!vlt::interpret(*m)) reports += diag.report(*m);
  return reports;
}

TEST(TraceEquivalence, DiagnosticsNeedNotSeeEachDecision) {
  int halts = 0;
  for_each_setting(fs::path(::testing::TempDir()) / "vltdiagnosed", [&](const loaded_program& l, const setting& s) {
    std::string each = diagnosed(l, s, true);
    EXPECT_EQ(each, diagnosed(l, s, false)) << l.path << ", " << s.name;
    halts += !each.empty();
  });
  EXPECT_GT(halts, 50);
}

}  // namespace
