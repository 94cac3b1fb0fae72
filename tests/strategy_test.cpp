// The priority strategy: one process at a time by priority, changes at random points, and runs that replay.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "tests/test_support.h"

namespace {

using veltra_test::tempdir;

// Three processes that write their letter eight times each, never blocking.
const char* const letters = R"(program letters;
process type writer(c: char);
var k: integer;
begin
  for k := 1 to 8 do write(c)
end;
var a, b, c: writer;
begin
  cobegin a('a'); b('b'); c('c') coend;
  writeln
end.
)";

std::string run_letters(const std::vector<std::string>& options, const std::string& prog) {
  vlt::string_console con;
  std::vector<std::string> args{"-1"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(prog);
  EXPECT_EQ(0, vlt::run_interpreter(args, con));
  const std::string& out = con.output();
  size_t at = out.find("...\n\n\n");
  return at == std::string::npos ? out : out.substr(at + 6, 24);
}

// The number of places where the writing passes from one process to another.
int switches(const std::string& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); i++) n += s[i] != s[i - 1];
  return n;
}

}  // namespace

// Without change points (depth 1) the processes run one after the other,
// in an order the seed draws; each change point adds at most one more
// switch; random slices switch all the time. The same seed, the same run.
TEST(Strategy, PrioritiesRunOneProcessAtATime) {
  tempdir d;
  std::ofstream(d / "letters.vlt") << letters;
  std::string console;
  auto sink = [&](std::string_view t) { console += t; };
  ASSERT_EQ(0, vlt::run_compiler({d / "letters.vlt", d / "letters.lst", d / "letters.obj"}, sink, sink)) << console;
  std::string prog = d / "letters";

  std::set<std::string> orders;
  for (int s = 1; s <= 12; s++) {
    std::string seed = "-s" + std::to_string(s);
    std::string one = run_letters({"-v", "-p1:10", seed}, prog);
    EXPECT_EQ(2, switches(one)) << one;
    orders.insert(one);
    EXPECT_EQ(one, run_letters({"-v", "-p1:10", seed}, prog));
    std::string three = run_letters({"-v", "-p3:10", seed}, prog);
    EXPECT_LE(switches(three), 4) << three;
    EXPECT_EQ(three, run_letters({"-v", "-P3:10", seed}, prog));
    EXPECT_GT(switches(run_letters({"-v", seed}, prog)), 4);
  }
  EXPECT_GE(orders.size(), 4u);  // of the 6 orders of three processes
}
