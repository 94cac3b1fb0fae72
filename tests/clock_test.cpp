// The clock against the time of day: the cases tests/cases/clock_*.vlt, whose expected output
// is that of a run in virtual time, give the same run where the time of day stands still while
// instructions run, as on a fast machine in real time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/objfile.h"
#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "interpreter/ticks.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;

struct clock_run {
  std::string output;  // what the machine wrote
  int32_t status;
};

// One run of the loaded program, in virtual time or on a tick source that
// advances only when every process waits for the clock.
clock_run run_on(const vlt::program_tables& t, const vlt::objorder* code, bool virtual_time) {
  vlt::string_console con;
  vlt::stepping_ticks ticks;
  auto m = std::make_unique<vlt::machine>();
  m->prog = &t;
  m->code = code;
  m->con = &con;
  m->set.virtual_time = virtual_time;
  if (!virtual_time) m->ticks = &ticks;
  vlt::interpret(*m);
  return {con.output(), m->status};
}

TEST(Clock, CasesRunAlikeInVirtualAndRealTime) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(VELTRA_CASES_DIR)) {
    const std::string stem = e.path().stem().string();
    if (e.path().extension() == ".vlt" && stem.rfind("clock_", 0) == 0) names.push_back(stem);
  }
  ASSERT_FALSE(names.empty());
  veltra_test::tempdir d;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path src = fs::path(VELTRA_CASES_DIR) / name;
    std::string obj = veltra_test::compiled_object(d, name, slurp(src.string() + ".vlt"));
    auto t = std::make_unique<vlt::program_tables>();
    auto code = std::make_unique<vlt::objorder[]>(vlt::cmax + 1);
    ASSERT_EQ(vlt::loaded, vlt::readobject(obj + ".obj", *t, code.get(), nullptr, nullptr));
    clock_run virtual_run = run_on(*t, code.get(), true);
    clock_run real_run = run_on(*t, code.get(), false);
    EXPECT_EQ(virtual_run.output, real_run.output);
    EXPECT_EQ(virtual_run.status, real_run.status);
    // The case's expected output is the driver's of the virtual run.
    EXPECT_NE(std::string::npos, slurp(src.string() + ".out").find(virtual_run.output));
  }
}

}  // namespace
