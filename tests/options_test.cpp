// vlt2int's option table: matching, the help written from it, and the README checked against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "interpreter/console.h"
#include "interpreter/machine.h"
#include "vlt2int/driver.h"
#include "interpreter/options.h"
#include "tests/test_support.h"

using namespace vlt;
namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;

// The parent is taken from the path's text alone, so VELTRA_EXAMPLES_DIR must name the examples
// directory without a trailing slash; with one, parent_path would only drop the slash and
// README.md would be looked for among the examples.
const fs::path source_dir = fs::path(VELTRA_EXAMPLES_DIR).parent_path();

// Compared character for character with what --help prints, so a change of wording, order or line
// filling in the option table has to be repeated here. VirtualTimeRates also searches this copy,
// which stands for the real help only as long as HelpAndVersionInsteadOfARun passes.
const std::string help =
    "Usage: vlt2int [options] <objname>\n"
    "\n"
    "Runs the Veltra program in the object file <objname> (<objname>.obj when the\n"
    "name has no \".\"), then asks whether to run it again. After an abnormal halt\n"
    "it writes a post-mortem report beside the object file (with the input the run\n"
    "read from a pipe, kept as <name>.pmd.in for the replay), and on standard error\n"
    "the line and column of the halt (from the map file beside the object file)\n"
    "with its call stack, or for a deadlock where each process waits and why none\n"
    "of them can go on.\n"
    "\n"
    "Options:\n"
    "  -u           unfair scheduling: the lowest-numbered ready process runs next\n"
    "  -d<n>        slow down: <n> microseconds (0..65535) after every instruction\n"
    "  -t           trace: print every instruction before it is executed\n"
    "  -1           run once, without the rerun prompt\n"
    "  -v[<n>]      virtual time: <n> instructions a tick (3000000), no real waiting\n"
    "  -s<n>        start the random generator at <n> (0..2^64-1): another schedule\n"
    "  -x[<n>]      explore <n> schedules in virtual time, and table the outcomes\n"
    "               (without <n>: every schedule within --preemptions)\n"
    "  -j<n>        with -x: run on <n> threads (default: one per core)\n"
    "  -p<d>[:<k>]  priority schedules of depth <d> (default 3) over <k> steps\n"
    "  --random-seed=<n>\n"
    "               random draws from a stream of its own, from <n> in every run\n"
    "  --expect=<file>\n"
    "               with -1 or -x: the program must write exactly what <file> holds\n"
    "  --expect-line=<re>\n"
    "               with -1 or -x: a line of the output must match <re> (POSIX ERE)\n"
    "  --show-output\n"
    "               with -x: show the whole output of each normal outcome\n"
    "  --classes=<n>\n"
    "               with -x: show up to <n> abnormal and <n> normal outcomes\n"
    "  --json       with -x: one JSON document of the outcomes instead of the table\n"
    "  --schedule=<text>\n"
    "               with -1: a run whose every decision the schedule makes\n"
    "  --preemptions=<k>\n"
    "               with -x and no <n>: every schedule with at most <k> preemptions\n"
    "  --explain    with -1 or -x: tell a failure step by step, in the fewest\n"
    "               preemptions\n"
    "  --explain-runs=<n>\n"
    "               with --explain or --preemptions: the runs a search may make\n"
    "               (100000)\n"
    "  --explain-seconds=<s>\n"
    "               with --explain or --preemptions: stop a search after <s> seconds\n"
    "               (60 for --explain)\n"
    "  --timeline=<file>\n"
    "               with -1 or -x --explain: draw the run (each story) as a page in\n"
    "               <file>\n"
    "  --trace-json=<file>\n"
    "               with -1 or -x --explain: the same timeline as a trace-event JSON\n"
    "               file\n"
    "  -r, --races  check for races: accesses of a shared variable that nothing\n"
    "               orders\n"
    "  --races-fail\n"
    "               check for races (-r), and exit with 9 when one is found\n"
    "  -q           quiet: no warnings and no diagnostics of halts on standard error\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the last run ended normally, or the usage, help or version was shown\n"
    "  1  the object file cannot be opened\n"
    "  2  the object file comes from another compiler version\n"
    "  3  the last run ended in an abnormal halt (under -x: any run)\n"
    "  4  the object file is damaged\n"
    "  5  an option is malformed (-dabc), unknown (--seed=5), or refused with the\n"
    "     others or for this program; the standard error says why\n"
    "  6  the output, or a file of --timeline or --trace-json, could not be written\n"
    "  7  under -x: every run ended normally, but with different outputs (never with\n"
    "     --expect or --expect-line, nor when no run started a process)\n"
    "  8  with --expect or --expect-line: a run did not write what was expected\n"
    "  9  with --races-fail: a race was found (where the status would be 0 or 7)\n";

