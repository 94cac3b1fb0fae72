// vlt2comp: compiles a Veltra source file into an object file and a listing.
#include <cstdio>

#include "compiler/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = vlt::run_compiler(
      args,
      [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
      },
      [](std::string_view text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
      });
  return std::ferror(stdout) ? 1 : status;
}
