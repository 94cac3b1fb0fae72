// Grading under many schedules: --expect and --expect-line with their exit statuses, the table's
// marks and outputs, --classes and --show-output, the JSON document against the manual page, and
// the guide's grading script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "analysis/expect.h"
#include "analysis/explore_report.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::outcome;
using veltra_test::slurp;
using veltra_test::tempdir;
const auto compile = veltra_test::compiled_object;

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

// Two adders behind a semaphore: always "count = 200".
const char* const correct = R"(program correct;
var count: integer;
    s: semaphore;
process type adder;
var i: integer;
begin
  for i := 1 to 100 do
  begin
    wait(s);
    count := count + 1;
    signal(s)
  end
end;
var a, b: adder;
begin
  initial(s, 1);
  count := 0;
  cobegin a; b coend;
  writeln('count = ', count:1)
end.
)";

// The same without the semaphore: the count varies.
const char* const wrong = R"(program wrong;
var count: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 100 do count := count + 1
end;
var a, b: adder;
begin
  count := 0;
  cobegin a; b coend;
  writeln('count = ', count:1)
end.
)";

// Correct, with an output whose order varies: each worker says when it is
// done, then the main program checks the work.
const char* const varying = R"(program varying;
var done: array [1..2] of boolean;
process type worker(k: integer);
begin
  done[k] := true;
  writeln('worker ', k:1, ' done')
end;
var a, b: worker;
begin
  done[1] := false;
  done[2] := false;
  cobegin a(1); b(2) coend;
  if done[1] and done[2] then writeln('PASS') else writeln('FAIL')
end.
)";

// Reads a number and divides it by the count of a race modulo 3: halts in
// some schedules.
const char* const halting = R"(program halting;
var count, n: integer;
process type adder;
var i: integer;
begin
  for i := 1 to 20 do count := count + 1
end;
var a, b: adder;
begin
  read(n);
  count := 0;
  cobegin a; b coend;
  writeln(n div (count mod 3))
end.
)";

// The last line of a table.
std::string last_line(const std::string& out) {
  std::vector<std::string> lines = veltra_test::lines_of(out);
  return lines.empty() ? "" : lines.back();
}

// ---- a small JSON reader ----

struct json {
  enum kind_t { null, boolean, number, string, array, object } kind = null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<json> items;
  std::vector<std::pair<std::string, json>> fields;

  const json& operator[](const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    static const json none;
    ADD_FAILURE() << "no field " << name;
    return none;
  }
  std::set<std::string> keys() const {
    std::set<std::string> k;
    for (const auto& f : fields) k.insert(f.first);
    return k;
  }
};

// Reads one JSON value from text at i; fails the test on malformed text.
struct json_reader {
  const std::string& t;
  size_t i = 0;

  void blanks() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) i++;
  }
  bool eat(char c) {
    blanks();
    if (i < t.size() && t[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  std::string text() {
    std::string s;
    if (!eat('"')) throw std::runtime_error("a string expected at " + std::to_string(i));
    while (i < t.size() && t[i] != '"') {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < 0x20) throw std::runtime_error("a raw control character at " + std::to_string(i));
      if (c != '\\') {
        s += t[i++];
        continue;
      }
      char e = t.at(i + 1);
      i += 2;
      if (e == 'n') s += '\n';
      else if (e == 't') s += '\t';
      else if (e == '"' || e == '\\' || e == '/') s += e;
      else if (e == 'u') {
        unsigned v = unsigned(std::stoul(t.substr(i, 4), nullptr, 16));
        i += 4;
        if (v < 0x80) s += char(v);
        else {
          s += char(0xc0 | (v >> 6));
          s += char(0x80 | (v & 0x3f));
        }
      } else throw std::runtime_error("a bad escape at " + std::to_string(i));
    }
    if (!eat('"')) throw std::runtime_error("an unterminated string");
    return s;
  }
  json value() {
    json v;
    blanks();
    if (i >= t.size()) throw std::runtime_error("the text ends early");
    if (t[i] == '{') {
      v.kind = json::object;
      i++;
      if (!eat('}')) do {
          std::string k = text();
          if (!eat(':')) throw std::runtime_error("':' expected at " + std::to_string(i));
          v.fields.emplace_back(k, value());
        } while (eat(','));
      if (v.fields.size() && !eat('}')) throw std::runtime_error("'}' expected at " + std::to_string(i));
    } else if (t[i] == '[') {
      v.kind = json::array;
      i++;
      if (!eat(']')) {
        do v.items.push_back(value());
        while (eat(','));
        if (!eat(']')) throw std::runtime_error("']' expected at " + std::to_string(i));
      }
    } else if (t[i] == '"') {
      v.kind = json::string;
      v.s = text();
    } else if (t.compare(i, 4, "true") == 0 || t.compare(i, 5, "false") == 0) {
      v.kind = json::boolean;
      v.b = t[i] == 't';
      i += v.b ? 4 : 5;
    } else if (t.compare(i, 4, "null") == 0) {
      i += 4;
    } else {
      size_t used = 0;
      v.kind = json::number;
      v.n = std::stod(t.substr(i), &used);
      i += used;
    }
    return v;
  }
};

json parse_json(const std::string& text) {
  json_reader r{text};
  json v = r.value();
  r.blanks();
  if (r.i != text.size()) throw std::runtime_error("text after the document at " + std::to_string(r.i));
  return v;
}

// The fields the manual page's JSON OUTPUT section names: those of the
// document, and after ".SS Each class" those of a class.
void manual_fields(std::set<std::string>& document, std::set<std::string>& each_class,
                   std::set<std::string>& each_race) {
  std::istringstream page(slurp(fs::path(VELTRA_SOURCE_DIR) / "man" / "vlt2int.1"));
  bool inside = false, tag = false;
  std::set<std::string>* fields = &document;
  for (std::string l; std::getline(page, l);) {
    if (l.rfind(".SH ", 0) == 0) inside = l == ".SH JSON OUTPUT";
    if (!inside) continue;
    if (l == ".SS Each class") fields = &each_class;
    if (l == ".SS Each race") fields = &each_race;
    if (tag && l.rfind(".B ", 0) == 0) fields->insert(l.substr(3));
    tag = l == ".TP";
  }
}

}  // namespace