// Filled by position in run, so the order status, out, err must stay as it is.
struct outcome {
  int status;
  std::string out, err;
};

// Runs the interpreter inside the test process on a console of its own, so no text carries over
// from one call to the next. The arguments start after the program's name: an empty list is the
// bare command.
outcome run(const std::vector<std::string>& args) {
  string_console con;
  int status = run_interpreter(args, con);
  return {status, con.output(), con.errors()};
}

// Help and version are printed instead of running anything, whatever else
// the command line holds; the short usage stays for the cases it had.
TEST(Options, HelpAndVersionInsteadOfARun) {
  // The last row puts --help behind a run-once option and a program name, and it still wins.
  // Status 0 also tells this apart from an attempted run, which would give 1 for an object file
  // that cannot be opened.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-H", "prog"}, {"-1", "prog", "--help"}}) {
    outcome r = run(args);
    EXPECT_EQ(0, r.status) << args.back();
    EXPECT_EQ(help, r.out) << args.back();
    EXPECT_EQ("", r.err);
  }
  outcome v = run({"--version", "prog"});
  EXPECT_EQ(0, v.status);
  // The version is spelled out here, so raising it means changing this line too.
  EXPECT_EQ("vlt2int (Veltra) 0.9.33\n", v.out);
  // A find result of 0 demands that the output begins with the short usage, not merely that it
  // holds it somewhere; the text after these lines is left open.
  EXPECT_EQ(0u, run({}).out.find("Usage:\n    vlt2int [-u] [-d<n>] <objname>\n"));
  // A lone "-" in front gets the short usage even though --help follows, the one case here where
  // --help does not decide the output.
  EXPECT_EQ(0u, run({"-", "--help"}).out.find("Usage:\n    vlt2int [-u] [-d<n>] <objname>\n"));
}

// A word after two dashes must match whole and in its own case, so --helpme and --Help find
// nothing. Otherwise only the character after the dash counts, in either case, and what follows it
// does not affect the match: -Quiet is -q and -tx is -t.
TEST(Options, WordsFirstThenTheSecondCharacterInEitherCase) {
  const option_table& t = vlt2int_options();
  struct {
    const char* arg;
    int id;  // -1: no option, ignored
  } cases[] = {
      {"-u", opt_unfair}, {"-U", opt_unfair},   {"-d100", opt_delay}, {"-D5", opt_delay},
      {"-tx", opt_trace}, {"-1", opt_once},     {"-q", opt_quiet},    {"-Quiet", opt_quiet},
      {"-h", opt_help},   {"--help", opt_help}, {"--version", opt_version},
      {"--helpme", -1},   {"--Help", -1},       {"-x5", opt_explore}, {"--", -1},
      {"-J2", opt_jobs},  {"-p", opt_priority}, {"-P3:9", opt_priority},
      {"-v", opt_virtual}, {"-S5", opt_seed}, {"-w", -1},
      {"--expect=out.txt", opt_expect}, {"--expect=", opt_expect}, {"--expect", -1},
      {"--expect-line=^PASS", opt_expect_line}, {"--json", opt_json}, {"--json=1", -1},
      {"--classes=5", opt_classes}, {"--show-output", opt_show_output}, {"--random-seed=9", opt_random_seed},
  };
  for (const auto& c : cases) {
    const option_spec* o = find_option(t, c.arg);
    // find_option gives null when nothing matches, which is turned into -1 here; this works only
    // while no option has -1 as its id.
    EXPECT_EQ(c.id, o ? o->id : -1) << c.arg;
  }
}

// -v takes the instructions per tick, 1 to 2^31 - 1, after the letter; a
// bad value is one line on standard error, exit status 5, and nothing run.
// The help names the default rate.
TEST(Options, VirtualTimeRates) {
  // The values fail in different ways: below the range, no digits, a sign (even a plus), digits
  // followed by a letter, one more than 2^31 - 1, and a blank before the number inside the same
  // argument.
  for (const char* bad : {"-v0", "-vq", "-V-5", "-v+3", "-v12x", "-v2147483648", "-v 3"}) {
    outcome o = run({"-1", bad, "nosuchprog"});
    // The program does not exist either, so 5 instead of 1 shows that the bad value is reported
    // ahead of the missing object file.
    EXPECT_EQ(5, o.status) << bad;
    EXPECT_EQ("", o.out) << bad;
    // The message repeats the argument as it was typed, so -V-5 keeps its capital letter.
    EXPECT_EQ("vlt2int: error: " + std::string(bad) +
                  ": the instructions per tick are not a whole number from 1 to 2147483647\n",
              o.err);
  }
  // Status 1 means the rate was accepted and the run got as far as the object file, so no
  // nosuchprog.obj may lie in the working directory. The largest rate, 2147483647, is the
  // neighbour of the smallest one refused above.
  for (const char* good : {"-v", "-V1", "-v2147483647"}) EXPECT_EQ(1, run({"-1", good, "nosuchprog"}).status) << good;
  // Built from the constant, so changing default_virtual_rate without the help text fails here.
  EXPECT_NE(std::string::npos, help.find(" a tick (" + std::to_string(default_virtual_rate)));
}

