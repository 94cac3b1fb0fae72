// vlt2int: runs a Veltra object file on the real console.
#include "interpreter/console.h"
#include "vlt2int/driver.h"
#include "interpreter/termguard.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vlt::posix_console con;
  vlt::install_terminal_guard(1);
  return vlt::run_interpreter(args, con);
}