// The exit status with an expectation: 3 when a run halted, otherwise 8
// when a normal end wrote something else, otherwise 0; never 7. The
// table's last line says it, and after one run standard error says where
// the output parts from the expected one.
TEST(Grading, ExitStatuses) {
  tempdir d;
  std::ofstream(d / "count.txt") << "count = 200\n";
  std::ofstream(d / "pass.txt") << "PASS\n";
  const std::string expect = "--expect=" + d / "count.txt";
  struct {
    const char* name;
    const char* source;
    std::vector<std::string> options;
    int status;
    std::string last;  // the table's last line, or for -1 the standard error
  } cases[] = {
      {"correct", correct, {"-x200", expect}, 0,
       "Every run ended normally as expected: 200 random schedules showed no fault, which does not prove there is none."},
      {"wrong", wrong, {"-x200", expect}, 8, "200 of 200 runs (100.0%) ended normally but not as expected."},
      {"varying", varying, {"-x200", "--expect-line=^PASS$"}, 0,
       "Every run ended normally as expected: 200 random schedules showed no fault, which does not prove there is none."},
      {"varying", varying, {"-x200", "--expect-line=^PASS$", "--expect-line=done"}, 0, ""},
      {"varying", varying, {"-x200", "--expect-line=^worker 3"}, 8,
       "200 of 200 runs (100.0%) ended normally but not as expected."},
      {"varying", varying, {"-x200", "--expect=" + d / "pass.txt"}, 8, ""},
      {"halting", halting, {"-x200", expect}, 3, ""},
      {"correct", correct, {"-1", expect}, 0, ""},
      {"wrong", wrong, {"-1", "-s3", expect}, 8,
       d / "count.txt" + ":1:9: error: not the expected output: output line 1: count = 140\n"},
      {"varying", varying, {"-1", "--expect-line=^FAIL"}, 8,
       "vlt2int: error: not the expected output: no output line matches ^FAIL\n"},
      {"wrong", wrong, {"-1", "-s3", "-q", expect}, 8, ""},
      // A long line is cut, as in a table.
      {"long", "program long;\nvar k: integer;\nbegin\n  for k := 1 to 300 do write('x');\n  writeln\nend.\n",
       {"-1", expect}, 8,
       d / "count.txt" + ":1:1: error: not the expected output: output line 1: " + std::string(200, 'x') +
           "... (100 more characters)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(compile(d, c.name, c.source));
    SCOPED_TRACE(std::string(c.name) + " " + args[1]);
    outcome o = run(args, "7\n");
    EXPECT_EQ(c.status, o.status) << o.out << o.err;
    if (args[0] == "-1") {
      EXPECT_EQ(c.last, o.err);
    } else if (!c.last.empty()) {
      EXPECT_EQ(c.last, last_line(o.out));
    }
  }
  // Ungraded, the outputs of these two differ from run to run.
  EXPECT_EQ(7, run({"-x200", d / "wrong"}).status);
  EXPECT_EQ(7, run({"-x200", d / "varying"}).status);
}

// What is compared is what the program wrote: on a terminal, without the
// control sequences of the console procedures, and without the trace.
TEST(Grading, OnlyTheProgramsOwnOutputCounts) {
  tempdir d;
  std::ofstream(d / "red.txt") << "red\n";
  std::string prog = compile(d, "colours", "program colours;\nbegin\n  clrscr;\n  textcolor(4);\n  writeln('red')\nend.\n");
  for (const char* trace : {"-1", "-t"}) {
    vlt::string_console screen("", true);
    EXPECT_EQ(0, vlt::run_interpreter({"-1", trace, "--expect=" + d / "red.txt", prog}, screen)) << screen.errors();
    EXPECT_NE(std::string::npos, screen.output().find("\x1b[")) << "the colours were written";
  }
}

// Under each normal class stand its first three output lines, or all of
// them with --show-output; a graded class's line says whether it is the
// expected output, and where it parts from it.
TEST(Grading, TheTableShowsEachOutput) {
  tempdir d;
  std::ofstream(d / "count.txt") << "count = 200\n";
  const char* const lines = R"(program lines;
var k: integer;
begin
  for k := 1 to 5 do writeln('line ', k:1)
end.
)";
  std::string prog = compile(d, "lines", lines);
  std::string table = run({"-x3", prog}).out;
  const std::string row = "outcome 1: 3 runs (100.0%), first run 0: normal end\n"
                          "    replay: vlt2int -1 -v -s104372260181922 " + prog + "\n";
  EXPECT_NE(std::string::npos, table.find(row + "    | line 1\n    | line 2\n    | line 3\n"
                                          "    (2 more lines; --show-output shows them)\n\n"))
      << table;
  std::string four = compile(d, "four", std::string(lines).replace(std::string(lines).find("to 5"), 4, "to 4"));
  table = run({"-x3", four}).out;
  EXPECT_NE(std::string::npos, table.find("    | line 3\n    (1 more line; --show-output shows it)\n\n")) << table;
  table = run({"-x3", "--show-output", prog}).out;
  EXPECT_NE(std::string::npos, table.find(row + "    | line 1\n    | line 2\n    | line 3\n    | line 4\n"
                                          "    | line 5\n\n"))
      << table;

  table = run({"-x100", "--expect=" + d / "count.txt", compile(d, "wrong", wrong)}).out;
  EXPECT_TRUE(std::regex_search(table, std::regex("first run [0-9]+: normal end, not as expected: output line 1: "
                                                  "count = ([0-9]+)\n    replay: [^\n]*\n    \\| count = \\1\n")))
      << table;
  table = run({"-x100", "--expect=" + d / "count.txt", compile(d, "correct", correct)}).out;
  EXPECT_NE(std::string::npos, table.find(": 1 outcome\n\noutcome 1: 100 runs (100.0%), first run 0: normal end, "
                                          "as expected\n"))
      << table;
}