// A long option the table does not have, or one written with a value it
// does not take, is named on one line and nothing runs; an unknown letter
// (and "--" alone) is still ignored.
TEST(Options, UnknownLongOptionsAreUsageErrors) {
  const std::string see = ": unknown option; vlt2int --help lists the options\n";
  struct {
    // The bad option is found before or after the program name, and in the third row it wins over
    // a valid --help behind it.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--seed=5", "prog"}, "vlt2int: error: --seed=5" + see},
      {{"prog", "--Help"}, "vlt2int: error: --Help" + see},
      {{"-1", "--helpme", "--help"}, "vlt2int: error: --helpme" + see},
      {{"--help=all"}, "vlt2int: error: --help=all: --help takes no value\n"},
      {{"--version=2", "prog"}, "vlt2int: error: --version=2: --version takes no value\n"},
      // The argument is quoted on one line, its control characters visible.
      {{"--x=\n\x1b[2J", "prog"}, "vlt2int: error: --x=^J^[[2J" + see},
  };
  for (const auto& c : cases) {
    outcome r = run(c.args);
    EXPECT_EQ(5, r.status) << c.args[0];
    EXPECT_EQ("", r.out) << c.args[0];
    // A control character is shown as a caret and the character 64 places higher: newline is 10,
    // giving 74 or ^J, and escape is 27, giving 91 or ^[. The "[2J" after the escape is ordinary
    // text and stays, hence ^J^[[2J.
    EXPECT_EQ(c.err, r.err) << c.args[0];
  }
  // Getting to the object file proves the argument was passed over. The absolute path keeps the
  // result independent of the working directory, and ".obj" is added because the name has no dot.
  for (const char* ignored : {"-w", "--"}) {
    outcome r = run({ignored, "/nonexistent/prog"});
    EXPECT_EQ(1, r.status) << ignored;
    EXPECT_NE(std::string::npos, r.out.find("Cannot open object file /nonexistent/prog.obj\n")) << ignored;
  }
}

// Long options that take a value have it after "=", and are written so in
// the help; one without its value, or a value for one that takes none, is
// named with what it needs.
TEST(OptionTable, LongOptionsAndTheirValues) {
  // A small table of its own keeps these cases independent of vlt2int's options. A letter of 0
  // means there is no short form, and a null in the fourth place means the option takes no value.
  // The ids start at 1, which leaves 0 free for "no option" below.
  const option_table t = {"prog", "", "", {
      {1, 0, "--expect", "<file>", "compare", nullptr},
      {2, 's', "--seed", "<n>", "seed", nullptr},
      {3, 'h', "--help", nullptr, "help", nullptr},
  }, {}};
  struct {
    const char* arg;
    int id;  // 0: no option
    // option_value looks at the argument alone, without the table, so --help=x yields "x" although
    // no option matches. An empty value can mean "--expect=" or no value at all; only the match
    // tells them apart, since it is the "=" that --expect requires.
    const char* value;
    const char* unknown;  // the line of unknown_option_line
  } cases[] = {
      {"--expect=out.txt", 1, "out.txt", ""},
      {"--expect=", 1, "", ""},
      {"--expect", 0, "", "prog: error: --expect: --expect needs a value, as in --expect=<file>\n"},
      {"--seed=12", 2, "12", ""},
      {"-S12", 2, "12", ""},
      {"--help", 3, "", ""},
      {"--help=x", 0, "x", "prog: error: --help=x: --help takes no value\n"},
      {"--expects=a", 0, "a", "prog: error: --expects=a: unknown option; prog --help lists the options\n"},
      {"--", 0, "", ""},
      {"-e", 0, "", ""},
  };
  for (const auto& c : cases) {
    const option_spec* o = find_option(t, c.arg);
    EXPECT_EQ(c.id, o ? o->id : 0) << c.arg;
    EXPECT_EQ(c.value, option_value(c.arg)) << c.arg;
    // The line is empty for a matched option and also for "--" and "-e", which match nothing:
    // unknown letters are passed over silently, and only long words are reported.
    EXPECT_EQ(c.unknown, unknown_option_line(t, c.arg)) << c.arg;
  }
  EXPECT_EQ("--expect=<file>", option_names(t.options[0]));
  // The value is shown after both forms, joined directly to the letter but with "=" to the word.
  EXPECT_EQ("-s<n>, --seed=<n>", option_names(t.options[1]));
}

