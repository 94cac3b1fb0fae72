// The system's version: the stamp in every object file, and the number every banner prints.
#pragma once

#include <cstdint>
#include <string>

namespace vlt {

// The compiler writes it into each object file; the interpreter runs only
// object files that carry it.
constexpr uint8_t version_stamp[3] = {0, 9, 33};

// The version as the banners print it: "0.9.33".
inline std::string version_text() {
  return std::to_string(version_stamp[0]) + "." + std::to_string(version_stamp[1]) + "." +
         std::to_string(version_stamp[2]);
}

}  // namespace vlt
