// The trace line as its layout reads, formatted with printf's padding: the
// reference the hand-made formatter is tested against, and the way lines
// were formatted before it, which the trace benchmark times.
#pragma once

#include <cstdio>
#include <string>

#include "common/opcodes.h"

namespace vlt {

// Turns one instruction into its trace line in two steps: the opcode, with x or y where it selects
// a variant, yields either a name or an error message, and the end of the function picks the
// line's form from whichever was set.
inline std::string layout_line(int pc, int op, int x, int y) {
  char name[16] = "";
  const char* message = nullptr;
  // A null entry marks a type with no readip form, so y = 2 is within range and still gets the
  // message.
  const char* const rd[5] = {nullptr, ".i", nullptr, ".r", ".c"};
  const char* const wr[6] = {nullptr, ".i", ".b", ".c", ".r", ".bs"};
  switch (op) {
    case 24: std::snprintf(name, sizeof name, "%s", y == -1 ? "selec1" : "ldcon.i"); break;
    case 27:
      if (y >= 0 && y <= 4 && rd[y]) std::snprintf(name, sizeof name, "readip%s", rd[y]);
      else message = "Invalid type in readip";
      break;
    case 28:
      if (x == 0 || x == 1) std::snprintf(name, sizeof name, "%s", x == 0 ? "wrstr" : "wrsfm");
      else message = "Invalid type in write";
      break;
    case 29:
    case 30:
      // Starting at 1 keeps the null wr[0] away from %s; opcode 30 with y = 5 gives "wrfmt.bs".
      if (y >= 1 && y <= 5) std::snprintf(name, sizeof name, "%s%s", op == 29 ? "wrval" : "wrfmt", wr[y]);
      else message = "Invalid type in  wrval";
      break;
    case 65:
      if (x == 0 || x == 1) std::snprintf(name, sizeof name, "%s", x == 0 ? "chanwr" : "chanwr.sp");
      else message = "Invalid type in chanwr";
      break;
    case 107:
      if (y == 1 || y == 5) std::snprintf(name, sizeof name, "%s", y == 1 ? "wrbas.i" : "wrbas");
      else message = "Invalid type in wrbas";
      break;
    default:
      // A null result leaves name empty, which selects the last form below.
      if (const char* n = objcode_name(op)) std::snprintf(name, sizeof name, "%s", n);
  }
  char line[128];
  // The message is tested first because name is empty then too; this form leaves out x and y.
  if (message) std::snprintf(line, sizeof line, "[%4d]  %s\n", pc, message);
  else if (name[0]) std::snprintf(line, sizeof line, "[%4d]  %10s%5d%5d\n", pc, name, x, y);
  else std::snprintf(line, sizeof line, "[%4d]  Don't know how to decode opcode: %d\n", pc, op);
  return line;
}

}  // namespace vlt
