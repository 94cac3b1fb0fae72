// vlt2comp's command line: its option table, help and version, -q, and the program's name in its help.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/driver.h"
#include "compiler/options.h"
#include "tests/test_support.h"

using namespace vlt;
namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;
using veltra_test::shell;

// Tests the compiler's command line at two levels. Most tests call run_compiler in process through
// the fixture's run, which catches standard output and standard error in separate strings, and one
// test reads the option table directly. The last two start the built program through the shell,
// for what only a real process shows: the name it was called by and the order of its two streams.
// The expected help is built around a program name, so the same text serves for vlt2comp and for a
// link called vltc.
std::string help_for(const std::string& program) {
  return "Usage: " + program +
         " [-q] <filename> [<listname> [<objname>]]\n"
         "\n"
         "Compiles the Veltra program in <filename> (<filename>.vlt when the name has\n"
         "no \".\") into an object file for vlt2int. The listing and the object file go\n"
         "beside the source, named after it with \".lst\" and \".obj\", unless <listname>\n"
         "and <objname> are given; the map file, which gives vlt2int the line and column\n"
         "of each instruction, goes beside the object file, named after it with \".vmap\".\n"
         "Each error is marked in the listing and shown on standard error with its\n"
         "source line. Options stand before <filename>.\n"
         "\n"
         "Options:\n"
         "  -q          quiet: no diagnostics of the program's errors on standard error\n"
         "  -h, --help  print this help and exit\n"
         "  --version   print the version and exit\n"
         "\n"
         "Exit status:\n"
         "  0  the program compiled, or the usage, help or version was shown\n"
         "  1  the program has errors, a file could not be read or written (or would\n"
         "     replace another), a long option is unknown, or more than three names were\n"
         "     given\n";
}

// Shown with exit status 0 when no source name is left. Unlike the help, it is a fixed text that
// does not follow the program argument.
const char* const usage = "Usage:  vltcomp <filename> [<listname>]\n";

// Runs the compiler in a directory of its own.
class CompilerOptions : public ::testing::Test {
 protected:
  fs::path dir, cwd;
  std::string out, err;
  // The directory is named after the running test and emptied first, so the fs::exists checks
  // can't be met by files left from an earlier run. The old current directory must be saved before
  // the change, since TearDown returns to it.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("vltopts_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cwd = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override { fs::current_path(cwd); }
  // Both strings are cleared first, so they hold the text of the latest call only. The callbacks
  // append, so text handed over in several pieces is joined.
  int run(const std::vector<std::string>& args, const std::string& program = "vlt2comp") {
    out.clear();
    err.clear();
    return run_compiler(
        args, [&](std::string_view t) { out += t; }, [&](std::string_view t) { err += t; }, program);
  }
};

TEST_F(CompilerOptions, HelpAndVersionInsteadOfASourceName) {
  // No prog.vlt exists here, so status 0 with "prog" given also shows that the source was not
  // opened.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-h", "prog"}, {"-q", "--help", "prog"}}) {
    EXPECT_EQ(0, run(args)) << args[0];
    EXPECT_EQ(help_for("vlt2comp"), out) << args[0];
    EXPECT_EQ("", err);
  }
  EXPECT_EQ(0, run({"--help"}, "vltc"));
  EXPECT_EQ(help_for("vltc"), out);
  EXPECT_EQ(0, run({"--version", "prog"}));
  EXPECT_EQ("vlt2comp (Veltra) 0.9.33\n", out);
  EXPECT_FALSE(fs::exists("prog.lst"));
}

TEST_F(CompilerOptions, TheUsageStaysForNoSourceName) {
  // With "-q" alone the option is taken and no name remains, which must give the same result as an
  // empty command line.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-q"}}) {
    EXPECT_EQ(0, run(args));
    EXPECT_EQ(usage, out);
  }
}

// Only the exact spellings are options, and only before the source name:
// every other argument is a file name.
TEST_F(CompilerOptions, AnythingElseIsAFileName) {
  for (const char* a : {"-x", "-Q", "-H", "-help", "-"}) {
    EXPECT_EQ(1, run({a}));
    EXPECT_NE(std::string::npos, out.find(std::string("Cannot open source file ") + a + ".vlt (code: 2)\n"))
        << a << ": " << out;
  }
  std::ofstream("prog.vlt") << "program p;\nbegin\nend.\n";
  // The source name ends the options, so "-h" becomes the listing name and "--help" the object
  // file name.
  EXPECT_EQ(0, run({"prog", "-h", "--help"}));
  EXPECT_TRUE(fs::exists("-h"));
  EXPECT_TRUE(fs::exists("--help"));
}

