// The programs and outputs quoted in the documentation are the real ones.
//
// doc/guide.md and README.md quote programs and what they print. Each
// quoted block is a fenced block right after a marker line
//
//   <!-- veltra: FILE STREAM [OPTION ...] -->
//
// where FILE is a path from the top of the source tree and STREAM says
// what the block shows:
//   source    the whole file
//   excerpt   consecutive whole lines of the file
//   compiler  what `vlt2comp NAME` prints
//   terminal  what `vlt2comp NAME` shows on a terminal: its standard
//             output and its standard error, in the order written
//   listing   the listing NAME.lst
//   console   what `vlt2int -1 NAME` prints
//   errors    what that run writes on standard error
//   output    only what the program itself wrote in that run
//   pmd       the post-mortem report NAME.pmd that the run left
// Options: vlt2int's options for the run (-u, -x10000, --expect=NAME),
// input=FILE (the standard input of the run), copy=FILE (a file put beside
// the program under its own name, for an option to name) and part (the
// block is consecutive whole lines of what the stream shows, not all of it). Each block is compared with the file or
// with a fresh compile and run in a directory of its own, as a user would
// type the commands there. A source block must equal the file byte for
// byte; elsewhere blanks at the ends of lines and blank lines at the end
// do not count, since the page shows neither. A fenced block of Veltra
// source (```vlt) without a marker is an error, so no program in the
// documentation goes unchecked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;
using veltra_test::lines_of;

const char* const documents[] = {"doc/guide.md", "README.md"};

// The text as the page shows it: blanks at the ends of lines and blank
// lines at the end removed.
std::string as_shown(const std::string& text) {
  std::string out;
  for (std::string l : lines_of(text)) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out == "\n" ? "" : out;
}

// Whether the lines of part stand, consecutively, among those of whole.
bool contains_lines(const std::string& whole, const std::string& part) {
  std::vector<std::string> have = lines_of(as_shown(whole)), want = lines_of(as_shown(part));
  return !want.empty() && std::search(have.begin(), have.end(), want.begin(), want.end()) != have.end();
}

// One quoted block: where it stands, what the marker says, its text.
struct quote {
  std::string where;  // "doc/guide.md:123", the line of the marker
  std::string file, stream;
  std::vector<std::string> options;
  std::string text;
  std::string problem;  // set when the document itself is malformed here
};

void PrintTo(const quote& q, std::ostream* os) { *os << q.where << " " << q.file << " " << q.stream; }

std::vector<quote> quotes_in(const std::string& doc) {
  static const std::regex marker(R"(^<!-- veltra: (.*) -->$)");
  std::vector<quote> found;
  std::vector<std::string> lines = lines_of(slurp(fs::path(VELTRA_SOURCE_DIR) / doc));
  for (size_t i = 0; i < lines.size(); i++) {
    std::smatch m;
    const std::string& l = lines[i];
    quote q;
    q.where = doc + ":" + std::to_string(i + 1);
    if (std::regex_match(l, m, marker)) {
      std::istringstream words(m[1].str());
      words >> q.file >> q.stream;
      for (std::string w; words >> w;) q.options.push_back(w);
      if (i + 1 >= lines.size() || lines[i + 1].rfind("```", 0) != 0) {
        q.problem = "the marker is not followed by a fenced block";
      } else {
        size_t j = i + 2;
        for (; j < lines.size() && lines[j] != "```"; j++) q.text += lines[j] + "\n";
        if (j == lines.size()) q.problem = "the fenced block is not closed";
        i = j;
      }
      found.push_back(q);
    } else if (l.rfind("```vlt", 0) == 0) {
      q.problem = "a Veltra program without a marker";
      found.push_back(q);
    } else if (l.rfind("```", 0) == 0) {
      // Skip any other fenced block whole, so that its closing fence is not
      // taken for an opening one.
      for (i++; i < lines.size() && lines[i] != "```"; i++) {
      }
    }
  }
  return found;
}

std::vector<quote> all_quotes() {
  std::vector<quote> all;
  for (const char* doc : documents) {
    std::vector<quote> q = quotes_in(doc);
    all.insert(all.end(), q.begin(), q.end());
  }
  return all;
}

