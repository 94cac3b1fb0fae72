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
#include "tests/test_support.h"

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
    "ratio.vlt:5:10: abnormal halt in main program: division by 0\n"
    "  i := i div j\n"
    "         ^\n"
    "ratio.vlt:5:10: note: 7 div 0\n"
    "ratio.vlt:5:10: in main program\n";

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

TEST_F(Diagnostics, MapBesideTheObjectGivesSourcePlaces) {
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
// the map and the listing are refused, once for all the reruns, and halts
// are given by instruction index.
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
            "ratio.vmap: note: not the map of ratio.obj; using ratio.lst\n"
            "ratio.lst: note: not the listing of ratio.obj (instruction 0 differs); "
            "no source lines are shown\n" + halt + replay_of("ratio") + halt,
            r.err.substr(0, rerun));
}

// Without a map a listing is looked for; a missing map is not worth a word.
TEST_F(Diagnostics, MissingListingIsSaidOnce) {
  compile(divide_v1);
  fs::remove("ratio.vmap");
  fs::remove("ratio.lst");
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ("ratio.obj: note: no listing ratio.lst beside it; no source lines are shown\n"
            "ratio.vlt: instruction 9: abnormal halt in main program: division by 0\n"
            "ratio.vlt: instruction 9: note: 7 div 0\n"
            "ratio.vlt: instruction 9: in main program\n" + replay_of("ratio"),
            r.err);
}

// A compilation with errors writes its listing but no object file nor map,
// so the object file beside it is an older one, whatever its code: its map
// still gives the lines compiled into it, and says that the source changed;
// without the map the listing is refused.
TEST_F(Diagnostics, ListingOfAFailedCompilationIsRefused) {
  compile(divide_v1);
  write("ratio.vlt", divide_v1.substr(0, divide_v1.size() - 5) + "; k := 1\nend.\n");
  std::string out;
  EXPECT_EQ(1, run_compiler({"ratio"}, [&](std::string_view t) { out += t; }, [](std::string_view) {}));
  make_newer("ratio.vlt", "ratio.obj");
  const std::string newer = "vlt2int: warning: ratio.vlt is newer than ratio.obj; recompile it\n";
  EXPECT_EQ(newer +
                "ratio.vlt: note: line 6 differs from the source compiled into ratio.obj; "
                "the lines shown are those compiled\n" +
                divide_report + replay_of("ratio"),
            run({"-1", "ratio"}).err);
  fs::remove("ratio.vmap");
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ(0u, r.err.find(newer +
                           "ratio.lst: note: not the listing of ratio.obj "
                           "(it lists a compilation with errors); no source lines are shown\n"))
      << r.err;
}

// The map and the listing are looked for beside the object file. The source
// is named as stored in the object when that file holds the lines compiled,
// else as the same file name beside the object file; when neither holds
// them, as stored, with a note on the one found.
TEST_F(Diagnostics, SourceNameIsTheOneThatWasCompiled) {
  fs::create_directory("out");
  compile(divide_v1, {"ratio.vlt", "out/ratio.lst", "out/ratio.obj"});
  EXPECT_TRUE(fs::exists("out/ratio.vmap"));
  fs::copy_file("ratio.vlt", "out/ratio.vlt");
  fs::last_write_time("out/ratio.vlt", fs::last_write_time("out/ratio.obj") - std::chrono::seconds(1));
  EXPECT_EQ(divide_report + replay_of("out/ratio"), run({"-1", "out/ratio"}).err);

  fs::rename("ratio.vlt", "elsewhere.vlt");
  const std::string beside =
      "out/ratio.vlt:5:10: abnormal halt in main program: division by 0\n"
      "  i := i div j\n"
      "         ^\n"
      "out/ratio.vlt:5:10: note: 7 div 0\n"
      "out/ratio.vlt:5:10: in main program\n";
  EXPECT_EQ(beside + replay_of("out/ratio"), run({"-1", "out/ratio"}).err);

  // An unrelated file of that name, newer: the lines are not taken from it.
  write("out/ratio.vlt", "program other;\nbegin\n  writeln('unrelated')\nend.\n");
  EXPECT_EQ("vlt2int: warning: out/ratio.vlt is newer than out/ratio.obj; recompile it\n"
            "out/ratio.vlt: note: line 4 differs from the source compiled into out/ratio.obj; "
            "the lines shown are those compiled\n" +
                divide_report + replay_of("out/ratio"),
            run({"-1", "out/ratio"}).err);
  fs::rename("elsewhere.vlt", "ratio.vlt");
  EXPECT_EQ(divide_report + replay_of("out/ratio"), run({"-1", "out/ratio"}).err);
}

