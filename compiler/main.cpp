// vlt2comp: compiles a Veltra source file into an object file and a listing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/tempguard.h"
#include "compiler/driver.h"

int main(int argc, char** argv) {
#if defined(M_ARENA_MAX)
  // The parse runs on a thread of its own while this one waits for it; a
  // memory arena of its own would cost that thread more to set up than a
  // small compilation takes.
  mallopt(M_ARENA_MAX, 1);
#endif
  // An interrupted compilation leaves no temporary file behind. The files
  // are written on this thread while the parse runs on its own, one at a
  // time, so the names the guard holds never change under its handler.
  vlt::remove_temporaries_on_signal();
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  // The help names the program as it was called: the last component of argv[0].
  std::string program = argc > 0 ? argv[0] : "";
  program.erase(0, program.rfind('/') + 1);
  if (program.empty()) program = "vlt2comp";
  // The error number of the first write to standard output that failed;
  // what follows it is dropped, so the output is a whole prefix.
  int outerror = 0;
  int status = vlt::run_compiler(
      args,
      [&](std::string_view text) {
        if (outerror != 0) return;
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
          outerror = errno != 0 ? errno : EIO;
      },
      [&](std::string_view text) {
        if (outerror == 0 && std::fflush(stdout) != 0) outerror = errno != 0 ? errno : EIO;
        std::fwrite(text.data(), 1, text.size(), stderr);
      },
      program);
  if (outerror == 0 && std::fclose(stdout) != 0) outerror = errno != 0 ? errno : EIO;
  if (outerror != 0) {
    std::fprintf(stderr, "vlt2comp: error: cannot write the output: %s\n", std::strerror(outerror));
    return 1;
  }
  return status;
}
