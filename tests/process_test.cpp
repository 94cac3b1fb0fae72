// vlt2int as a process: output shown before a block, a full output device, and the terminal after a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/atomicfile.h"
#include "compiler/driver.h"
#include "interpreter/termguard.h"
#include "tests/test_support.h"

namespace {

using veltra_test::tempdir;

// How long a test waits for the program before it counts as stuck.
constexpr auto patience = std::chrono::seconds(20);

const std::string banner = "- Interpreter Version rx-0.9.33\n";

// Compiles source into dir/name.obj.
void compile(const tempdir& d, const std::string& name, const std::string& source) {
  std::string console;
  ASSERT_TRUE(veltra_test::compile_in(d, name, source, &console)) << console;
}

// Starts the real program (vlt2int unless given) with args on the
// descriptors in, out and err. With tty set, in is a terminal that becomes
// the controlling terminal of the program's own session, so that its
// interrupt key signals the program.
pid_t start(const std::vector<std::string>& args, int in, int out, int err, bool tty = false,
            const char* program = VELTRA_VLT2INT) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the test process has threads.
    if (tty && (setsid() < 0 || ioctl(in, TIOCSCTTY, 0) != 0)) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Reads fd until what was read contains want, the writers are gone, or the
// patience is used up; returns everything read.
std::string read_until(int fd, const std::string& want) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// Everything fd has to give without waiting more than a moment.
std::string drain(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[512];
  while (poll(&p, 1, 200) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// The wait status of the program, which is killed if it does not end.
int finish(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The banner reaches the output before the object file is opened, which
// blocks for as long as nobody writes to a FIFO of that name.
TEST(Process, BannerBeforeTheObjectIsRead) {
  tempdir d;
  ASSERT_EQ(0, mkfifo((d / "prog.obj").c_str(), 0600));
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = start({"-1", d / "prog"}, devnull, out[1], devnull);
  close(out[1]);
  EXPECT_EQ(banner, read_until(out[0], banner));
  close(open((d / "prog.obj").c_str(), O_WRONLY));  // an empty object
  EXPECT_EQ("Damaged object file " + d.path + "/prog.obj: the file ends early, in the version stamp\n",
            read_until(out[0], "stamp\n"));
  EXPECT_EQ(4, exit_code(finish(pid)));
  close(out[0]);
  close(devnull);
}

// FIFOs named like the map file, the listing and the source are not
// opened to wait for a writer: the halt, its post-mortem and the notes on
// the files refused appear at once, in a single run and in an exploration.
TEST(Process, FifosBesideTheObjectAreNotWaitedFor) {
  tempdir d;
  compile(d, "halt1", "program halt1;\nvar i: integer;\nbegin\n  i := 0;\n  i := 1 div i\nend.\n");
  for (const char* f : {"halt1.vmap", "halt1.lst", "halt1.vlt"}) {
    std::filesystem::remove(d / f);
    ASSERT_EQ(0, mkfifo((d / f).c_str(), 0600));
  }
  const std::string obj = d / "halt1.obj";
  const std::string notes = d / "halt1.vmap" + ": note: not the map of " + obj +
                            " (it is not a regular file); using " + d / "halt1.lst" + "\n" + d / "halt1.lst" +
                            ": note: not the listing of " + obj +
                            " (it is not a regular file); no source lines are shown\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-1", d / "halt1"},
                                                std::vector<std::string>{"-x3", d / "halt1"}}) {
    SCOPED_TRACE(args[0]);
    int out[2], err[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start(args, devnull, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    std::string shown = read_until(out[0], "halted abnormally.\n");
    std::string said = read_until(err[0], "\n\n");
    EXPECT_EQ(3, exit_code(finish(pid)));
    EXPECT_NE(std::string::npos, shown.find(args[0] == "-1" ? "See pmdfile for post-mortem report: " : "abnormal halt in main program"))
        << shown;
    // An exploration shows the report of the first run in its table, indented.
    const std::string report = args[0] == "-1" ? said : std::regex_replace(shown, std::regex("\n    "), "\n");
    EXPECT_NE(std::string::npos,
              report.find(notes + d / "halt1.vlt" + ": instruction 6: abnormal halt in main program"))
        << said << shown;
    for (int fd : {out[0], err[0], devnull}) close(fd);
  }
}

// Outputs named by FIFOs that no process reads are refused at once: the
// post-mortem beside the object, whose halt lines then appear, and the
// map file of a compilation.
TEST(Process, FifosThatNobodyReadsAreNotWrittenTo) {
  tempdir d;
  compile(d, "halt1", "program halt1;\nvar i: integer;\nbegin\n  i := 0;\n  i := 1 div i\nend.\n");
  ASSERT_EQ(0, mkfifo((d / "halt1.pmd").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((d / "halt2.vmap").c_str(), 0600));
  std::filesystem::copy_file(d / "halt1.vlt", d / "halt2.vlt");
  struct {
    std::vector<std::string> args;
    const char* program;
    int status;
    std::string shown, said;
  } cases[] = {
      {{"-1", d / "halt1"}, VELTRA_VLT2INT, 3, "Cannot write pmdfile " + d / "halt1.pmd" + "\n",
       "vlt2int: error: cannot write " + d / "halt1.pmd" + ": No process reads the FIFO\n"},
      {{d / "halt2.vlt"}, VELTRA_VLT2COMP, 1, "Compilation complete\n",
       "vlt2comp: error: cannot write the map file " + d / "halt2.vmap" + ": No process reads the FIFO\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    int out[2], err[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start(c.args, devnull, out[1], err[1], false, c.program);
    close(out[1]);
    close(err[1]);
    std::string shown = read_until(out[0], c.shown);
    std::string said = read_until(err[0], c.said);
    EXPECT_EQ(c.status, exit_code(finish(pid)));
    EXPECT_NE(std::string::npos, shown.find(c.shown)) << shown;
    EXPECT_EQ(0u, said.find(c.said)) << said;
    for (int fd : {out[0], err[0], devnull}) close(fd);
  }
}

// Standard output on a full device: the run stops, standard error says
// why, and the exit status is 6. An exploration stops before its first
// run, which the banner's failed write precedes: a billion runs would
// outlast the test's patience.
TEST(Process, FullOutputDevice) {
  tempdir d;
  compile(d, "hello", "program hello;\nbegin\n  writeln('hello')\nend.\n");
  for (const char* how : {"-1", "-x1000000000"}) {
    SCOPED_TRACE(how);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start({how, d / "hello"}, devnull, full, err[1]);
    close(err[1]);
    EXPECT_EQ(6, exit_code(finish(pid)));
    EXPECT_EQ("vlt2int: error: cannot write the output: No space left on device\n", read_until(err[0], "\n\n"));
    for (int fd : {full, err[0], devnull}) close(fd);
  }
}

// A signal at the rerun prompt, while the terminal is in the one-key mode:
// the terminal gets its line mode and echo back and the colours are reset,
// and the program ends by that signal. Interrupt is typed as a key; the
// others are sent.
TEST(Process, SignalsRestoreTheTerminal) {
  tempdir d;
  compile(d, "colours", "program colours;\nbegin\n  textcolor(4);\n  writeln('red')\nend.\n");
  const std::string reset(vlt::terminal_reset);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    pid_t pid = start({d / "colours"}, slave, slave, slave, true);

    std::string screen = read_until(master, "(r)erun or e(x)it - ");
    // The run's colours end with the run, before the driver's lines.
    EXPECT_NE(std::string::npos, screen.find("red\r\n" + reset + "\r\nNormal program run.")) << screen;
    termios t{};
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(t.c_lflag & ICANON) << "the prompt did not switch to the one-key mode";

    if (sig == SIGINT) ASSERT_EQ(1, write(master, "\x03", 1));
    else kill(pid, sig);
    int status = finish(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ASSERT_EQ(0, tcgetattr(slave, &t));
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_EQ(reset, drain(master));
    close(slave);
    close(master);
  }
}

// An interrupt, a termination request or a hang-up during an exploration
// stops the runs: the table of those made is printed, and then vlt2int ends
// by that signal.
TEST(Process, SignalsStopAnExploration) {
  tempdir d;
  compile(d, "busy",
          "program busy;\nvar i, j, s: integer;\nbegin\n  s := 0;\n"
          "  for i := 1 to 100 do for j := 1 to 1000 do s := (s + j) mod 7;\n  writeln(s)\nend.\n");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start({"-x100000000", "-j2", d / "busy"}, devnull, out[1], devnull);
    close(out[1]);
    std::string got = read_until(out[0], "Compiler version: 0.9.33\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, sig);
    got += read_until(out[0], "there is none.\n");
    int status = finish(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(std::regex_search(got, std::regex("\nExplored [0-9]+ of 100000000 schedules of .*busy "
                                                  "\\(random slices; seeds from [0-9]+\\), stopped: 1 outcome\n")))
        << got;
    EXPECT_TRUE(std::regex_search(got, std::regex("\nEvery run ended normally with the same output: [0-9]+ random "
                                                  "schedules showed no fault, which does not prove there is none.\n$")))
        << got;
    close(out[0]);
    close(devnull);
  }
}

// A signal that ends vlt2comp in the middle of a compilation leaves no file
// behind, temporary or not, and the program ends by that signal. The source
// is a FIFO that holds the compilation after its heading, for as long as
// the test keeps it open.
TEST(Process, AnInterruptedCompilationLeavesNoFile) {
  const std::string comment(70000, 'c');  // past the compiler's first read of the source
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    tempdir d;
    ASSERT_EQ(0, mkfifo((d / "big.vlt").c_str(), 0600));
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start({d / "big.vlt"}, devnull, out[1], devnull, false, VELTRA_VLT2COMP);
    close(out[1]);
    // The FIFO opens once the compiler has opened it to read.
    int source = -1;
    auto deadline = std::chrono::steady_clock::now() + patience;
    while ((source = open((d / "big.vlt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(source, 0) << "vlt2comp did not open its source";
    fcntl(source, F_SETFL, 0);
    const std::string text = "program big;\n{ " + comment + "\n";
    ASSERT_EQ(ssize_t(text.size()), write(source, text.data(), text.size()));
    std::string got = read_until(out[0], "Compiling big\n");
    ASSERT_NE(std::string::npos, got.find("Compiling big\n")) << got;

    kill(pid, sig);
    int status = finish(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(std::vector<std::string>{"big.vlt"}, names_in(d.path));
    for (int fd : {source, out[0], devnull}) close(fd);
  }
}

// A signal that ends vlt2int while it writes a file beside the object (a
// post-mortem report, a kept input) removes the file's temporary first.
// The child stands for vlt2int at that moment: its guard installed, a
// report half written.
TEST(Process, AnInterruptedReportLeavesNoFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    tempdir d;
    const std::string pmd = d / "prog.pmd";
    pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
      rlimit nocore{0, 0};
      setrlimit(RLIMIT_CORE, &nocore);
      vlt::install_terminal_guard(1);
      vlt::atomic_file report;
      if (!report.open(pmd) || !report.write("Veltra post-mortem report on prog\n")) _exit(126);
      raise(sig);
      _exit(127);
    }
    int status = finish(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(std::vector<std::string>{}, names_in(d.path));
  }
}

// vlt2comp with its standard output on a full device: the listing and the
// object file (and its map) are written, standard error says what failed,
// exit status 1.
TEST(Process, CompilerOutputOnAFullDevice) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  tempdir d;
  std::ofstream(d / "hello.vlt") << "program hello;\nbegin\n  writeln('hello')\nend.\n";
  int err[2];
  ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = start({d / "hello"}, devnull, full, err[1], false, VELTRA_VLT2COMP);
  close(err[1]);
  EXPECT_EQ("vlt2comp: error: cannot write the output: No space left on device\n", read_until(err[0], "\n\n"));
  EXPECT_EQ(1, exit_code(finish(pid)));
  EXPECT_EQ((std::vector<std::string>{"hello.lst", "hello.obj", "hello.vlt", "hello.vmap"}), names_in(d.path));
  for (int fd : {full, err[0], devnull}) close(fd);
}
