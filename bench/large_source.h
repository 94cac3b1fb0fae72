// A large source program for the compiler's benchmarks.
#pragma once

#include <string>

namespace vlt_bench {

// A program of many procedures and statements, near the code table's size.
inline std::string large_source() {
  std::string src = "program large;\nvar a: array [1..100] of integer; i, s: integer; r: real;\n";
  for (int p = 0; p < 40; p++) {
    src += "procedure p" + std::to_string(p) + "(n: integer; var t: integer);\nvar k: integer;\nbegin\n";
    src += "  for k := 1 to n do\n    if odd(k) then t := t + a[k] * 2 else t := t - k div 3;\n";
    src += "  r := r + n / 7.5;\n  writeln('p', n:4, t:8, r:10:3)\nend;\n";
  }
  src += "begin\n  s := 0; r := 0;\n  for i := 1 to 100 do a[i] := i;\n";
  for (int p = 0; p < 40; p++) src += "  p" + std::to_string(p) + "(" + std::to_string(p + 1) + ", s);\n";
  return src + "  writeln(s)\nend.\n";
}

}  // namespace vlt_bench
