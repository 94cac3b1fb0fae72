// Small helpers the tests share: whole files, lines, and shell commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"

namespace veltra_test {

// The whole contents of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Runs a shell command with no standard input; returns its exit status (-1
// when it did not exit) and what it wrote on both streams, in the order written.
inline int shell(const std::string& command, std::string& output) {
  output.clear();
  std::FILE* p = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a program of that name is on the search path.
inline bool have_tool(const std::string& tool) {
  std::string out;
  return shell("command -v " + tool, out) == 0;
}

// Whether a test whose tool is missing must fail instead of being skipped:
// VELTRA_REQUIRE_ALL=1, as .ci/run sets it, where every tool is installed.
inline bool require_all() {
  const char* v = std::getenv("VELTRA_REQUIRE_ALL");
  return v && std::string(v) == "1";
}

// What a test says when a tool it needs is missing. tests/run_suites.sh
// collects these lines by their "; to run this test: ".
inline std::string missing_tool(const std::string& tool, const std::string& install) {
  return tool + " is missing; to run this test: " + install;
}

}  // namespace veltra_test

// Skips the test when present is false, saying what is missing and the
// command that installs it, or fails it under VELTRA_REQUIRE_ALL=1.
#define VELTRA_NEED_TOOL(present, tool, install)                                                  \
  do {                                                                                            \
    if (!(present)) {                                                                             \
      if (veltra_test::require_all())                                                             \
        FAIL() << veltra_test::missing_tool(tool, install) << " (VELTRA_REQUIRE_ALL=1: no skips)"; \
      else                                                                                        \
        GTEST_SKIP() << veltra_test::missing_tool(tool, install);                                 \
    }                                                                                             \
  } while (0)

// The same for a program that a Debian package provides.
#define VELTRA_NEED_PROGRAM(program, package) \
  VELTRA_NEED_TOOL(veltra_test::have_tool(program), program, "sudo apt-get install " package)

namespace veltra_test {

// A Veltra source without its comments and strings, where words do not count.
inline std::string code_only(const std::string& source) {
  static const std::regex comment_or_string(R"(\{[^}]*\}|\(\*([^*]|\*+[^*)])*\*+\)|'[^']*')");
  return std::regex_replace(source, comment_or_string, " ");
}

// Whether a program's source uses the clock: the words sleep, clock or
// timeout outside comments and strings. Its runs in real time then depend
// on the speed of the machine.
inline bool uses_clock(const std::string& source) {
  static const std::regex word(R"(\b(sleep|clock|timeout)\b)", std::regex::icase);
  return std::regex_search(code_only(source), word);
}

// Whether a program's source starts processes (the word cobegin).
inline bool is_concurrent(const std::string& source) {
  static const std::regex word(R"(\bcobegin\b)", std::regex::icase);
  return std::regex_search(code_only(source), word);
}

// A fresh directory for one test's files (its name has no "."), removed
// with everything in it.
struct tempdir {
  std::string path;
  tempdir() {
    char name[] = "/tmp/vlttestXXXXXX";
    path = mkdtemp(name);
  }
  ~tempdir() { std::filesystem::remove_all(path); }
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  std::string operator/(const std::string& f) const { return path + "/" + f; }
};

// Compiles source as d/name.vlt into d/name.lst and d/name.obj; false, with
// the compiler's console and diagnostics in *console, when it fails.
inline bool compile_in(const tempdir& d, const std::string& name, const std::string& source,
                       std::string* console = nullptr) {
  std::ofstream(d / (name + ".vlt")) << source;
  std::string text;
  auto sink = [&](std::string_view t) { text += t; };
  bool ok = vlt::run_compiler({d / (name + ".vlt"), d / (name + ".lst"), d / (name + ".obj")}, sink, sink) == 0;
  if (console) *console = text;
  return ok;
}

// Compiles source as d/name and returns the object's name without ".obj";
// a failed compilation fails the test.
inline std::string compiled_object(const tempdir& d, const std::string& name, const std::string& source) {
  std::string console;
  EXPECT_TRUE(compile_in(d, name, source, &console)) << console;
  return d / name;
}

// What a run of vlt2int's driver gave: its exit status, standard output and
// standard error.
struct outcome {
  int status;
  std::string out, err;
};

// Runs vlt2int's driver with args on a string console holding input.
inline outcome run_vlt2int(const std::vector<std::string>& args, const std::string& input = "") {
  vlt::string_console con(input);
  int status = vlt::run_interpreter(args, con);
  return {status, con.output(), con.errors()};
}

}  // namespace veltra_test
