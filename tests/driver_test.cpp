// The vlt2int driver: arguments, file names, load messages, runs, the prompt and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/objfile.h"
#include "vlt2int/driver.h"
#include "tests/test_support.h"

using namespace vlt;

namespace {

using veltra_test::tempdir;

const std::string banner = "- Interpreter Version rx-0.9.33\n";
const std::string version = "Compiler version: 0.9.33\n";
const std::string usage =
    "Usage:\n    vlt2int [-u] [-d<n>] <objname>\n\n    -u      : enable unfair mode\n"
    "    -d<n>   : slowdown execution, wait <n> us each instruction\n";

// Writes a program of compiler instructions: writes "hi" and then, when
// divide is set, divides 1 by 0. srcname is the source file it names.
void write_program(const std::string& file, bool divide, const std::string& srcname = "") {
  auto t = std::make_unique<program_tables>();
  t->progname = make_alfa("greet");
  t->srcname = srcname;
  t->ntab = 2;
  t->tab[0].object = variable;
  t->tab[0].link = -1;
  t->tab[1].name = make_alfa("_main");
  t->tab[1].object = prozedure;
  t->tab[1].ref = 2;
  t->tab[2].name = make_alfa("count");
  t->tab[2].object = variable;
  t->tab[2].type = ints;
  t->tab[2].adr = 5;
  t->tab[2].lvl = 1;
  t->mainidx = 1;
  t->nbtab = 2;
  t->btab[1] = btabrec{1, 1, 0, 0, 0};
  t->btab[2] = btabrec{2, 1, 5, 6, 1};
  t->stab[0] = 'h';
  t->stab[1] = 'i';
  t->nstab = 2;
  std::vector<order> code = {{ldadr, 1, 5, notyp, 1}, {ldcon, 0, 12, ints, 1}, {store, 0, 0, notyp, 1},
                             {ldcon, 0, 2, ints, 1},  {wrstr, 0, 0, notyp, 1},  {wrlin, 0, 0, notyp, 1}};
  if (divide) {
    code.push_back({ldcon, 0, 1, ints, 2});
    code.push_back({ldcon, 0, 0, ints, 2});
    code.push_back({divop, 0, 0, ints, 2});
  }
  code.push_back({stop, 0, 0, notyp, 3});
  t->ncode = int(code.size());
  ASSERT_EQ(written, writeobject(file, *t, code.data(), nullptr, nullptr));
}

std::string slurp(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using veltra_test::outcome;

outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return veltra_test::run_vlt2int(args, input);
}

const std::string run_hi = "\nProgram greetExecution begins ...\n\n\nhi\n\n";
const std::string halt =
    "Abnormal halt in main program  with pc = 9\nReason:   division by 0\n\n\n";

}  // namespace

