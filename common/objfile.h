// The object file: the byte image of the translated code and the program tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tables.h"
#include "common/version.h"

namespace vlt {

// Outcome of writeobject.
enum write_result { written = 0, cannot_create = 1, write_failed = 2, untranslatable = 3 };

// Outcome of readobject: 0 loaded, 1 cannot open, 2 other version, 3 damaged.
enum read_result { loaded = 0, cannot_open = 1, wrong_version = 2, damaged = 3 };

// Builds the object file image of the tables and the compiler's code.
// Returns false when an instruction has no object code; *problem then says
// which. Every warning line printed while an instruction is written is
// appended to *warnings, each with its line end.
bool encodeobject(const program_tables& t, const order* code, std::vector<uint8_t>& image,
                  std::string* warnings, std::string* problem);

// Writes the image of the tables and code as the named file, replacing an
// old file only once the new one is complete (atomic_file). Warning lines
// are appended to *warnings as by encodeobject, once the file could be
// created; on failure *problem describes it, and an old file stays as it was.
// *bytes, when given, receives the image written.
write_result writeobject(const std::string& name, const program_tables& t, const order* code,
                         std::string* warnings, std::string* problem, std::string* bytes = nullptr);

// Decodes an object file image into the tables and the code array (cmax + 1
// entries). *versionline receives "Compiler version: a.b.c" with its line
// end once the stamp has been read. Nothing is changed unless the result is
// loaded; a damaged image is described in *problem.
read_result decodeobject(const std::vector<uint8_t>& image, program_tables& t, objorder* code,
                         std::string* versionline, std::string* problem);

// Reads the named object file as decodeobject does. When it cannot be
// opened or read, *problem gives the system's reason. *bytes, when given,
// receives the bytes of a file that was loaded.
read_result readobject(const std::string& name, program_tables& t, objorder* code,
                       std::string* versionline, std::string* problem, std::string* bytes = nullptr);

}  // namespace vlt