// ---- exact places ----

// Each halt and each frame of the call stack is placed at the construct
// that failed or called: a parameterless call alone on its line, a process
// started again after a comment, the call whose frame does not fit, a
// parameterless function on the second line of an expression, a case
// without the label, an operator and a call with arguments over two lines,
// a monitor call after a blank line.
TEST_F(Diagnostics, PlacesOfHaltsAndCallers) {
  struct {
    const char* name;
    const char* source;
    const char* report;
  } cases[] = {
      {"alone",
       "program alone;\nvar z: integer;\nprocedure bad;\nbegin\n  z := 10 div z\nend;\n"
       "procedure p;\nbegin\n  z := 0;\n\n  bad;\nend;\nbegin\n  p\nend.\n",
       "alone.vlt:5:11: abnormal halt in main program: division by 0\n"
       "  z := 10 div z\n"
       "          ^\n"
       "alone.vlt:5:11: note: 10 div 0\n"
       "alone.vlt:5:11: in bad\n"
       "alone.vlt:11:3: in p\n"
       "alone.vlt:14:3: in main program\n"},
      {"twice",
       "program twice;\nprocess w;\nbegin\nend;\nbegin\n  cobegin\n    w;\n    (* once more *)\n    w\n"
       "  coend\nend.\n",
       "twice.vlt:9:5: abnormal halt in main program: multiple activation of a process\n"
       "    w\n"
       "    ^\n"
       "twice.vlt:9:5: note: w already names a started process\n"
       "twice.vlt:9:5: in main program\n"},
      {"big",
       "program big;\nprocedure big;\nvar a: array [1..5000] of integer;\nbegin\n  a[1] := 0\nend;\n"
       "begin\n  big\nend.\n",
       "big.vlt:8:3: abnormal halt in main program: storage overflow\n"
       "  big\n"
       "  ^\n"
       "big.vlt:8:3: note: big's frame needs 5005 cells; the main program has 4996 of its 5000 left\n"
       "big.vlt:8:3: in main program\n"},
      {"spans",
       "program spans;\nvar x, y: integer;\nfunction f: integer;\nbegin\n  f := 1 div y\nend;\n"
       "begin\n  y := 0;\n  x := 1 +\n       f\nend.\n",
       "spans.vlt:5:10: abnormal halt in main program: division by 0\n"
       "  f := 1 div y\n"
       "         ^\n"
       "spans.vlt:5:10: note: 1 div 0\n"
       "spans.vlt:5:10: in f\n"
       "spans.vlt:10:8: in main program\n"},
      {"nocase",
       "program nocase;\nvar k, r: integer;\nbegin\n  k := 4;\n  case k of\n    1: r := 1;\n    2: r := 2;\n"
       "    3: r := 3\n  end\nend.\n",
       "nocase.vlt:5:3: abnormal halt in main program: label of 4 not found in case\n"
       "  case k of\n"
       "  ^\n"
       "nocase.vlt:5:3: note: no label is 4: the labels are 1, 2 and 3\n"
       "nocase.vlt:5:3: in main program\n"},
      {"operator",
       "program operator;\nvar i: integer;\nfunction g(a, b: integer): integer;\nbegin\n"
       "  g := a *\n\tb\nend;\nbegin\n  i := g(300,\n         200)\nend.\n",
       "operator.vlt:5:10: abnormal halt in main program: arithmetic overflow\n"
       "  g := a *\n"
       "         ^\n"
       "operator.vlt:5:10: note: 300 * 200 is outside -32767..32767\n"
       "operator.vlt:5:10: in g\n"
       "operator.vlt:9:8: in main program\n"},
      {"desk",
       "program desk;\nmonitor m;\n  export put;\n  var n: integer;\n  procedure put;\n  begin\n"
       "\tn := n div n\n  end;\nbegin\n  n := 0\nend;\nbegin\n\n  m.put\nend.\n",
       "desk.vlt:7:9: abnormal halt in main program: division by 0\n"
       "\tn := n div n\n"
       "\t       ^\n"
       "desk.vlt:7:9: note: 0 div 0\n"
       "desk.vlt:7:9: in m.put\n"
       "desk.vlt:14:3: in main program\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(std::string(c.name) + ".vlt", c.source);
    std::string out;
    ASSERT_EQ(0, run_compiler({c.name}, [&](std::string_view t) { out += t; }, [](std::string_view) {})) << out;
    run_result r = run({"-1", c.name});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(c.report + replay_of(c.name), r.err);
  }
}

// The notes of halts give values as the program writes them (characters,
// booleans, enumeration constants), the argument of a standard function
// that overflowed, the frame that did not fit, the place and kind of a bad
// number in the input, and every guard of a select that was closed.
TEST_F(Diagnostics, NotesSayValuesInTheProgramsTerms) {
  struct {
    const char* name;
    const char* source;
    const char* input;
    const char* notes;
  } cases[] = {
      {"chars", "program chars;\nvar c: array ['a'..'c'] of integer; k: char;\nbegin\n  k := 'z';\n  c[k] := 1\nend.\n",
       "", "'z' is outside c['a'..'c']\n"},
      {"enums",
       "program enums;\ntype colour = (red, green, blue);\nvar e: array [green..blue] of integer; k: colour;\n"
       "begin\n  k := red;\n  e[k] := 1\nend.\n",
       "", "red is outside e[green..blue]\n"},
      {"pred", "program pred;\ntype colour = (red, green);\nvar k: colour;\nbegin\n  k := red;\n  k := pred(k)\nend.\n", "",
       "pred(red): red is the first value of its type\n"},
      {"succ", "program succ;\nvar b: boolean;\nbegin\n  b := true;\n  b := succ(b)\nend.\n", "",
       "succ(true): true is the last value of its type\n"},
      {"round", "program round;\nvar x: real; i: integer;\nbegin\n  x := 40000.5;\n  i := round(x)\nend.\n", "",
       "round(40000.5) is outside -32767..32767\n"},
      {"trunc", "program trunc;\nvar x: real; i: integer;\nbegin\n  x := -99999.0;\n  i := trunc(x)\nend.\n", "",
       "trunc(-99999) is outside -32767..32767\n"},
      {"selector",
       "program selector;\ntype colour = (red, green, blue);\nvar k: colour;\nbegin\n  k := blue;\n"
       "  case k of red: k := green; green: k := red end\nend.\n",
       "", "no label is blue: the labels are red and green\n"},
      {"sqr", "program sqr;\nvar i: integer;\nbegin\n  i := 200;\n  i := sqr(i)\nend.\n", "",
       "sqr(200) is outside -32767..32767\n"},
      {"frame",
       "program frame;\nprocess p;\nvar a: array [1..100] of integer;\n"
       "  procedure inner;\n  var b: array [1..150] of integer;\n  begin b[1] := 1 end;\n"
       "begin\n  inner\nend;\nbegin\n  cobegin p coend\nend.\n",
       "", "inner's frame needs 155 cells; p has 95 of its 200 left\n"},
      {"letter", "program letter;\nvar i: integer;\nbegin\n  readln(i);\n  read(i); read(i)\nend.\n", "12\n 7 x3\n",
       "'x' at line 2, column 4 of the input is not the start of a number\n"},
      {"large", "program large;\nvar i: integer;\nbegin\n  read(i); read(i)\nend.\n", "5 99999\n",
       "the number at line 1, column 3 of the input is outside -32767..32767\n"},
      {"lineend", "program lineend;\nvar i: integer;\nbegin\n  read(i)\nend.\n", "  -\n",
       "line 1 of the input ends at column 4, where a number should begin\n"},
      {"badreal", "program badreal;\nvar r: real;\nbegin\n  readln;\n  read(r)\nend.\n", "\n  3.x\n",
       "the number at line 2, column 3 of the input is not well formed\n"},
      {"guards",
       "program guards;\nvar ch: channel of integer;\n    n, k: integer; ready: boolean;\n"
       "process p;\nvar x, i: integer;\nbegin\n  select\n    when n > 0 => ch ? x;\n  or\n"
       "    when ready and (k < 3) => timeout 10;\n  or\n    for i := 1 to k replicate ch ! i\n  end\nend;\n"
       "begin\n  n := 0; k := 0; ready := false;\n  cobegin p coend\nend.\n",
       "",
       "the guard 'when n > 0' is false: n = 0\n"
       "the guard 'when ready and (k < 3)' is false: ready = false, k = 0\n"
       "'for i := 1 to k replicate' opens no alternative: k = 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(std::string(c.name) + ".vlt", c.source);
    std::string out;
    ASSERT_EQ(0, run_compiler({c.name}, [&](std::string_view t) { out += t; }, [](std::string_view) {})) << out;
    run_result r = run({"-1", c.name}, c.input);
    EXPECT_EQ(3, r.status);
    std::string notes;
    for (size_t at = r.err.find(": note: "); at != std::string::npos; at = r.err.find(": note: ", at + 1)) {
      size_t end = r.err.find('\n', at);
      notes += r.err.substr(at + 8, end - at - 7);
    }
    EXPECT_EQ(c.notes, notes) << r.err;
  }
}

// A listing written over by the compilation of another source whose code
// is the same: the map beside the object gives the lines that were
// compiled into it. Without the map the listing passes the code check, so
// its lines are shown, with a note that the source is not the one listed.
TEST_F(Diagnostics, StaleListingIsNotTrusted) {
  const std::string st =
      "program st;\nvar i, j: integer;\nbegin\n  i := 7; j := 0;\n  i := i div j\nend.\n";
  const std::string exp =
      "program st;\n{ a longer\n  comment }\nvar i, j: integer;\nbegin\n  i := 7; j := 0;\n\n  i := i div j\nend.\n";
  write("st.vlt", st);
  write("exp.vlt", exp);
  std::string out;
  auto compile_args = [&](const std::vector<std::string>& args) {
    ASSERT_EQ(0, run_compiler(args, [&](std::string_view t) { out += t; }, [](std::string_view) {})) << out;
  };
  compile_args({"st"});
  compile_args({"exp.vlt", "st.lst", "exp.obj"});
  const std::string report =
      "st.vlt:5:10: abnormal halt in main program: division by 0\n"
      "  i := i div j\n"
      "         ^\n"
      "st.vlt:5:10: note: 7 div 0\n"
      "st.vlt:5:10: in main program\n";
  EXPECT_EQ(report + replay_of("st"), run({"-1", "st"}).err);
  fs::remove("st.vmap");
  EXPECT_EQ("st.vlt: note: line 2 differs from the source compiled into st.obj; the lines shown are those of st.lst\n"
            "st.vlt:8: abnormal halt in main program: division by 0\n"
            "  i := i div j\n"
            "st.vlt:8: note: 7 div 0\n"
            "st.vlt:8: in main program\n" + replay_of("st"),
            run({"-1", "st"}).err);
}

// What the map file says is believed only when it is the map of the loaded
// object file and every number in it holds; otherwise the listing is used.
TEST_F(Diagnostics, MapFileMustBelongToTheObject) {
  compile(divide_v1);
  const std::string map = veltra_test::slurp("ratio.vmap");
  const std::string fallback =
      "ratio.vlt:5: abnormal halt in main program: division by 0\n"
      "  i := i div j\n"
      "ratio.vlt:5: note: 7 div 0\n"
      "ratio.vlt:5: in main program\n" + replay_of("ratio");
  struct {
    std::string map, note;
  } cases[] = {
      {std::string(map).replace(map.find("object ") + 7, 1, map[map.find("object ") + 7] == '0' ? "1" : "0"),
       "ratio.vmap: note: not the map of ratio.obj; using ratio.lst\n"},
      {std::string(map).replace(map.find("\n5 10\n") + 1, 4, "5 99"),
       "ratio.vmap: note: not the map of ratio.obj (the place of instruction 9 names column 99 of line 5, "
       "which has 14 characters); using ratio.lst\n"},
      {std::string(map).replace(map.find("\n5 10\n") + 1, 4, "800 1"),
       "ratio.vmap: note: not the map of ratio.obj (the place of instruction 9 names line 800, which the map "
       "does not carry); using ratio.lst\n"},
      {"veltra map 2\n", "ratio.vmap: note: not the map of ratio.obj (it is of another version (2)); using ratio.lst\n"},
  };
  for (const auto& c : cases) {
    write("ratio.vmap", c.map);
    EXPECT_EQ(c.note + fallback, run({"-1", "ratio"}).err);
  }
  fs::remove("ratio.vmap");
  fs::create_directory("ratio.vmap");
  EXPECT_EQ("ratio.vmap: note: not the map of ratio.obj (it is not a regular file); using ratio.lst\n" + fallback,
            run({"-1", "ratio"}).err);
}

// A quoted source line reaches the terminal with its control characters
// shown visibly, and the caret stands under the character as shown.
TEST_F(Diagnostics, ControlCharactersOfAQuotedLineAreShownVisibly) {
  std::string source = divide_v1;
  source.replace(source.find("i div j"), 7, "{\x1b[1m} i div j { \x1b]0;title\x07 }");
  compile(source);
  run_result r = run({"-1", "ratio"});
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("ratio.vlt:5:17: abnormal halt in main program: division by 0\n"
            "  i := {^[[1m} i div j { ^[]0;title^G }\n"
            "                 ^\n"
            "ratio.vlt:5:17: note: 7 div 0\n"
            "ratio.vlt:5:17: in main program\n" + replay_of("ratio"),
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

  changed = listing;
  at = changed.find(line);
  changed.replace(at + line.size() - 2, 1, "800");
  EXPECT_FALSE(parse_listing(changed, s->t, code.data(), map, &why));
  EXPECT_EQ("its instruction 1 names line 800 of 6", why);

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
