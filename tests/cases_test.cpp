// End-to-end cases: every tests/cases/NAME.vlt is compiled (and run) and
// compared with its expected files:
//   NAME.con   the compiler's console output, exactly
//   NAME.lst   the whole listing, exactly
//   NAME.lsts  excerpts of the listing: blocks of whole lines, separated by
//              lines "...", that must appear in this order
//   NAME.out   the interpreter's console output of `vlt2int -1 NAME`, with
//              NAME.in as the standard input
//   NAME.args  options for that run, separated by blanks or line ends,
//              given before the name
//   NAME.pmd   the post-mortem report written by that run
//   NAME.err   the standard error of the compiler and then of that run,
//              exactly
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/case_runner.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;
using veltra_test::lines_of;

// Checks that the blocks of excerpt appear in text, in order.
void expect_excerpts(const std::string& text, const std::string& excerpt, const std::string& what) {
  std::vector<std::string> have = lines_of(text);
  std::vector<std::vector<std::string>> blocks(1);
  for (const std::string& l : lines_of(excerpt)) {
    if (l == "...") blocks.emplace_back();
    else blocks.back().push_back(l);
  }
  auto from = have.begin();
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    auto at = std::search(from, have.end(), block.begin(), block.end());
    if (at == have.end()) {
      std::string b;
      for (const auto& l : block) b += l + "\n";
      ADD_FAILURE() << what << ": block not found (after the previous one):\n" << b
                    << "in:\n" << text;
      return;
    }
    from = at + long(block.size());
  }
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(VELTRA_CASES_DIR))
    if (e.path().extension() == ".vlt") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Case : public ::testing::TestWithParam<std::string> {};

TEST_P(Case, Matches) {
  const std::string name = GetParam();
  const fs::path src = fs::path(VELTRA_CASES_DIR) / name;
  auto expected = [&](const char* ext) -> std::optional<std::string> {
    fs::path p = src;
    p += ext;
    if (!fs::exists(p)) return std::nullopt;
    return slurp(p);
  };

  const fs::path dir = fs::path(::testing::TempDir()) / ("vltcase_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(src) += ".vlt", dir / (name + ".vlt"));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);

  auto input = expected(".in");
  std::vector<std::string> options;
  if (auto args = expected(".args")) {
    std::istringstream in(*args);
    for (std::string a; in >> a;) options.push_back(a);
  }
  veltra_test::case_result r =
      veltra_test::run_case(name, input.value_or(""), expected(".out").has_value(), options);
  if (auto con = expected(".con")) {
    EXPECT_EQ(*con, r.compiler_console);
  }
  std::string listing = slurp(dir / (name + ".lst"));
  if (auto lst = expected(".lst")) {
    EXPECT_EQ(*lst, listing);
  }
  if (auto lsts = expected(".lsts")) expect_excerpts(listing, *lsts, "listing");
  if (auto out = expected(".out")) {
    EXPECT_EQ(0, r.compiler_status) << r.compiler_console << listing;
    EXPECT_EQ(*out, r.run_console);
    bool normal = out->find("\nNormal program run.\n") != std::string::npos;
    EXPECT_EQ(normal ? 0 : 3, r.run_status);
  }
  if (auto pmd = expected(".pmd")) {
    EXPECT_EQ(*pmd, slurp(dir / (name + ".pmd")));
  }
  if (auto err = expected(".err")) {
    EXPECT_EQ(*err, r.compiler_errors + r.run_errors);
  }
  fs::current_path(cwd);
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
