// Writing the listing's symbol table and code sections, against the old way with snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/large_source.h"
#include "bench/targets.h"
#include "common/opcodes.h"
#include "compiler/driver.h"
#include "compiler/errors.h"
#include "compiler/listing.h"

using namespace vlt;

namespace {

// The two sections as they were written before: a snprintf per line.
void old_write_tables(compiler_state& s) {
  const program_tables& t = s.t;
  lst(s, "\n\nSymbol table\n\n");
  lst(s, "     link   object      type          ref  normal  lvl  adr  aux  name\n\n");
  char line[160];
  for (int i = t.mainidx; i <= t.ntab; i++) {
    const tabrec& e = t.tab[i];
    std::snprintf(line, sizeof line, "%3d %5d   %s%-12s%5d   %5s%5d%5d%5d  ", i, e.link, kind_name(e.object),
                  type_name(e.type), e.ref, e.normal ? "TRUE" : "FALSE", e.lvl, e.adr, e.aux);
    lst(s, line);
    lst(s, e.name.str());
    lstln(s);
  }
  lst(s, "\nGenerated P-code\n\n");
  for (int i = 0; i < t.ncode; i++) {
    const order& o = s.code[i];
    std::snprintf(line, sizeof line, "%5d     %s%s%5d%10d ; %d\n", i, mnemonic(o.op), type_suffix(o.type), o.x,
                  o.y, o.line);
    lst(s, line);
  }
}

std::string example(const char* name) {
  std::ifstream in(std::string(VELTRA_EXAMPLES_DIR) + "/" + name + ".vlt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the sections of a compiled program, the old way (0) or the new (1),
// after the listing of its source, as the compiler does at its end; the
// listing is cut back each time to what the compilation left.
void write_sections(benchmark::State& state, const std::string& source) {
  auto s = compile_text(source);
  if (!s->success) {
    state.SkipWithError("the program does not compile");
    return;
  }
  const size_t before = s->listing.size();
  const bool fresh = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    s->listing.resize(before);
    if (fresh) write_tables(*s);
    else old_write_tables(*s);
    bytes += s->listing.size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["lines"] = double(s->t.ntab - s->t.mainidx + 1 + s->t.ncode);
}

void BM_listing_large(benchmark::State& state) { write_sections(state, vlt_bench::large_source()); }
BENCHMARK(BM_listing_large)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_listing_philosophers(benchmark::State& state) { write_sections(state, example("philosophers")); }
BENCHMARK(BM_listing_philosophers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

double old_over_new(const vlt_bench::results& r, const std::string& bench) {
  return r.ns_per_iteration(bench + "/0") / r.ns_per_iteration(bench + "/1");
}

const bool listing_targets =
    vlt_bench::add_target({4, "listing sections of the large program, old/new time",
                           [](const vlt_bench::results& r) { return old_over_new(r, "BM_listing_large"); }, 3,
                           false}) &&
    vlt_bench::add_target({4, "listing sections of examples/philosophers, old/new time",
                           [](const vlt_bench::results& r) { return old_over_new(r, "BM_listing_philosophers"); },
                           3, false});

}  // namespace