// --classes=N shows up to N abnormal and N normal classes with their
// replay commands, and sums up the rest.
TEST(Grading, ClassesShown) {
  tempdir d;
  std::string prog = compile(d, "wrong", wrong);
  std::string table = run({"-x300", "--classes=2", prog}).out;
  static const std::regex replay("\n    replay: ");
  EXPECT_EQ(2, std::distance(std::sregex_iterator(table.begin(), table.end(), replay), std::sregex_iterator()));
  EXPECT_TRUE(std::regex_search(table, std::regex("\n\\.\\.\\. and [0-9]+ more normal ends with other outputs in "
                                                  "[0-9]+ runs\n")))
      << table;
  table = run({"-x300", "--classes=1000", prog}).out;
  EXPECT_EQ(std::string::npos, table.find("... and ")) << table;
  // One class left out is said in the singular.
  const char* const two_orders = R"(program orders;
var s: semaphore;
process type w(k: integer);
begin
  wait(s);
  writeln('w', k:1);
  signal(s)
end;
var a, b: w;
begin
  initial(s, 1);
  cobegin a(1); b(2) coend
end.
)";
  table = run({"-x300", "--classes=1", compile(d, "orders", two_orders)}).out;
  EXPECT_TRUE(std::regex_search(table, std::regex("\n\\.\\.\\. and 1 more normal end with another output in [0-9]+ runs?\n")))
      << table;
}

