// Console and text input/output instructions: number readers, value writers, cursor and colours.
#pragma once

#include <string>

#include "interpreter/machine.h"

namespace vlt {

// ---- input ----

bool input_eof(machine& m);
bool input_eoln(machine& m);
// A key for readkey: 26 (the PC's end-of-file key) once the input has ended.
int read_key(machine& m);

void do_readip(machine& m, int y);
void do_rdlin(machine& m);

// ---- output ----

void do_wrstr(machine& m, int x, int y);
void do_wrval(machine& m, int y);
void do_wrfmt(machine& m, int y);
void do_w2frm(machine& m);
void do_wrbas(machine& m, int y);
void do_wrlin(machine& m);

void do_gtoxy(machine& m);
void do_clscr(machine& m);
void do_txtcol(machine& m);
void do_txtbg(machine& m);

// On a terminal, at the start of a run: the colours set in an earlier run.
void reapply_colours(machine& m);
// On a terminal, at the end of a run that has colours set: the terminal's
// own attributes and a visible cursor, so that what follows the run (the
// driver's lines, the prompt, the shell) is not in the program's colours.
void reset_colours(machine& m);

// ---- formatting ----

// A real in scientific form: without a width in 23 characters; with width w
// in max(9, min(w, 23)) characters (23 for a negative w), padded to w.
std::string real_text(double x, bool has_width, int w);
// A real in fixed-point form with d decimals, right-justified in w; a
// negative d or a magnitude of 1e36 or more gives the scientific form.
std::string fixed_text(double x, int w, int d);
// The text right-justified in a field of w characters.
std::string justify(std::string text, int w);
// The value's 16-bit pattern in base 2, 8 or 16, in 11 characters for base
// 8 and 8 otherwise; any other base writes the value in decimal.
std::string based_text(int value, int base);

}  // namespace vlt
