// How the reports of a run show places in the code: given by the caller, who knows the source.
#pragma once

#include <string>

namespace vlt {

class code_places {
 public:
  virtual ~code_places() = default;
  // The name of the source file: "prog.vlt".
  virtual std::string file() const = 0;
  // The location prefix of instruction pc: "prog.vlt:12: ".
  virtual std::string loc(int pc) const = 0;
  // Where instruction pc is, inside a sentence: "line 12".
  virtual std::string place(int pc) const = 0;
  // The source line of instruction pc with its line end, or nothing.
  virtual std::string source(int pc) const = 0;
  // The call stack of process p at instruction pc, one line per frame.
  virtual std::string stack(int p, int pc) const = 0;
  // The source line number of instruction pc, 0 if not known, and the text of line k, or nullptr.
  virtual int line(int pc) const = 0;
  virtual const std::string* text(int k) const = 0;
};

}  // namespace vlt