// Before the source name, a long option the table does not have is named
// on one line and nothing is compiled.
TEST_F(CompilerOptions, UnknownLongOptionsBeforeTheSourceAreErrors) {
  std::ofstream("prog.vlt") << "program p;\nbegin\nend.\n";
  const std::string see = ": unknown option; vlt2comp --help lists the options\n";
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--Help"}, "vlt2comp: error: --Help" + see},
      {{"--versions", "prog"}, "vlt2comp: error: --versions" + see},
      {{"-q", "--quiet", "prog"}, "vlt2comp: error: --quiet" + see},
      {{"--help=x", "prog"}, "vlt2comp: error: --help=x: --help takes no value\n"},
  };
  // Standard output must stay empty, so an unknown option does not bring up the usage or the
  // compiler's banner.
  for (const auto& c : cases) {
    EXPECT_EQ(1, run(c.args)) << c.args[0];
    EXPECT_EQ("", out) << c.args[0];
    EXPECT_EQ(c.err, err) << c.args[0];
  }
  // prog.vlt is there and would compile, so a missing listing shows that compilation never began.
  EXPECT_FALSE(fs::exists("prog.lst"));
}

// The diagnostics name the file actually opened; -q leaves them out and
// changes nothing else.
TEST_F(CompilerOptions, QuietOmitsTheDiagnostics) {
  fs::create_directories("src");
  std::ofstream("src/prog.vlt") << "program p;\nbegin\n  y := 1\nend.\n";
  EXPECT_EQ(1, run({"src/prog"}));
  EXPECT_EQ("src/prog.vlt:3:3: error 0: undeclared identifier\n  y := 1\n  ^\n1 error\n", err);
  // Copies are taken before the second run, which clears out and writes the same listing file
  // again.
  const std::string console = out, listing = slurp("src/prog.lst");
  EXPECT_EQ(1, run({"-q", "src/prog"}));
  EXPECT_EQ("", err);
  EXPECT_EQ(console, out);
  EXPECT_EQ(listing, slurp("src/prog.lst"));
}

// Each option is an exception to the plain command line of file names, and records so.
TEST(CompilerOptionTable, EachOptionRecordsTheRuleItIsAnExceptionTo) {
  for (const option_spec& o : vlt2comp_options().options)
    EXPECT_STREQ("the source name is the first argument", o.departs) << option_names(o);
  EXPECT_EQ(comp_quiet, comp_option_of("-q")->id);
  EXPECT_EQ(comp_help, comp_option_of("-h")->id);
  EXPECT_EQ(comp_help, comp_option_of("--help")->id);
  EXPECT_EQ(comp_version, comp_option_of("--version")->id);
  // Short options are not combined or repeated in one argument: "-qq" matches no entry, and the
  // lookup gives null.
  EXPECT_EQ(nullptr, comp_option_of("-qq"));
}

// ---- the real program ----

TEST_F(CompilerOptions, TheHelpNamesTheProgramAsItWasCalled) {
  // The link is called by its full path, yet the help must show only its last part, "vltc".
  fs::create_symlink(VELTRA_VLT2COMP, dir / "vltc");
  std::string output;
  EXPECT_EQ(0, shell((dir / "vltc").string() + " --help", output));
  EXPECT_EQ(help_for("vltc"), output);
}

// Standard output is flushed before each diagnostic, so on one device the
// two streams read in order.
TEST_F(CompilerOptions, TheStreamsReadInOrder) {
  std::ofstream("prog.vlt") << "program p;\nbegin\n  y := 1\nend.\n";
  std::string output;
  EXPECT_EQ(1, shell(std::string(VELTRA_VLT2COMP) + " prog", output));
  // The diagnostic must stand between "Compiling p" and the closing banner. If standard output
  // were still held in a buffer when the diagnostic was written, "Compiling p" would come after
  // it.
  EXPECT_EQ(
      "\n\n- Veltra for IBM PC compatibles - \n- Compiler Version rx-0.9.33\n\n\n\n"
      "Compiling p\n"
      "prog.vlt:3:3: error 0: undeclared identifier\n  y := 1\n  ^\n1 error\n"
      "\n"
      "*********************************\n"
      "Compilation errors - see listfile\n"
      "*********************************\n",
      output);
}

}  // namespace