// A description that would pass the 79th column goes on under itself, a
// word at a time, and so does a long exit status.
TEST(OptionTable, HelpFillsLongLinesTo79Columns) {
  // These words take 71 columns. Behind the 6 columns of "  -a  " they end at column 77, and
  // behind the 5 of "  3  " at 76, so both lines just fit.
  const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
  // The second name is too long to share a line with its description. It stands alone, and "short"
  // goes below it at the column set by -a instead of pushing that column to the right.
  const option_table t = {"prog", "<x>", "Summary.", {
      {1, 'a', nullptr, nullptr, words.c_str(), nullptr},
      {2, 0, "--a-very-long-word", "<n>", "short", nullptr},
  }, {{3, words.c_str()}}};
  EXPECT_EQ("Usage: prog <x>\n\nSummary.\n\nOptions:\n"
            "  -a  one two three four five six seven eight nine ten eleven twelve thirteen\n"
            "  --a-very-long-word=<n>\n"
            "      short\n"
            "\nExit status:\n"
            "  3  one two three four five six seven eight nine ten eleven twelve thirteen\n",
            help_text(t));
  // Nine more characters would bring the line to 86 columns, past 79, so only the last word moves
  // down.
  const std::string longer = words + " fourteen";
  // The list of exit statuses is empty here, and its heading is still expected in the help.
  const option_table u = {"prog", "<x>", "Summary.", {{1, 'a', nullptr, nullptr, longer.c_str(), nullptr}}, {}};
  EXPECT_EQ("Usage: prog <x>\n\nSummary.\n\nOptions:\n"
            "  -a  one two three four five six seven eight nine ten eleven twelve thirteen\n"
            "      fourteen\n"
            "\nExit status:\n",
            help_text(u));
}

// The letters of the plain command line keep their meaning; every other
// option is recorded with the rule it is an exception to.
TEST(Options, FurtherOptionsRecordTheRuleTheyAreExceptionsTo) {
  std::set<char> plain;
  for (const option_spec& o : vlt2int_options().options) {
    // A null departs marks an option of the plain command line. A new option that has no letter
    // must therefore name its rule, or its 0 would join the set and break the comparison below.
    if (!o.departs) plain.insert(o.letter);
    else EXPECT_STREQ("any other character is ignored", o.departs) << option_names(o);
  }
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((std::set<char>{'1', 'd', 't', 'u'}), plain);
}

// ---- the README against the table (the manual page: manpage_test) ----

std::set<std::string> table_statuses() {
  // Statuses are kept as text because the numbers found in the README come out of a regular
  // expression as text.
  std::set<std::string> s;
  for (const exit_spec& e : vlt2int_options().exits) s.insert(std::to_string(e.status));
  return s;
}

// The README's sentence about vlt2int's exit statuses names each status of
// the table with "N when".
TEST(Options, ReadmeListsTheExitStatuses) {
  std::string readme = slurp(source_dir / "README.md");
  // The search for the name starts at "Exit status", so earlier mentions of vlt2int are skipped.
  // If that heading is missing, the inner find gives npos, the outer one then finds nothing, and
  // the check below catches both cases.
  size_t at = readme.find("`vlt2int` ", readme.find("Exit status"));
  // This must stop the test, since substr throws when it starts at npos.
  ASSERT_NE(std::string::npos, at);
  // The paragraph ends at the first blank line, which keeps numbers from later text out. Without a
  // blank line the length is too large and substr stops at the end of the file.
  std::string para = readme.substr(at, readme.find("\n\n", at) - at);
  static const std::regex status(R"((\d+) when)");
  std::set<std::string> found;
  // Element 1 of a match is the number without " when". The iterator reads para in place, so para
  // has to outlive the loop.
  for (std::sregex_iterator i(para.begin(), para.end(), status), end; i != end; ++i) found.insert((*i)[1]);
  // Comparing whole sets fails both for a status the README leaves out and for one it names that
  // the table lacks; order and repetition do not matter.
  EXPECT_EQ(table_statuses(), found) << para;
}

}  // namespace
