// The suite's own rule for tools: a test whose tool is missing is skipped
// with the command that installs it, and fails under VELTRA_REQUIRE_ALL=1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace {

using veltra_test::shell;

// The manual page test, run in a copy of this test program whose search
// path has no groff.
TEST(Suite, AMissingToolSkipsOrFailsUnderRequireAll) {
  const std::string run = "env PATH=/nonexistent VELTRA_REQUIRE_ALL=";
  const std::string self = " '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                           "' --gtest_filter=Pages/ManPage.FormatsWithoutWarnings/0";
  const std::string line = "groff is missing; to run this test: sudo apt-get install groff-base";
  struct {
    const char* require_all;
    int status;
    const char* verdict;
  } cases[] = {
      {"", 0, "[  SKIPPED ] Pages/ManPage.FormatsWithoutWarnings/0"},
      {"0", 0, "[  SKIPPED ] Pages/ManPage.FormatsWithoutWarnings/0"},
      {"1", 1, "[  FAILED  ] Pages/ManPage.FormatsWithoutWarnings/0"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(c.status, shell("/usr/bin/" + run + c.require_all + self, out)) << out;
    EXPECT_NE(std::string::npos, out.find(line)) << out;
    EXPECT_NE(std::string::npos, out.find(c.verdict)) << out;
  }
}

}  // namespace
