// vlt2comp's driver: file names, console messages and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <fstream>
#include <sstream>

#include "common/vmap.h"
#include "compiler/driver.h"

namespace fs = std::filesystem;

namespace {

// Runs the compiler's driver inside the test process on real files and checks its exit status, the
// text it hands to its two output callbacks and the files it leaves behind. The fixture gives each
// test an emptied directory and makes it the current one, so the short names passed as arguments
// are resolved there. A test writes its sources with put, calls run, then reads the console text,
// the errors member and the output files. The cases cover how output names are derived, which
// outputs are refused, what survives a failure, and how odd names and bytes are shown. The banner
// below opens the console text of runs whose arguments are accepted; the usage message and the
// refusal of surplus arguments come without it.
const char* const banner =
    "\n\n- Veltra for IBM PC compatibles - \n- Compiler Version rx-0.9.33\n\n\n\n";

// Runs the compiler in a fresh directory holding the given files.
class CompilerDriver : public ::testing::Test {
 protected:
  // dir is the test's own directory; cwd is the one the process was in before, kept so that
  // TearDown can go back.
  fs::path dir, cwd;
  void SetUp() override {
    // The test's name makes the directory its own, so two tests of this fixture don't find each
    // other's files.
    dir = fs::path(::testing::TempDir()) /
          ("vltcomp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // TearDown leaves the directory in place, so an earlier run may have left files here. The
    // checks that a file does not exist need an empty start.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Must be read before the change of directory below, or the way back would be lost.
    cwd = fs::current_path();
    fs::current_path(dir);
  }
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow. This also covers tests that move into a subdirectory themselves.
  void TearDown() override { fs::current_path(cwd); }

  static void put(const std::string& name, const std::string& text) {
    // Binary mode keeps line ends exactly as given on any platform, which the test with carriage
    // returns relies on. The stream is a temporary, so the file is closed, and its text written,
    // before the next statement runs the compiler.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const std::string& name) {
    // A file that can't be opened reads as an empty string, so a test that cares about the
    // difference has to ask fs::exists.
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs the compiler; its standard output goes to console, its standard
  // error to errors.
  int run(const std::vector<std::string>& args, std::string& console) {
    // Both texts are cleared, so after a second run in the same test they hold that run's output
    // alone.
    console.clear();
    errors.clear();
    // The callbacks append, because the driver may hand over its text in several pieces.
    return vlt::run_compiler(
        args, [&](std::string_view t) { console += t; }, [&](std::string_view t) { errors += t; });
  }
  // Holds the standard error of the latest run; the next call of run replaces it.
  std::string errors;
};

const char* const good = "program p;\nbegin\n  writeln('hi')\nend.\n";
// Its one error is the undeclared x, enough to make the compilation fail after the source has been
// read in full.
const char* const bad = "program p;\nbegin\n  x := 1\nend.\n";

}  // namespace

TEST_F(CompilerDriver, Usage) {
  std::string con;
  // No arguments is a request for help, not a mistake: the status is 0 and the usage goes to
  // standard output.
  EXPECT_EQ(0, run({}, con));
  EXPECT_EQ("Usage:  vltcomp <filename> [<listname>]\n", con);
}

TEST_F(CompilerDriver, FileNames) {
  struct {
    // A source name without a "." gets .vlt added, as "prog" does; "p.q.r" has one and is used as
    // it stands. Names not given are cut at the first "." of the last path part, so p.q.r gives
    // p.lst and p.obj, and .hidden, with nothing before its ".", gives .lst and .obj.
    std::vector<std::string> args;
    const char* source;
    const char* listing;
    const char* object;
  } cases[] = {
      {{"prog"}, "prog.vlt", "prog.lst", "prog.obj"},
      {{"prog.txt"}, "prog.txt", "prog.lst", "prog.obj"},
      {{"prog", "out.lst"}, "prog.vlt", "out.lst", "prog.obj"},
      {{"prog", "out.lst", "out.obj"}, "prog.vlt", "out.lst", "out.obj"},
      // The first "." counts in the last part of the path only.
      {{"sub.d/prog"}, "sub.d/prog.vlt", "sub.d/prog.lst", "sub.d/prog.obj"},
      {{"sub.d/prog.txt"}, "sub.d/prog.txt", "sub.d/prog.lst", "sub.d/prog.obj"},
      {{"./sub.d/../sub.d/p.q.r"}, "sub.d/p.q.r", "sub.d/p.lst", "sub.d/p.obj"},
      {{".hidden"}, ".hidden", ".lst", ".obj"},
  };
  fs::create_directories("sub.d");
  for (const auto& c : cases) {
    put(c.source, good);
    std::string con;
    EXPECT_EQ(0, run(c.args, con)) << c.args[0];
    EXPECT_EQ(std::string(banner) + "Compiling p\nCompilation complete\n\n", con);
    EXPECT_TRUE(fs::exists(c.listing)) << c.listing;
    EXPECT_TRUE(fs::exists(c.object)) << c.object;
    // Several cases expect the same names, prog.obj for one, so the outputs go before the next
    // case; otherwise an old file could satisfy its check.
    fs::remove(c.listing);
    fs::remove(c.object);
  }
}

TEST_F(CompilerDriver, ADottedDirectoryKeepsTheNamesBesideTheSource) {
  fs::create_directories("d");
  fs::current_path("d");
  put("../prog.vlt", good);
  std::string con;
  // The first "." of this argument belongs to the "..". Cutting the name there would lose the path
  // to the source and put the outputs in the current directory, which the last check rules out.
  EXPECT_EQ(0, run({"../prog.vlt"}, con));
  EXPECT_TRUE(fs::exists("../prog.lst"));
  EXPECT_TRUE(fs::exists("../prog.obj"));
  EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(CompilerDriver, FailedCompilationKeepsTheOldObjectFile) {
  put("prog.vlt", bad);
  put("prog.obj", "old");
  std::string con;
  EXPECT_EQ(1, run({"prog"}, con));
  EXPECT_EQ(std::string(banner) +
                "Compiling p\n\n"
                "*********************************\n"
                "Compilation errors - see listfile\n"
                "*********************************\n",
            con);
  // The object file is replaced only after a compilation without errors; the listing is written in
  // both cases, since it is where the errors are marked.
  EXPECT_EQ("old", get("prog.obj"));
  std::string listing = get("prog.lst");
  EXPECT_NE(std::string::npos, listing.find("  Error 0: undeclared identifier\n"));
  EXPECT_NE(std::string::npos, listing.find("\nGenerated P-code\n"));
}

TEST_F(CompilerDriver, MissingSource) {
  std::string con;
  EXPECT_EQ(1, run({"nosuch"}, con));
  EXPECT_EQ(std::string(banner) + "Cannot open source file nosuch.vlt (code: 2)\n", con);
  // The two streams word the same failure differently: the console gives the system's error
  // number, 2, and standard error gives its text. Both show the name with the .vlt that was added.
  EXPECT_EQ("vlt2comp: error: cannot open source file nosuch.vlt: No such file or directory\n", errors);
  // Standard error shows the name on one line, its control characters visible.
  EXPECT_EQ(1, run({"no\n\x1b[2Jsuch"}, con));
  // A control character is shown as ^ and the character 64 places higher: the line feed, 10,
  // becomes ^J and the escape, 27, becomes ^[. The "[2J" after it is plain text and stays.
  EXPECT_EQ("vlt2comp: error: cannot open source file no^J^[[2Jsuch.vlt: No such file or directory\n", errors);
}

TEST_F(CompilerDriver, ListingCannotBeCreated) {
  put("prog.vlt", good);
  // A directory with the listing's name is a simple way to make creating the file fail, whatever
  // rights the test runs with.
  fs::create_directories("prog.lst");
  std::string con;
  EXPECT_EQ(1, run({"prog"}, con));
  EXPECT_NE(std::string::npos, con.find("Cannot create listing file prog.lst (code: 21)\n"));
  EXPECT_EQ("vlt2comp: error: cannot create listing file prog.lst: Is a directory\n", errors);
}

TEST_F(CompilerDriver, ObjectFileCannotBeWritten) {
  put("prog.vlt", good);
  std::string con;
  // The missing directory is not created for the caller. The source itself compiles, so the
  // console reports completion first and the failed write after it, and the status is still 1.
  EXPECT_EQ(1, run({"prog", "prog.lst", "nodir/prog.obj"}, con));
  EXPECT_EQ(std::string(banner) +
                "Compiling p\nCompilation complete\n\nCannot write object file nodir/prog.obj.\n",
            con);
  EXPECT_EQ("vlt2comp: error: cannot write object file nodir/prog.obj: No such file or directory\n", errors);
  // The listing stops before the symbol table.
  EXPECT_EQ(std::string::npos, get("prog.lst").find("Symbol table"));
}

TEST_F(CompilerDriver, PriorityWarnsWhileTheObjectFileIsWritten) {
  put("prog.vlt", "program p;\nbegin\n  priority(1); priority(2)\nend.\n");
  std::string con;
  // The warnings come once per call of priority and after the completion message. They leave the
  // status at 0 and go to standard output, not to standard error.
  EXPECT_EQ(0, run({"prog"}, con));
  EXPECT_EQ(std::string(banner) +
                "Compiling p\nCompilation complete\n\n"
                "w - priorities not implemented\nw - priorities not implemented\n",
            con);
}

TEST_F(CompilerDriver, CarriageReturnsEndLines) {
  put("prog.vlt", "program p;\r\nbegin\r\n  writeln('a''b')\r\nend.\r\n");
  std::string con;
  EXPECT_EQ(0, run({"prog"}, con));
  // The line ends in a bare line break, so the carriage return is not carried into the listing,
  // while the doubled quote inside the string appears as written.
  EXPECT_NE(std::string::npos, get("prog.lst").find("    3     0   writeln('a''b')\n"));
}

TEST_F(CompilerDriver, OutputsThatWouldDestroyTheSourceOrEachOtherAreRefused) {
  put("prog.vlt", good);
  // Needed for the case "sub/../same", whose path leads through this directory.
  fs::create_directories("sub");
  // The two symbolic links and the hard link below reach the source under other names, so
  // comparing the names as text would not find the clash. The link code.vmap is used as a source
  // whose own map file would have the same name.
  fs::create_symlink("prog.vlt", "link.vlt");
  fs::create_symlink("prog.vlt", "code.vmap");
  // A hard link has no target path to follow; only the identity of the file tells that it is the
  // source.
  fs::create_hard_link("prog.vlt", "hard.vlt");
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"prog.vlt", "prog.vlt"}, "the listing file prog.vlt is the source file prog.vlt"},
      {{"prog.vlt", "out.lst", "./prog.vlt"}, "the object file ./prog.vlt is the source file prog.vlt"},
      {{"prog.vlt", "link.vlt"}, "the listing file link.vlt is the source file prog.vlt"},
      {{"prog.vlt", "hard.vlt"}, "the listing file hard.vlt is the source file prog.vlt"},
      {{"prog.vlt", "prog.x", "prog.x"}, "the listing file prog.x and the object file prog.x are the same file"},
      {{"prog.vlt", "sub/../same", "same"}, "the listing file sub/../same and the object file same are the same file"},
      {{"code.vmap"}, "the map file code.vmap is the source file code.vmap"},
      {{"prog.vlt", "prog.vmap"}, "the listing file prog.vmap and the map file prog.vmap are the same file"},
      {{"prog.vlt", "out.lst", "out.vmap"}, "the object file out.vmap and the map file out.vmap are the same file"},
  };
  for (const auto& c : cases) {
    std::string con;
    EXPECT_EQ(1, run(c.args, con)) << c.message;
    // Nothing follows the banner, so the refusal comes before the compilation starts.
    EXPECT_EQ(std::string(banner), con);
    EXPECT_EQ(std::string("vlt2comp: error: ") + c.message + "; nothing was written\n", errors);
    // The status alone would not show whether an output had already been opened over the source,
    // so its content is compared as well.
    EXPECT_EQ(good, get("prog.vlt"));
    EXPECT_FALSE(fs::exists("prog.x"));
    EXPECT_FALSE(fs::exists("same"));
    EXPECT_FALSE(fs::exists("out.lst"));
    EXPECT_FALSE(fs::exists("out.vmap"));
    EXPECT_FALSE(fs::exists("prog.vmap"));
  }
  // A character device may receive both; an object file there has no map.
  std::string con;
  EXPECT_EQ(0, run({"prog.vlt", "/dev/null", "/dev/null"}, con));
  EXPECT_EQ("", errors);
  EXPECT_FALSE(fs::exists("/dev/null.vmap"));
}

