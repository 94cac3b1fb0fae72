// vlt2comp's driver: file names, console messages and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/driver.h"

namespace fs = std::filesystem;

namespace {

const char* const banner =
    "\n\n- Veltra for IBM PC compatibles - \n- Compiler Version rx-0.9.33\n\n\n\n";

// Runs the compiler in a fresh directory holding the given files.
class CompilerDriver : public ::testing::Test {
 protected:
  fs::path dir, cwd;
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("vltcomp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cwd = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override { fs::current_path(cwd); }

  static void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs the compiler; its standard output goes to console, its standard
  // error to errors.
  int run(const std::vector<std::string>& args, std::string& console) {
    console.clear();
    errors.clear();
    return vlt::run_compiler(
        args, [&](std::string_view t) { console += t; }, [&](std::string_view t) { errors += t; });
  }
  std::string errors;
};

const char* const good = "program p;\nbegin\n  writeln('hi')\nend.\n";
const char* const bad = "program p;\nbegin\n  x := 1\nend.\n";

}  // namespace

TEST_F(CompilerDriver, Usage) {
  std::string con;
  EXPECT_EQ(0, run({}, con));
  EXPECT_EQ("Usage:  vltcomp <filename> [<listname>]\n", con);
}

TEST_F(CompilerDriver, FileNames) {
  struct {
    std::vector<std::string> args;
    const char* source;
    const char* listing;
    const char* object;
  } cases[] = {
      {{"prog"}, "prog.vlt", "prog.lst", "prog.obj"},
      {{"prog.txt"}, "prog.txt", "prog.lst", "prog.obj"},
      {{"prog", "out.lst"}, "prog.vlt", "out.lst", "prog.obj"},
      {{"prog", "out.lst", "out.obj", "ignored"}, "prog.vlt", "out.lst", "out.obj"},
      {{"sub.d/prog"}, "sub.d/prog", "sub.lst", "sub.obj"},
  };
  fs::create_directories("sub.d");
  for (const auto& c : cases) {
    put(c.source, good);
    std::string con;
    EXPECT_EQ(0, run(c.args, con)) << c.args[0];
    EXPECT_EQ(std::string(banner) + "Compiling p\nCompilation complete\n\n", con);
    EXPECT_TRUE(fs::exists(c.listing)) << c.listing;
    EXPECT_TRUE(fs::exists(c.object)) << c.object;
    fs::remove(c.listing);
    fs::remove(c.object);
  }
}

TEST_F(CompilerDriver, DottedDirectoryGivesAnEmptyBaseName) {
  fs::create_directories("d");
  fs::current_path("d");
  put("../prog", good);
  std::string con;
  EXPECT_EQ(0, run({"../prog"}, con));
  EXPECT_TRUE(fs::exists(".lst"));
  EXPECT_TRUE(fs::exists(".obj"));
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
  EXPECT_EQ("old", get("prog.obj"));
  std::string listing = get("prog.lst");
  EXPECT_NE(std::string::npos, listing.find("  Error 0: undeclared identifier\n"));
  EXPECT_NE(std::string::npos, listing.find("\nGenerated P-code\n"));
}

TEST_F(CompilerDriver, MissingSource) {
  std::string con;
  EXPECT_EQ(1, run({"nosuch"}, con));
  EXPECT_EQ(std::string(banner) + "Cannot open source file nosuch.vlt (code: 2)\n", con);
}

TEST_F(CompilerDriver, ListingCannotBeCreated) {
  put("prog.vlt", good);
  fs::create_directories("prog.lst");
  std::string con;
  EXPECT_EQ(1, run({"prog"}, con));
  EXPECT_NE(std::string::npos, con.find("Cannot create listing file prog.lst (code: 21)\n"));
}

TEST_F(CompilerDriver, ObjectFileCannotBeWritten) {
  put("prog.vlt", good);
  std::string con;
  EXPECT_EQ(1, run({"prog", "prog.lst", "nodir/prog.obj"}, con));
  EXPECT_EQ(std::string(banner) +
                "Compiling p\nCompilation complete\n\nCannot write object file nodir/prog.obj.\n",
            con);
  // The listing stops before the symbol table.
  EXPECT_EQ(std::string::npos, get("prog.lst").find("Symbol table"));
}

TEST_F(CompilerDriver, PriorityWarnsWhileTheObjectFileIsWritten) {
  put("prog.vlt", "program p;\nbegin\n  priority(1); priority(2)\nend.\n");
  std::string con;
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
  EXPECT_NE(std::string::npos, get("prog.lst").find("    3     0   writeln('a''b')\n"));
}