// What the program wrote between the run's opening lines and its
// "Normal program run." (the run ends with a line end of its own).
std::string program_output(const std::string& console) {
  const std::string begin = "Execution begins ...\n\n\n";
  size_t from = console.find(begin);
  size_t to = console.rfind("\nNormal program run.\n");
  if (from == std::string::npos || to == std::string::npos || to < from + begin.size())
    return "(the run did not end normally)\n" + console;
  from += begin.size();
  return console.substr(from, to - from);
}

class Quote : public ::testing::TestWithParam<quote> {};

TEST_P(Quote, IsTheRealThing) {
  const quote& q = GetParam();
  ASSERT_TRUE(q.problem.empty()) << q.where << ": " << q.problem;
  const fs::path file = fs::path(VELTRA_SOURCE_DIR) / q.file;
  ASSERT_TRUE(fs::exists(file)) << q.where << ": no file " << q.file;
  const std::string contents = slurp(file);

  if (q.stream == "source") {
    EXPECT_EQ(contents, q.text) << q.where;
    return;
  }
  if (q.stream == "excerpt") {
    EXPECT_TRUE(contains_lines(contents, q.text))
        << q.where << ": these lines are not in " << q.file << ":\n" << q.text;
    return;
  }

  const std::string name = file.stem().string();
  const fs::path dir = fs::path(::testing::TempDir()) / ("vltguide_" + name + "_" + std::to_string(std::hash<std::string>{}(q.where)));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(file, dir / (name + ".vlt"));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);

  std::string compiled;
  std::string diagnostics;
  std::string terminal;
  int cstatus = vlt::run_compiler(
      {name},
      [&](std::string_view t) {
        compiled += t;
        terminal += t;
      },
      [&](std::string_view t) {
        diagnostics += t;
        terminal += t;
      });
  std::string actual;
  if (q.stream == "compiler") {
    actual = compiled;
  } else if (q.stream == "terminal") {
    actual = terminal;
  } else if (q.stream == "listing") {
    actual = slurp(dir / (name + ".lst"));
  } else {
    ASSERT_EQ(0, cstatus) << q.where << ": " << q.file << " does not compile:\n" << compiled << diagnostics;
    std::vector<std::string> args;
    std::string input;
    for (const std::string& o : q.options) {
      if (o.rfind("input=", 0) == 0) input = slurp(fs::path(VELTRA_SOURCE_DIR) / o.substr(6));
      else if (o.rfind("copy=", 0) == 0) fs::copy_file(fs::path(VELTRA_SOURCE_DIR) / o.substr(5), dir / fs::path(o.substr(5)).filename());
      else if (o != "part") args.push_back(o);
    }
    args.push_back("-1");
    args.push_back(name);
    vlt::string_console con(input);
    vlt::run_interpreter(args, con);
    if (q.stream == "console") actual = con.output();
    else if (q.stream == "errors") actual = con.errors();
    else if (q.stream == "output") actual = program_output(con.output());
    else if (q.stream == "pmd") actual = slurp(dir / (name + ".pmd"));
    else ADD_FAILURE() << q.where << ": unknown stream " << q.stream;
  }
  if (std::find(q.options.begin(), q.options.end(), "part") != q.options.end())
    EXPECT_TRUE(contains_lines(actual, q.text))
        << q.where << ": these lines are not in the " << q.stream << " of " << q.file << ":\n"
        << q.text << "which is:\n" << actual;
  else
    EXPECT_EQ(as_shown(actual), as_shown(q.text)) << q.where << ": " << q.file << " " << q.stream;
  fs::current_path(cwd);
}

INSTANTIATE_TEST_SUITE_P(Docs, Quote, ::testing::ValuesIn(all_quotes()),
                         [](const ::testing::TestParamInfo<quote>& info) {
                           std::string n = info.param.where;
                           for (char& c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

// The documents quote something at all: a marker convention that matched
// nothing would make every check above vacuous.
TEST(Docs, QuoteTheirPrograms) {
  for (const char* doc : documents) EXPECT_FALSE(quotes_in(doc).empty()) << doc;
}

}  // namespace