// The map file is written beside the object file, named from it, with the
// hash of the object's bytes and a place for each instruction; a
// compilation with errors leaves the old object file and its map alone.
TEST_F(CompilerDriver, TheMapFileBelongsToTheObjectFile) {
  put("prog.vlt", good);
  fs::create_directories("out");
  std::string con;
  // The map's name is cut from the object's at the first "." of the last part, so out/p.x.obj
  // gives out/p.vmap, in the object's directory and not the source's.
  ASSERT_EQ(0, run({"prog.vlt", "out/p.lst", "out/p.x.obj"}, con));
  const std::string obj = get("out/p.x.obj"), map = get("out/p.vmap");
  vlt::vmap m;
  std::string why;
  ASSERT_TRUE(vlt::decode_map(map, m, &why)) << why;
  // Ties the map to one particular object file: the hash is taken over the bytes on disk, so an
  // object file with other content would not match it.
  EXPECT_EQ(vlt::object_hash(obj), m.objhash);
  // Only the lines that have instructions are kept, here two of the four, each with its text as
  // written.
  const std::map<int, std::string> lines{{3, "  writeln('hi')"}, {4, "end."}};
  EXPECT_EQ(lines, m.lines);
  // One place, line and column, for each instruction in order. The first two point at the string
  // in column 11, the next at writeln in column 3, and the last at the end of the program.
  const std::vector<vlt::srcplace> places{{3, 11}, {3, 11}, {3, 3}, {4, 1}};  // ldcon, wrstr, wrlin, stop
  EXPECT_EQ(places, m.code);
  put("prog.vlt", bad);
  // Same output names as before but a source with an error, so any writing to the object file or
  // the map would show in the two comparisons below.
  EXPECT_EQ(1, run({"prog.vlt", "out/p.lst", "out/p.x.obj"}, con));
  EXPECT_EQ(obj, get("out/p.x.obj"));
  EXPECT_EQ(map, get("out/p.vmap"));
  // A map that cannot be written fails the compilation's status; the object file stands.
  put("prog.vlt", good);
  fs::create_directories("prog.vmap");
  EXPECT_EQ(1, run({"prog"}, con));
  EXPECT_EQ("vlt2comp: error: cannot write the map file prog.vmap: Is a directory\n", errors);
  EXPECT_TRUE(fs::exists("prog.obj"));
}

