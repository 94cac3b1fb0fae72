// The course page's engine: vlt2comp and vlt2int inside the page's worker, on files in memory.
//
// The page's worker writes the program's source into the module's file
// system, in memory, and calls these as a student would type the commands:
// the compiler writes the listing and the object file beside the source,
// the interpreter reads them, and a post-mortem report is left beside them.
// What the programs write reaches the worker through Module.onText.
#include <emscripten.h>

#include <string>
#include <string_view>
#include <vector>

#include "compiler/driver.h"
#include "compiler/lexer.h"
#include "interpreter/console.h"
#include "vlt2int/driver.h"

namespace {

// The streams, as Module.onText receives them.
enum stream : int { compiler_out = 0, compiler_err = 1, program_out = 2, program_err = 3 };

EM_JS(void, hand_on, (int stream, const char* text, size_t n), {
  Module.onText(stream, HEAPU8.slice(text, text + n));
});

void to_page(stream s, std::string_view text) {
  if (!text.empty()) hand_on(s, text.data(), text.size());
}

void program_output(void*, std::string_view text) { to_page(program_out, text); }
void program_errors(void*, std::string_view text) { to_page(program_err, text); }

// The arguments of a command line, one per line.
std::vector<std::string> arguments(const char* lines) {
  std::vector<std::string> args;
  std::string_view all(lines);
  while (!all.empty()) {
    size_t nl = all.find('\n');
    args.emplace_back(all.substr(0, nl));
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
  }
  return args;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_json_list(std::string& out, const char* key, const std::vector<std::string_view>& words) {
  out += out.size() > 1 ? "," : "";
  append_json_string(out, key);
  out += ":[";
  for (size_t k = 0; k < words.size(); k++) {
    if (k > 0) out += ',';
    append_json_string(out, words[k]);
  }
  out += ']';
}

}  // namespace

extern "C" {

// vlt2comp with the arguments (one per line); its exit status.
EMSCRIPTEN_KEEPALIVE int veltra_compile(const char* args) {
  return vlt::run_compiler(
      arguments(args), [](std::string_view t) { to_page(compiler_out, t); },
      [](std::string_view t) { to_page(compiler_err, t); });
}

// vlt2int with the arguments (one per line), its standard input the n
// bytes at input; its exit status.
EMSCRIPTEN_KEEPALIVE int veltra_interpret(const char* args, const char* input, size_t n) {
  vlt::browser_console con(std::string(input, n), program_output, program_errors, nullptr, emscripten_get_now);
  return vlt::run_interpreter(arguments(args), con);
}

// The words the editor highlights, from the compiler's own tables, as JSON:
// the reserved words, and the standard names by kind.
EMSCRIPTEN_KEEPALIVE const char* veltra_words() {
  static std::string json;
  std::vector<std::string_view> types, constants, subprograms, variables;
  for (const vlt::standard_name& n : vlt::standard_names()) {
    switch (n.object) {
      case vlt::type1: types.push_back(n.name); break;
      case vlt::konstant: constants.push_back(n.name); break;
      case vlt::variable: variables.push_back(n.name); break;
      default: subprograms.push_back(n.name); break;
    }
  }
  json = "{";
  append_json_list(json, "reserved", vlt::reserved_words());
  append_json_list(json, "types", types);
  append_json_list(json, "constants", constants);
  append_json_list(json, "variables", variables);
  append_json_list(json, "subprograms", subprograms);
  json += "}";
  return json.c_str();
}

}  // extern "C"
