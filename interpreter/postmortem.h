// The post-mortem report of an abnormal halt: where and why, every process, the global variables.
#pragma once

#include <string>

#include "common/tables.h"
#include "interpreter/machine.h"

namespace vlt {

// The text after "Reason:   " for a halt code.
std::string reason_text(const machine& m);

// The halt message: the process and its pc, the reason, two line ends.
std::string halt_message(const machine& m);

// The variable that stack address a belongs to, with its index and field
// selections ("philosopher[3]", "m.c[2]", "server.request"); type receives
// the type found for the name. With stop_array, the selections stop at the
// array of that atab entry when a is its start, so that the array itself is
// named rather than its first element.
std::string address_name(const machine& m, int a, types& type, int stop_array = 0);

// The tab index of the main program's variable that holds stack address a
// (of the main program's segment), or -1.
int global_variable_at(const machine& m, int a);

// The whole report file's text.
std::string report_text(const machine& m);

// Writes the report file, then the halt message on the console and the
// line that names the report. Returns false when the file could not be
// written: the console then says so instead, and standard error says why.
bool postmortem(const machine& m, const std::string& pmdname);

}  // namespace vlt