TEST_F(CompilerDriver, TheOldListingStaysUntilTheNewOneIsComplete) {
  put("prog.vlt", good);
  put("prog.lst", "old listing");
  std::string seen;
  vlt::run_compiler(
      {"prog"},
      [&](std::string_view t) {
        // The callback runs in the middle of the compilation, which is the only moment to see what
        // the listing file holds before it is finished. "Compilation complete" differs within the
        // first nine characters, so it does not trigger a second read.
        if (t.substr(0, 9) == "Compiling") seen = get("prog.lst");
      },
      [](std::string_view) {});
  EXPECT_EQ("old listing", seen);
  EXPECT_NE(std::string::npos, get("prog.lst").find("Compiler listing"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  // A directory is read in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The complete list of files, so any temporary file left behind would fail the test too.
  EXPECT_EQ((std::vector<std::string>{"prog.lst", "prog.obj", "prog.vlt", "prog.vmap"}), names);
}

TEST_F(CompilerDriver, AnEndlessSourceStopsAtTheCap) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  // The link gives the device a name in the test's directory, so the listing, zero.lst, is written
  // here as well.
  fs::create_symlink("/dev/zero", "zero.vlt");
  std::string con;
  EXPECT_EQ(1, run({"zero"}, con));
  EXPECT_NE(std::string::npos, con.find("Compilation errors - see listfile"));
  std::string listing = get("zero.lst");
  // The source is read up to a cap of megabytes; the small bound makes sure that this input isn't
  // copied into the listing.
  EXPECT_LT(listing.size(), 10000u);
  EXPECT_NE(std::string::npos,
            listing.find("\nFATAL ERROR - source too large: more than 16 MB or 1000000 lines\n"));
}

TEST_F(CompilerDriver, RunningOutOfMemoryIsReported) {
  put("prog.vlt", good);
  put("prog.lst", "old listing");
  std::string con;
  // Called directly, because run offers no way to throw from the callback. The exception stands in
  // for memory running out at that point of the compilation, and the driver must turn it into a
  // message and a status instead of letting it out.
  int status = vlt::run_compiler(
      {"prog"},
      [&](std::string_view t) {
        if (t.substr(0, 9) == "Compiling") throw std::bad_alloc();
      },
      [&](std::string_view t) { errors += t; });
  EXPECT_EQ(1, status);
  EXPECT_EQ("vlt2comp: error: out of memory\n", errors);
  // The failure comes before any output is finished, so the old listing is still whole and no
  // object file appears.
  EXPECT_EQ("old listing", get("prog.lst"));
  EXPECT_FALSE(fs::exists("prog.obj"));
}

TEST_F(CompilerDriver, ADirectoryIsNoSource) {
  fs::create_directories("dir.vlt");
  std::string con;
  EXPECT_EQ(1, run({"dir.vlt"}, con));
  // Opening a directory for reading can succeed on some systems, so this case is checked apart
  // from the missing file; the driver reports it as a failure to open, with number 21.
  EXPECT_EQ(std::string(banner) + "Cannot open source file dir.vlt (code: 21)\n", con);
  EXPECT_EQ("vlt2comp: error: cannot open source file dir.vlt: Is a directory\n", errors);
}

// Arguments past the object name are a usage error: nothing is written.
TEST_F(CompilerDriver, ArgumentsAfterTheObjectNameAreRefused) {
  put("prog.vlt", good);
  std::string con;
  EXPECT_EQ(1, run({"prog", "out.lst", "out.obj", "-q"}, con));
  // Not even the banner is printed, so the arguments are counted before anything else happens.
  EXPECT_EQ("", con);
  EXPECT_EQ("vlt2comp: error: -q: too many arguments; the source name may be followed by a listing name and an "
            "object name only\n",
            errors);
  EXPECT_FALSE(fs::exists("out.lst"));
  EXPECT_FALSE(fs::exists("out.obj"));
}

// An output name that begins with "-" is still a file name, with a warning:
// an option after the source name is a likely slip.
TEST_F(CompilerDriver, AnOutputNamedLikeAnOptionIsWrittenWithAWarning) {
  put("prog.vlt", good);
  // The common ending of the warnings; a run with two such names gets one warning for each, the
  // listing's first.
  const std::string hint = "; options stand before the source name\n";
  struct {
    std::vector<std::string> args;
    std::string warnings;
  } cases[] = {
      {{"prog.vlt", "-q"}, "vlt2comp: warning: the listing is written to a file named -q" + hint},
      {{"prog.vlt", "out.lst", "-o"}, "vlt2comp: warning: the object file is written to a file named -o" + hint},
      {{"prog.vlt", "-a", "-b"},
       "vlt2comp: warning: the listing is written to a file named -a" + hint +
           "vlt2comp: warning: the object file is written to a file named -b" + hint},
  };
  for (const auto& c : cases) {
    std::string con;
    EXPECT_EQ(0, run(c.args, con)) << c.warnings;
    EXPECT_EQ(std::string(banner) + "Compiling p\nCompilation complete\n\n", con);
    EXPECT_EQ(c.warnings, errors);
    EXPECT_NE(std::string::npos, get(c.args[1]).find("Compiler listing"));
    // Only the listing is removed here. The object files named like options stay, and the checks
    // after the loop look for them.
    fs::remove(c.args[1]);
  }
  EXPECT_TRUE(fs::exists("-o"));
  EXPECT_TRUE(fs::exists("-b"));
}

// Standard error shows control characters and bytes that are not text
// visibly, and the caret stands under the character as shown; the listing
// keeps the line as it was written.
TEST_F(CompilerDriver, ControlCharactersOnStandardErrorAreShownVisibly) {
  // An escape sequence and a byte that is not valid UTF-8, both inside a string so that they cause
  // no error; the error is the undeclared x after them.
  const std::string line = "  writeln('\x1b[2J\xff'); x := 1";
  put("esc.vlt", "program p;\nbegin\n" + line + "\nend.\n");
  std::string con;
  EXPECT_EQ(1, run({"esc.vlt", "-\x1b[7m\n"}, con));
  // The heading counts the line as written, where x is character 21. As shown, the escape takes
  // two columns instead of one and the byte \xff four instead of one, so x moves to column 25 and
  // the caret follows 24 blanks.
  EXPECT_EQ("vlt2comp: warning: the listing is written to a file named -^[[7m^J; options stand before the source name\n"
            "esc.vlt:3:21: error 0: undeclared identifier\n"
            "  writeln('^[[2J\\xff'); x := 1\n"
            "                        ^\n"
            "1 error\n",
            errors);
  // The file on disk has the raw name, and the line in it the raw bytes; only what goes to
  // standard error is changed.
  EXPECT_NE(std::string::npos, get("-\x1b[7m\n").find("\n    3     0 " + line + "\n"));
}
