// Small helpers the tests share: whole files, lines, and shell commands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace veltra_test
