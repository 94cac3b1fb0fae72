// Run-time diagnostics: where the source lines come from, when they are refused, and -q.
#include <gtest/gtest.h>

#include <regex>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/opcodes.h"
#include "compiler/driver.h"
#include "compiler/listing.h"
#include "vlt2int/driver.h"
#include "interpreter/machine.h"
#include "analysis/sourcemap.h"

using namespace vlt;
namespace fs = std::filesystem;

namespace {

const std::string divide_v1 =
    "program ratio;\n"
    "var i, j: integer;\n"
    "begin\n"
    "  i := 7; j := 0;\n"
    "  i := i div j\n"
    "end.\n";

// The same program with one more statement in front: the old object's
// instructions no longer line up with the new listing.
const std::string divide_v2 =
    "program ratio;\n"
    "var i, j: integer;\n"
    "begin\n"
    "  writeln('start');\n"
    "  i := 7; j := 0;\n"
    "  i := i div j\n"
    "end.\n";

const std::string divide_report =
    "ratio.vlt:5: abnormal halt in main program: division by 0\n"
    "  i := i div j\n"
    "ratio.vlt:5: note: 7 div 0\n"
    "ratio.vlt:5: in main program\n";

// The line that ends every report of a halt: the command that runs it again.
std::string replay_of(const std::string& objarg) {
  return "replay: vlt2int -1 -s" + std::to_string(first_seed) + " " + objarg + "\n";
}

// Each test works in a directory of its own, as the current directory.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vltdiagXXXXXX";
    dir_ = mkdtemp(name);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

  // The source was changed after the object file was written.
  static void make_newer(const std::string& source, const std::string& obj) {
    fs::last_write_time(source, fs::last_write_time(obj) + std::chrono::seconds(1));
  }

  static void compile(const std::string& source, std::vector<std::string> args = {"ratio"}) {
    write("ratio.vlt", source);
    std::string out;
    ASSERT_EQ(0, run_compiler(args, [&](std::string_view t) { out += t; }, [](std::string_view) {}))
        << out;
  }

  struct run_result {
    int status;
    std::string out, err;
  };
  static run_result run(std::vector<std::string> args, const std::string& input = "") {
    string_console con(input);
    int status = run_interpreter(args, con);
    return {status, con.output(), con.errors()};
  }

  std::string dir_;
  fs::path old_;
};

TEST_F(Diagnostics, ListingBesideTheObjectGivesSourceLines) {
  compile(divide_v1);
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(divide_report + replay_of("ratio"), r.err);
}

TEST_F(Diagnostics, QuietRunHasTheSameOutputAndNoDiagnostics) {
  compile(divide_v1);
  run_result loud = run({"-1", "ratio"});
  run_result quiet = run({"-1", "-q", "ratio"});
  EXPECT_EQ(loud.out, quiet.out);
  EXPECT_EQ(3, quiet.status);
  EXPECT_EQ("", quiet.err);
}

// A recompiled source with the old object file (the new one moved away):
// the listing is refused, once for all the reruns, and halts are given by
// instruction index.
TEST_F(Diagnostics, StaleListingFallsBackToInstructionIndices) {
  compile(divide_v1);
  fs::rename("ratio.obj", "old.obj");
  compile(divide_v2);
  fs::rename("old.obj", "ratio.obj");
  make_newer("ratio.vlt", "ratio.obj");
  run_result r = run({"ratio"}, "rx");
  const std::string halt =
      "ratio.vlt: instruction 9: abnormal halt in main program: division by 0\n"
      "ratio.vlt: instruction 9: note: 7 div 0\n"
      "ratio.vlt: instruction 9: in main program\n";
  // Each run is named by its replay command, with the generator's state at
  // its start (here the fixed seed both times: nothing draws from it).
  size_t rerun = r.err.rfind("replay: ");
  ASSERT_NE(std::string::npos, rerun) << r.err;
  EXPECT_TRUE(std::regex_match(r.err.substr(rerun), std::regex("replay: vlt2int -1 -s[0-9]+ ratio\n")));
  EXPECT_EQ("vlt2int: warning: ratio.vlt is newer than ratio.obj; recompile it\n"
            "ratio.lst: note: not the listing of ratio.obj (instruction 0 differs); "
            "no source lines are shown\n" + halt + replay_of("ratio") + halt,
            r.err.substr(0, rerun));
}

TEST_F(Diagnostics, MissingListingIsSaidOnce) {
  compile(divide_v1);
  fs::remove("ratio.lst");
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ("ratio.obj: note: no listing ratio.lst beside it; no source lines are shown\n"
            "ratio.vlt: instruction 9: abnormal halt in main program: division by 0\n"
            "ratio.vlt: instruction 9: note: 7 div 0\n"
            "ratio.vlt: instruction 9: in main program\n" + replay_of("ratio"),
            r.err);
}