TEST(Driver, ArgumentsAndFileNames) {
  const std::string notnumber = ": the delay is not a decimal integer\n";
  const std::string outside = ": the delay is outside 0..65535 microseconds\n";
  const std::string nofile = ": No such file or directory\n";
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {{}, usage, 0, ""},
      {{"-"}, usage, 0, ""},
      {{"-", "prog"}, usage, 0, ""},
      {{"-dx", "prog"}, usage, 5, "vlt2int: error: -dx" + notnumber},
      {{"-d", "prog"}, usage, 5, "vlt2int: error: -d" + notnumber},
      {{"prog", "-D+"}, usage, 5, "vlt2int: error: -D+" + notnumber},
      {{"-d12x", "prog"}, usage, 5, "vlt2int: error: -d12x" + notnumber},
      // The delay is what the machine waits, 0 to 65535 microseconds.
      {{"-d99999999999", "prog"}, usage, 5, "vlt2int: error: -d99999999999" + outside},
      {{"-d65536", "prog"}, usage, 5, "vlt2int: error: -d65536" + outside},
      {{"-d-1", "prog"}, usage, 5, "vlt2int: error: -d-1" + outside},
      {{"-d-2147483648", "prog"}, usage, 5, "vlt2int: error: -d-2147483648" + outside},
      {{"-d65535", "-d-0", "/nonexistent/prog"}, banner + "Cannot open object file /nonexistent/prog.obj\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/prog.obj" + nofile},
      {{"-d+7", "/nonexistent/prog"}, banner + "Cannot open object file /nonexistent/prog.obj\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/prog.obj" + nofile},
      {{"-u", "-1"}, usage, 0, ""},
      {{"-D5", "-U", "/nonexistent/prog"}, banner + "Cannot open object file /nonexistent/prog.obj\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/prog.obj" + nofile},
      {{"-q", "/nonexistent/a", "/nonexistent/b"}, banner + "Cannot open object file /nonexistent/b.obj\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/b.obj" + nofile},
      {{"/nonexistent/prog.xyz", "-t"}, banner + "Cannot open object file /nonexistent/prog.xyz\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/prog.xyz" + nofile},
      {{"../prog"}, banner + "Cannot open object file ../prog.obj\n", 1,
       "vlt2int: error: cannot open object file ../prog.obj" + nofile},
      // Standard error shows a name on one line, its control characters visible.
      {{"/nonexistent/a\n\x1b[2Jb"}, banner + "Cannot open object file /nonexistent/a\n\x1b[2Jb.obj\n", 1,
       "vlt2int: error: cannot open object file /nonexistent/a^J^[[2Jb.obj" + nofile},
  };
  for (auto& c : cases) {
    outcome o = run(c.args);
    EXPECT_EQ(c.out, o.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(c.status, o.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(c.err, o.err) << ::testing::PrintToString(c.args);
  }
  struct {
    const char* name;
    const char* obj;
    const char* pmd;
  } names[] = {
      {"prog", "prog.obj", "prog.pmd"},
      {"prog.xyz", "prog.xyz", "prog.pmd"},
      {"prog.a.b", "prog.a.b", "prog.pmd"},
      {".hidden", ".hidden", ".pmd"},
      // The rule looks at the last component only; the directory stays.
      {"../prog", "../prog.obj", "../prog.pmd"},
      {"dir.d/prog.obj", "dir.d/prog.obj", "dir.d/prog.pmd"},
      {"my.project/sub/prog", "my.project/sub/prog.obj", "my.project/sub/prog.pmd"},
      {"/abs.d/p.x.y", "/abs.d/p.x.y", "/abs.d/p.pmd"},
  };
  for (auto& n : names) {
    std::string obj, pmd;
    derive_names(n.name, obj, pmd);
    EXPECT_EQ(n.obj, obj);
    EXPECT_EQ(n.pmd, pmd);
  }
}

TEST(Driver, LoadFailures) {
  tempdir d;
  std::string name = d / "old.obj";
  {
    std::ofstream f(name, std::ios::binary);
    f.write("\x00\x09\x22rest", 7);
  }
  outcome o = run({name});
  EXPECT_EQ(banner + "Compiler version: 0.9.34\nCompiled with an incompatible version of vlt2comp.\n"
                     "Please recompile the source code.\n",
            o.out);
  EXPECT_EQ(2, o.status);

  std::string cut = d / "cut.obj";
  {
    std::ofstream f(cut, std::ios::binary);
    f.write("\x00\x09\x21\x05", 4);
  }
  o = run({cut});
  EXPECT_EQ(banner + version + "Damaged object file " + cut + ": the file ends early, in the instruction count\n",
            o.out);
  EXPECT_EQ(4, o.status);

  std::string empty = d / "empty.obj";
  { std::ofstream f(empty, std::ios::binary); }
  o = run({empty});
  EXPECT_EQ(banner + "Damaged object file " + empty + ": the file ends early, in the version stamp\n", o.out);
  EXPECT_EQ(4, o.status);
}

TEST(Driver, SingleRunsAndExitStatus) {
  tempdir d;
  write_program(d / "hi.obj", false);
  write_program(d / "div.obj", true);
  outcome o = run({"-1", d / "hi"});
  EXPECT_EQ(banner + version + run_hi + "Normal program run.\n\n", o.out);
  EXPECT_EQ(0, o.status);

  o = run({d / "div.obj", "-1"});
  EXPECT_EQ(banner + version + run_hi + halt + "\n" + "See pmdfile for post-mortem report: " + d.path + "/div.pmd\n",
            o.out);
  EXPECT_EQ(3, o.status);
  EXPECT_EQ("Veltra post-mortem report on greet\n" + banner + "\n" + halt +
                "----------\nMain program\n\nStatus:  active\npc = 9\n\n\n"
                "\n==========\nGlobal variables\n\ncount = 12\n",
            slurp(d / "div.pmd"));
}

// A "." in a directory name is no extension: the object and the report are
// found and written in that directory.
TEST(Driver, ReportBesideTheObjectInADottedDirectory) {
  tempdir d;
  std::filesystem::create_directory(d / "my.project");
  write_program(d / "my.project/div.obj", true);
  outcome o = run({"-1", d / "my.project/div"});
  EXPECT_EQ(3, o.status);
  EXPECT_NE(std::string::npos, o.out.find("See pmdfile for post-mortem report: " + d.path + "/my.project/div.pmd\n"));
  EXPECT_TRUE(std::filesystem::exists(d / "my.project/div.pmd"));
  EXPECT_FALSE(std::filesystem::exists(d / "my.pmd"));
}

TEST(Driver, RerunPrompt) {
  tempdir d;
  write_program(d / "hi.obj", false);
  write_program(d / "div.obj", true);
  const std::string prompt = "\n(r)erun or e(x)it - ";
  const std::string normal = run_hi + "Normal program run.\n\n";
  // "r" reruns the same program, anything else ends; so does the end of input.
  outcome o = run({d / "hi"}, "Rrx");
  EXPECT_EQ(banner + version + normal + prompt + "R\n" + normal + prompt + "r\n" + normal + prompt + "x\n", o.out);
  EXPECT_EQ(0, o.status);
  o = run({d / "hi"}, "");
  EXPECT_EQ(banner + version + normal + prompt + "\n", o.out);
  EXPECT_EQ(0, o.status);
  // The status follows the last run.
  o = run({d / "div"}, "\x1b");
  EXPECT_EQ(3, o.status);
  EXPECT_EQ(prompt + "\n", o.out.substr(o.out.size() - prompt.size() - 1));
}

// Output that cannot be written stops the run where it fails, without a
// report or a prompt; standard error says why and the exit status is 6.
TEST(Driver, OutputThatCannotBeWritten) {
  tempdir d;
  write_program(d / "hi.obj", false);
  write_program(d / "div.obj", true);
  const std::string before = banner + version + "\nProgram greetExecution begins ...\n\n\n";
  const std::string err = "vlt2int: error: cannot write the output: No space left on device\n";
  for (const char* prog : {"hi", "div"}) {
    for (bool single : {true, false}) {
      string_console con("r");
      con.limit_output(before.size() + 1);  // room for the "h" of "hi"
      std::vector<std::string> args{d / prog};
      if (single) args.insert(args.begin(), "-1");
      EXPECT_EQ(6, run_interpreter(args, con)) << prog;
      EXPECT_EQ(before + "h", con.output()) << prog;
      EXPECT_EQ(err, con.errors()) << prog;
      EXPECT_EQ(0u, con.consumed()) << prog;  // no prompt
    }
  }
  EXPECT_FALSE(std::filesystem::exists(d / "div.pmd"));
  // A failure in the last line is an output error too.
  string_console con;
  std::string whole = before + "hi\n\nNormal program run.\n\n";
  con.limit_output(whole.size() - 1);
  EXPECT_EQ(6, run_interpreter({"-1", d / "hi"}, con));
  EXPECT_EQ(err, con.errors());
  // So is a failure to write the usage text.
  string_console usage_con;
  usage_con.limit_output(10);
  EXPECT_EQ(6, run_interpreter({}, usage_con));
}

// Memory that runs out (here: while the run announces itself) ends vlt2int
// with a message, not with an abort.
TEST(Driver, RunningOutOfMemoryIsReported) {
  tempdir d;
  write_program(d / "hi.obj", false);
  struct exhausted : string_console {
    void write(std::string_view text) override {
      if (text.find("Execution begins") != std::string_view::npos) throw std::bad_alloc();
      string_console::write(text);
    }
  } con;
  EXPECT_EQ(3, run_interpreter({"-1", d / "hi"}, con));
  EXPECT_EQ("vlt2int: error: out of memory\n", con.errors());
}

// Sets a file's modification time to t seconds, creating the file if need be.
void touch(const std::string& file, time_t t) {
  if (!std::filesystem::exists(file)) std::ofstream(file) << "program p; begin end.\n";
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
}

// A source named in the object that is newer than the object gives a
// warning: the source is looked for as named, relative to the current
// directory, then beside the object; a missing one gives none.
TEST(Driver, WarnsWhenTheSourceIsNewer) {
  tempdir d;
  std::filesystem::create_directory(d / "obj");
  std::filesystem::create_directory(d / "src");
  const time_t t = 1700000000;
  write_program(d / "obj/p.obj", false, "src/p.vlt");
  touch(d / "obj/p.obj", t);
  const std::string warning = " is newer than " + d.path + "/obj/p.obj; recompile it\n";
  auto warns = [&] { return run({"-1", d / "obj/p"}).err; };

  EXPECT_EQ("", warns());  // nowhere
  touch(d / "obj/p.vlt", t + 1);  // beside the object, the stored name being found nowhere
  outcome o = run({"-1", d / "obj/p"});
  EXPECT_EQ("vlt2int: warning: " + d.path + "/obj/p.vlt" + warning, o.err);
  EXPECT_EQ(0, o.status);  // the run goes on
  EXPECT_NE(std::string::npos, o.out.find("Normal program run."));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.path);
  touch(d / "src/p.vlt", t - 5);  // as stored, and older: that one counts
  EXPECT_EQ("", warns());
  touch(d / "src/p.vlt", t + 5);
  EXPECT_EQ("vlt2int: warning: src/p.vlt" + warning, warns());
  std::filesystem::current_path(cwd);
  touch(d / "obj/p.vlt", t);  // the same time is not newer
  EXPECT_EQ("", warns());
}