// Where an output parts from the expected one.
TEST(Grading, Mismatches) {
  tempdir d;
  struct {
    std::string expected, output;
    int line, column;
    std::string what;
  } cases[] = {
      {"a\nbc\nd\n", "a\nbx\nd\n", 2, 2, "output line 2: bx"},
      {"a\nb\n", "a\n", 2, 1, "the output ends after line 1"},
      {"a\n", "", 1, 1, "the output is empty"},
      {"a\n", "a\nb\n", 2, 1, "output line 2: b"},
      {"a\n", "a", 1, 2, "output line 1 has no line end"},
      {"a", "a\n", 1, 2, "output line 1 has a line end that was not expected"},
      // A character that does not show is named, on either side.
      {"count = 200\r\n", "count = 200\n", 1, 12,
       "output line 1 ends where the expected line has a carriage return: count = 200"},
      {"a b\n", "a\tb\n", 1, 2, "output line 1 has a tab where the expected line has a blank: a\tb"},
      {"x\n", "x \n", 1, 2, "output line 1 has a blank where the expected line ends: x "},
      {"ab\n", "a\x01\n", 1, 2, "output line 1 has chr(1) where the expected line has 'b': a\x01"},
      {"a\n", "a\n", 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::ofstream(d / "expected.txt", std::ios::binary | std::ios::trunc) << c.expected;
    vlt::expectation e;
    std::string problem;
    ASSERT_TRUE(e.expect_file(d / "expected.txt", &problem)) << problem;
    vlt::mismatch m = e.compare(c.output);
    EXPECT_EQ(!c.what.empty(), m.found) << c.output;
    EXPECT_EQ(c.what, m.what);
    EXPECT_EQ(c.line, m.line) << c.what;
    EXPECT_EQ(c.column, m.column) << c.what;
  }
}

// The JSON document has the fields the manual page names, at the top and
// in each class, and says what the table says.
TEST(Grading, TheJsonDocumentHasTheFieldsOfTheManualPage) {
  std::set<std::string> document, each_class, each_race;
  manual_fields(document, each_class, each_race);
  ASSERT_TRUE(document.count("classes") && each_class.count("replay") && each_race.count("accesses"))
      << "no JSON OUTPUT section";
  tempdir d;
  std::ofstream(d / "count.txt") << "count = 200\n";
  struct {
    const char* name;
    const char* source;
    std::vector<std::string> options;
    bool graded;
  } cases[] = {
      {"wrong", wrong, {"-x100"}, false},
      {"wrong", wrong, {"-x100", "--expect=" + d / "count.txt"}, true},
      {"halting", halting, {"-x300", "-q"}, false},
      {"wrong", wrong, {"-x100", "-r"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back(compile(d, c.name, c.source));
    args.push_back("--classes=1000");  // the table shows every class, as the document does
    std::string table = run(args, "7\n").out;
    args.push_back("--json");
    outcome o = run(args, "7\n");
    json doc;
    try {
      doc = parse_json(o.out);
    } catch (const std::exception& e) {
      FAIL() << e.what() << "\n" << o.out;
    }
    EXPECT_EQ(document, doc.keys());
    EXPECT_EQ(double(o.status), doc["status"].n);
    EXPECT_EQ(last_line(table), doc["summary"].s);
    EXPECT_EQ(args[args.size() - 3], doc["program"].s);
    EXPECT_TRUE(std::regex_match(doc["seed"].s, std::regex("[0-9]+")));
    ASSERT_GE(doc["classes"].items.size(), 2u);
    double runs = 0;
    for (const json& k : doc["classes"].items) {
      EXPECT_EQ(each_class, k.keys());
      runs += k["count"].n;
      EXPECT_NE(std::string::npos, table.find("    replay: " + k["replay"].s + "\n")) << k["replay"].s;
      EXPECT_NE(std::string::npos, k["replay"].s.find(" -s" + k["seed"].s + " "));
      bool normal = k["outcome"].s == "normal end";
      EXPECT_EQ(normal ? json::null : json::string, k["diagnostics"].kind);
      EXPECT_EQ(normal ? json::null : json::string, k["reason"].kind);
      EXPECT_EQ(normal && c.graded ? json::boolean : json::null, k["expected"].kind);
      EXPECT_EQ(normal && c.graded && !k["expected"].b ? json::string : json::null, k["mismatch"].kind);
      if (normal) {
        EXPECT_TRUE(std::regex_match(k["output"].s, std::regex(c.source == halting ? "-?[0-9]+\n" : "count = [0-9]+\n")))
            << k["output"].s;
      }
      if (k["outcome"].s == "abnormal halt") {
        EXPECT_EQ("division by 0", k["reason"].s);
        EXPECT_EQ(c.name + std::string(".vlt"), fs::path(k["location"]["file"].s).filename().string());
        EXPECT_EQ(13, k["location"]["line"].n);
        EXPECT_EQ(13, k["location"]["column"].n);
        double in = 0;
        for (const json& p : k["processes"].items) in += p["runs"].n;
        EXPECT_EQ(k["count"].n, in);
      }
    }
    EXPECT_EQ(doc["runs"].n, runs);
    const bool races = std::find(c.options.begin(), c.options.end(), "-r") != c.options.end();
    EXPECT_EQ(races ? json::number : json::null, doc["raced"].kind);
    ASSERT_EQ(races ? json::array : json::null, doc["races"].kind);
    if (!races) continue;
    ASSERT_EQ(1u, doc["races"].items.size());  // the read and the write of count := count + 1
    const json& r = doc["races"].items[0];
    EXPECT_EQ(each_race, r.keys());
    EXPECT_EQ(doc["raced"].n, r["count"].n);
    EXPECT_EQ("count", r["variable"].s);
    EXPECT_EQ(json::null, r["through"].kind);
    EXPECT_NE(std::string::npos, table.find("    replay: " + r["replay"].s + "\n")) << r["replay"].s;
    EXPECT_EQ(0u, r["replay"].s.find("vlt2int -1 -r -v -s" + r["seed"].s + " "));
    ASSERT_EQ(2u, r["accesses"].items.size());
    std::set<std::string> kinds;
    for (const json& a : r["accesses"].items) {
      EXPECT_EQ(6, a["line"].n);
      EXPECT_EQ("adder", a["routine"].s);
      kinds.insert(a["access"].s);
    }
    EXPECT_EQ((std::set<std::string>{"read", "write"}), kinds);
    EXPECT_EQ(0u, r["report"].s.find(args[args.size() - 3] + ".vlt:6:")) << r["report"].s;
  }
  // The document is all that standard output holds.
  outcome o = run({"--json", "-x2", d / "nothing"});
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(0u, o.err.find("Cannot open object file " + d / "nothing.obj\n")) << o.err;
}

// The guide's grading script tells a correct program, a wrong one and one
// whose output varies, by the exit status of vlt2int.
TEST(Grading, TheGuidesScriptGrades) {
  tempdir d;
  const fs::path script = fs::path(VELTRA_SOURCE_DIR) / "doc" / "examples" / "grade.sh";
  ASSERT_TRUE(fs::exists(script));
  for (const auto& [name, source] : {std::pair{"correct", correct}, {"wrong", wrong}, {"varying", varying}})
    std::ofstream(d / (std::string(name) + ".vlt")) << source;
  std::ofstream(d / "expected.txt") << "count = 200\n";
  const std::string path = "PATH='" + fs::path(VELTRA_VLT2INT).parent_path().string() + ":" +
                           fs::path(VELTRA_VLT2COMP).parent_path().string() + "':\"$PATH\"";
  std::string out;
  int status = veltra_test::shell("cd '" + d.path + "' && " + path + " RUNS=300 sh '" + script.string() +
                                      "' correct.vlt wrong.vlt varying.vlt",
                                  out);
  EXPECT_EQ(1, status) << out;
  EXPECT_EQ("PASS correct.vlt\nFAIL wrong.vlt: not the expected output (see wrong.json)\n"
            "FAIL varying.vlt: not the expected output (see varying.json)\n",
            out);
  status = veltra_test::shell("cd '" + d.path + "' && " + path + " EXPECT='--expect-line=^PASS$' sh '" +
                                  script.string() + "' varying.vlt",
                              out);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ("PASS varying.vlt\n", out);
  EXPECT_NO_THROW(parse_json(slurp(d / "wrong.json")));
  // A right output that only a sleep keeps right fails on its race.
  std::ofstream(d / "lucky.vlt") << "program lucky;\nvar count: integer;\n"
                                    "process w; begin count := 200 end;\n"
                                    "process r; begin sleep(5); writeln('count = ', count:1) end;\n"
                                    "begin count := 0; cobegin w; r coend end.\n";
  status = veltra_test::shell("cd '" + d.path + "' && " + path + " RUNS=100 MORE=--races-fail sh '" +
                                  script.string() + "' correct.vlt lucky.vlt",
                              out);
  EXPECT_EQ(1, status) << out;
  EXPECT_EQ("PASS correct.vlt\nFAIL lucky.vlt: a race (see lucky.json)\n", out);
}
