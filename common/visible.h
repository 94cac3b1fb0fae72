// Text for a terminal: control characters and stray bytes shown as visible characters.
#pragma once

#include <string>
#include <string_view>

namespace vlt {

// The text with every control character other than tab and line end shown
// in caret notation ("^[" for escape, "^M" for carriage return, "^?" for
// delete), and every byte that is not part of well-formed UTF-8, or that
// encodes a control of the range U+0080..U+009F, as "\xNN". Everything
// else, UTF-8 included, stays as it is. What the programs write on
// standard error passes through it, so that a byte of a source, a listing
// or an argument never reaches the terminal as a control.
std::string visible_text(std::string_view text);

// The same, with line ends shown too ("^J"): for a value that a one-line
// message quotes, such as an argument.
std::string visible_word(std::string_view text);

// The line to write under a source line as written, with a caret under
// column col (counted in bytes from 1) and a line end: a tab for each tab
// before it, a blank for each other character as visible_text shows it (so
// two for "^[", none for a UTF-8 continuation byte). The caret then stands
// under that character whatever width a terminal gives a tab.
std::string caret_line(std::string_view raw, int col);

}  // namespace vlt
