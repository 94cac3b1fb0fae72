// vlt2comp: compiles a Veltra source file into an object file and a listing.
#include <cstdio>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "compiler/driver.h"

int main(int argc, char** argv) {
#if defined(M_ARENA_MAX)
  // The parse runs on a thread of its own while this one waits for it; a
  // memory arena of its own would cost that thread more to set up than a
  // small compilation takes.
  mallopt(M_ARENA_MAX, 1);
#endif
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  // The help names the program as it was called: the last component of argv[0].
  std::string program = argc > 0 ? argv[0] : "";
  program.erase(0, program.rfind('/') + 1);
  if (program.empty()) program = "vlt2comp";
  int status = vlt::run_compiler(
      args,
      [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
      },
      [](std::string_view text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
      },
      program);
  return std::ferror(stdout) ? 1 : status;
}
