// vlt2int: runs a Veltra object file on the real console.
#include "interpreter/console.h"
#include "interpreter/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vlt::posix_console con;
  return vlt::run_interpreter(args, con);
}
