// The manual pages: they format without a warning, and they list the
// options and exit statuses that the programs have.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/version.h"
#include "compiler/driver.h"
#include "compiler/options.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "interpreter/options.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;
using veltra_test::shell;

const fs::path source_dir = VELTRA_SOURCE_DIR;

// The lines of one section (".SH NAME" up to the next ".SH") of a page.
std::vector<std::string> section(const std::string& page, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(".SH ", 0) == 0) inside = l == ".SH " + name;
    else if (inside) lines.push_back(l);
  }
  return lines;
}

// The tags of a section's .TP items, with roff escapes undone: ".B \-u"
// and ".BI \-d n" give "-u" and "-d".
std::set<std::string> tags(const std::vector<std::string>& lines) {
  std::set<std::string> found;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i] != ".TP") continue;
    std::istringstream words(lines[i + 1]);
    std::string macro, word, tag;
    words >> macro >> word;
    for (size_t k = 0; k < word.size(); k++)
      if (!(word[k] == '\\' && k + 1 < word.size() && word[k + 1] == '-')) tag += word[k];
    found.insert(tag);
  }
  return found;
}

class ManPage : public ::testing::TestWithParam<std::string> {};

TEST_P(ManPage, FormatsWithoutWarnings) {
  VELTRA_NEED_PROGRAM("groff", "groff-base");
  const fs::path page = source_dir / "man" / (GetParam() + ".1");
  ASSERT_TRUE(fs::exists(page)) << page;
  std::string out;
  EXPECT_EQ(0, shell("groff -ww -z -man '" + page.string() + "'", out)) << out;
  EXPECT_EQ("", out);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::Values("vlt2comp", "vlt2int"));

// The options each program has, from its option table: an option's
// letter, or its word when it has no letter ("--expect=" when it takes a value).
std::set<std::string> table_tags(const vlt::option_table& t) {
  std::set<std::string> s;
  for (const vlt::option_spec& o : t.options)
    s.insert(o.letter ? std::string("-") + o.letter : std::string(o.word) + (o.arg ? "=" : ""));
  return s;
}

const std::map<std::string, std::set<std::string>> options_today = {
    {"vlt2comp", table_tags(vlt::vlt2comp_options())},
    {"vlt2int", table_tags(vlt::vlt2int_options())},
};

TEST(ManPages, ListTheOptionsThatExist) {
  for (const auto& [program, options] : options_today) {
    SCOPED_TRACE(program);
    std::string page = slurp(source_dir / "man" / (program + ".1"));
    EXPECT_EQ(options, tags(section(page, "OPTIONS")));
  }
}

TEST(ManPages, ListTheOptionsOfTheUsageTexts) {
  static const std::regex option(R"(\[(-[a-zA-Z0-9])[^\]]*\])");
  std::string usage;
  auto collect = [&](std::string_view t) { usage += t; };
  vlt::run_compiler({}, collect, collect);
  EXPECT_FALSE(std::regex_search(usage, option)) << "vlt2comp's usage shows an option:\n" << usage;

  vlt::string_console con;
  vlt::run_interpreter({}, con);
  usage = con.output();
  int shown = 0;
  for (std::sregex_iterator i(usage.begin(), usage.end(), option), end; i != end; ++i, shown++)
    EXPECT_EQ(1u, options_today.at("vlt2int").count((*i)[1].str())) << (*i)[1].str();
  EXPECT_GT(shown, 0) << usage;
}

// vlt2int's exit statuses are the values of exit_status beside its options, and
// those of its option table.
TEST(ManPages, ListTheExitStatusesThatExist) {
  static const std::regex value(R"(^\s*exit_\w+\s*=\s*(\d+),)");
  std::set<std::string> codes;
  std::istringstream header(slurp(source_dir / "interpreter" / "options.h"));
  for (std::string l; std::getline(header, l);) {
    std::smatch m;
    if (std::regex_search(l, m, value)) codes.insert(m[1].str());
  }
  EXPECT_TRUE(codes.count("0") && codes.count("3")) << "no exit_status values found in options.h";
  EXPECT_EQ(codes, tags(section(slurp(source_dir / "man" / "vlt2int.1"), "EXIT STATUS")));
  std::set<std::string> table;  // and the ones its --help lists
  for (const vlt::exit_spec& e : vlt::vlt2int_options().exits) table.insert(std::to_string(e.status));
  EXPECT_EQ(codes, table);
  EXPECT_EQ((std::set<std::string>{"0", "1"}),
            tags(section(slurp(source_dir / "man" / "vlt2comp.1"), "EXIT STATUS")));
}

// Each page's title line carries the version the programs print.
TEST(ManPages, CarryTheVersion) {
  for (const char* program : {"vlt2comp", "vlt2int"}) {
    std::string page = slurp(source_dir / "man" / (std::string(program) + ".1"));
    EXPECT_NE(std::string::npos, page.substr(0, page.find('\n')).find("\"Veltra " + vlt::version_text() + "\""))
        << program;
  }
}

}  // namespace
