// Every example program compiles and checks itself, under fair and under
// unfair scheduling: its run ends normally with one line "PASS: ..." and
// no line "FAIL...". An example that uses the clock runs in virtual time,
// where its schedule does not depend on the speed of the machine. An example meant to halt (the deadlock) has its
// expected post-mortem report in tests/examples/NAME.pmd (and, when the
// unfair run's report differs, in NAME.unfair.pmd); its run must halt and
// leave exactly that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;

std::vector<std::string> example_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(VELTRA_EXAMPLES_DIR))
    if (e.path().extension() == ".vlt") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct example_run {
  std::string name;
  bool unfair;
};

void PrintTo(const example_run& r, std::ostream* os) { *os << r.name << (r.unfair ? " -u" : ""); }

class Example : public ::testing::TestWithParam<example_run> {};

TEST_P(Example, ChecksItself) {
  const example_run& ex = GetParam();
  const fs::path dir = fs::path(::testing::TempDir()) / ("vltexample_" + ex.name + (ex.unfair ? "_u" : ""));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(VELTRA_EXAMPLES_DIR) / (ex.name + ".vlt"), dir / (ex.name + ".vlt"));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);

  std::string compiled;
  auto collect = [&](std::string_view t) { compiled += t; };
  ASSERT_EQ(0, vlt::run_compiler({ex.name}, collect, collect)) << compiled;
  vlt::string_console con;
  std::vector<std::string> args = {"-1", ex.name};
  if (ex.unfair) args.insert(args.begin(), "-u");
  if (veltra_test::uses_clock(slurp(dir / (ex.name + ".vlt")))) args.insert(args.begin(), "-v");
  int status = vlt::run_interpreter(args, con);
  const std::string& out = con.output();

  const fs::path expected_dir = VELTRA_EXAMPLES_TESTS_DIR;
  fs::path expected_pmd = expected_dir / (ex.name + ".pmd");
  if (ex.unfair && fs::exists(expected_dir / (ex.name + ".unfair.pmd")))
    expected_pmd = expected_dir / (ex.name + ".unfair.pmd");
  if (fs::exists(expected_pmd)) {
    EXPECT_EQ(3, status) << out;
    EXPECT_EQ(slurp(expected_pmd), slurp(dir / (ex.name + ".pmd")));
  } else {
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("\nNormal program run.\n")) << out;
    int passes = 0, failures = 0;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("PASS: ", 0) == 0) passes++;
      if (l.rfind("FAIL", 0) == 0) failures++;
    }
    EXPECT_EQ(1, passes) << out;
    EXPECT_EQ(0, failures) << out;
  }
  fs::current_path(cwd);
}

std::vector<example_run> all_runs() {
  std::vector<example_run> runs;
  for (const std::string& n : example_names()) {
    runs.push_back({n, false});
    runs.push_back({n, true});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(all_runs()),
                         [](const ::testing::TestParamInfo<example_run>& info) {
                           return info.param.name + (info.param.unfair ? "_unfair" : "_fair");
                         });

}  // namespace