TEST(Driver, TraceAndDelayOptions) {
  tempdir d;
  write_program(d / "hi.obj", false);
  outcome o = run({"-t", "-d1", "-1", d / "hi"});
  EXPECT_EQ(banner + version +
                "\nProgram greetExecution begins ...\nDelaying p-code 1 microseconds\n\n\n"
                "[   0]      ldaddr    1    5\n[   1]     ldcon.i    0   12\n[   2]       store    0    0\n"
                "[   3]     ldcon.i    0    2\n[   4]       wrstr    0    0\nhi[   5]       wrlin    0    0\n\n"
                "[   6]        stop    0    0\n\nNormal program run.\n\n",
            o.out);
}

// A source whose name holds a line end and an escape: each diagnostic of
// the compiler and of a halt stays one line, the name shown visibly, and
// the replay command reads the name back in the shell.
TEST(Driver, ControlCharactersInNamesStayOnOneLine) {
  tempdir d;
  const std::string name = "a\n\x1b[2Jb", shown = d / "a^J^[[2Jb";
  std::string console;
  EXPECT_FALSE(veltra_test::compile_in(d, name, "program p;\nbegin\n  x := 1\nend.\n", &console));
  EXPECT_NE(std::string::npos, console.find("\n" + shown + ".vlt:3:3: error 0: undeclared identifier\n")) << console;
  ASSERT_TRUE(
      veltra_test::compile_in(d, name, "program p;\nvar i: integer;\nbegin\n  i := 0;\n  i := 1 div i\nend.\n"));
  outcome o = run({"-1", d / name});
  EXPECT_EQ(shown + ".vlt:5:10: abnormal halt in main program: division by 0\n"
                    "  i := 1 div i\n         ^\n" +
                shown + ".vlt:5:10: note: 1 div 0\n" + shown + ".vlt:5:10: in main program\n" +
                "replay: vlt2int -1 -s104372260181922 '" + d.path + "/a'$'\\012'''$'\\033''[2Jb'\n",
            o.err);
}