// A compilation with errors writes its listing but no object file, so the
// object file beside it is an older one, whatever its code.
TEST_F(Diagnostics, ListingOfAFailedCompilationIsRefused) {
  compile(divide_v1);
  write("ratio.vlt", divide_v1.substr(0, divide_v1.size() - 5) + "; k := 1\nend.\n");
  std::string out;
  EXPECT_EQ(1, run_compiler({"ratio"}, [&](std::string_view t) { out += t; }, [](std::string_view) {}));
  make_newer("ratio.vlt", "ratio.obj");
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ(0u, r.err.find("vlt2int: warning: ratio.vlt is newer than ratio.obj; recompile it\n"
                           "ratio.lst: note: not the listing of ratio.obj "
                           "(it lists a compilation with errors); no source lines are shown\n"))
      << r.err;
}

// The listing is looked for beside the object file; the source name stored
// in the object is shown as found beside the object file, else as stored.
TEST_F(Diagnostics, SourceNameResolvedBesideTheObjectFile) {
  fs::create_directory("out");
  compile(divide_v1, {"ratio.vlt", "out/ratio.lst", "out/ratio.obj"});
  EXPECT_EQ(divide_report + replay_of("out/ratio"), run({"-1", "out/ratio"}).err);
  fs::copy_file("ratio.vlt", "out/ratio.vlt");
  fs::last_write_time("out/ratio.vlt", fs::last_write_time("out/ratio.obj") - std::chrono::seconds(1));
  EXPECT_EQ("out/ratio.vlt:5: abnormal halt in main program: division by 0\n"
            "  i := i div j\n"
            "out/ratio.vlt:5: note: 7 div 0\n"
            "out/ratio.vlt:5: in main program\n" + replay_of("out/ratio"),
            run({"-1", "out/ratio"}).err);
}

// A quoted source line reaches the terminal with its control characters
// shown visibly; the output and the report keep their bytes.
TEST_F(Diagnostics, ControlCharactersOfAQuotedLineAreShownVisibly) {
  std::string source = divide_v1;
  source.replace(source.find("i div j"), 7, "i div j { \x1b[2J\x1b]0;title\x07 }");
  compile(source);
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("ratio.vlt:5: abnormal halt in main program: division by 0\n"
            "  i := i div j { ^[[2J^[]0;title^G }\n"
            "ratio.vlt:5: note: 7 div 0\n"
            "ratio.vlt:5: in main program\n" + replay_of("ratio"),
            r.err);
}

// ---- the listing reader ----

TEST(Sourcemap, ListingNameFollowsTheObjectFilesOwnName) {
  EXPECT_EQ("prog.lst", listing_name("prog.obj"));
  EXPECT_EQ("a.b/prog.lst", listing_name("a.b/prog.x.obj"));
  EXPECT_EQ("../dir/prog.lst", listing_name("../dir/prog.obj"));
  EXPECT_EQ("dir/.lst", listing_name("dir/.obj"));
}

// A listing read back against the code it describes, and the same listing
// with one operand changed, one instruction missing or one too many.
TEST(Sourcemap, ListingMustMatchEveryInstruction) {
  auto s = compile_text(divide_v1);
  ASSERT_TRUE(s->success);
  write_tables(*s);
  std::vector<objorder> code(size_t(s->t.ncode));
  for (int i = 0; i < s->t.ncode; i++) ASSERT_TRUE(translate(s->code[i], code[size_t(i)]));
  const std::string listing = s->listing;

  sourcemap map;
  std::string why;
  ASSERT_TRUE(parse_listing(listing, s->t, code.data(), map, &why)) << why;
  EXPECT_EQ(6u, map.text.size());
  EXPECT_EQ("  i := i div j", *map.text_of(map.line_of(s->t.ncode - 2)));

  std::string changed = listing;
  const std::string line = "    1     ldcon.i      0         7 ; 4\n";
  size_t at = changed.find(line);
  ASSERT_NE(std::string::npos, at);
  changed[at + line.find("7 ; 4")] = '8';
  EXPECT_FALSE(parse_listing(changed, s->t, code.data(), map, &why));
  EXPECT_EQ("instruction 1 differs", why);
  EXPECT_TRUE(map.empty());

  program_tables more = s->t;
  more.ncode++;
  EXPECT_FALSE(parse_listing(listing, more, code.data(), map, &why));
  EXPECT_EQ("it has fewer instructions than the object file", why);
  program_tables fewer = s->t;
  fewer.ncode--;
  EXPECT_FALSE(parse_listing(listing, fewer, code.data(), map, &why));
  EXPECT_EQ("it has more instructions than the object file", why);
}

}  // namespace
