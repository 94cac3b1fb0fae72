// The editor support: Vim's syntax file and file-type detection, checked
// with vim itself, and the VS Code grammar and language configuration,
// checked with vscode-tmgrammar-test and node. make test installs the
// grammar test tool (npm ci in editors/vscode); a test whose tool is
// missing is skipped and says how to install it (.ci/run installs them
// all, and makes such a skip a failure).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/version.h"
#include "compiler/driver.h"
#include "compiler/lexer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::slurp;
using veltra_test::lines_of;
using veltra_test::shell;

// The path comes from a macro that the build must define. vscode_dir below is built from this
// constant during static initialisation, so the definition has to stay above it.
const fs::path source_dir = VELTRA_SOURCE_DIR;

// ---- Vim ----

// A place in editors/vim/test/sample.vlt, by line and the text that starts
// there (its first occurrence in the line), and the syntax group Vim gives
// it ("" for none).
struct place {
  // Counted from 1, as Vim counts lines; the test subtracts 1 to index its own vector.
  int line;
  // Searched for with exact case, and only the first match in the line is probed, so the text must
  // not occur earlier in that line.
  const char* text;
  // The name of the syntax item itself, not of a highlight group it links to, because the script
  // asks for the name without synIDtrans.
  const char* group;
};

// The order matters: the script reports one group per entry in this order, and results are matched
// to entries by index alone.
const place vim_places[] = {
    {1, "PROGRAM", "veltraStructure"},
    {1, "Sample", ""},
    {2, "{ comment }", "veltraComment"},
    {2, "(* comment *)", "veltraComment"},
    {2, "mixed }", "veltraComment"},
    {3, "const", "veltraStructure"},
    {3, "16#7FFF", "veltraNumber"},
    {3, "1.5e-3", "veltraFloat"},
    {3, "2E3", "veltraFloat"},
    {3, "#65", "veltraCharacter"},
    {4, "Boolean", "veltraType"},
    {4, "channel", "veltraStructure"},
    {4, "synchronous", "veltraType"},
    {5, "Begin", "veltraStatement"},
    {6, "writeln", "veltraFunction"},
    {6, "'it", "veltraString"},
    {6, "''", "veltraQuote"},
    {6, "(* not", "veltraString"},
    {7, "IF", "veltraConditional"},
    {7, "AnD", "veltraOperator"},
    {7, "THEN", "veltraConditional"},
    {7, "select", "veltraConcurrent"},
    {7, "?", "veltraSymbol"},
    {7, "any", "veltraConstant"},
    {7, "timeout", "veltraConcurrent"},
    {7, "20", "veltraNumber"},
    {8, "end", "veltraStatement"},
};

TEST(Vim, HighlightsTheSample) {
  VELTRA_NEED_PROGRAM("vim", "vim");
  const fs::path sample = source_dir / "editors" / "vim" / "test" / "sample.vlt";
  std::vector<std::string> lines = lines_of(slurp(sample));
  const fs::path dir = fs::path(::testing::TempDir()) / "vltvim";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "check.vim", out = dir / "groups.txt";

  std::ostringstream positions;
  for (const place& p : vim_places) {
    ASSERT_LE(size_t(p.line), lines.size());
    size_t col = lines[p.line - 1].find(p.text);
    ASSERT_NE(std::string::npos, col) << p.line << ": " << p.text;
    positions << '[' << p.line << ',' << col + 1 << "],";
  }
  std::ofstream(script) << "set rtp^=" << (source_dir / "editors" / "vim").string() << "\n"
                        << "filetype on\n"
                        << "syntax on\n"
                        << "edit " << sample.string() << "\n"
                        << "let out = [&filetype]\n"
                        << "for [l, c] in [" << positions.str() << "]\n"
                        << "  call add(out, synIDattr(synID(l, c, 1), 'name'))\n"
                        << "endfor\n"
                        << "call writefile(out, '" << out.string() << "')\n"
                        << "qall!\n";
  std::string output;
  EXPECT_EQ(0, shell("vim -es -N -u NONE -i NONE -S '" + script.string() + "'", output)) << output;
  std::vector<std::string> got = lines_of(slurp(out));
  ASSERT_EQ(std::size(vim_places) + 1, got.size()) << output;
  EXPECT_EQ("veltra", got[0]) << "the file type of a .vlt file";
  for (size_t i = 0; i < std::size(vim_places); i++)
    EXPECT_EQ(vim_places[i].group, got[i + 1])
        << "line " << vim_places[i].line << " at \"" << vim_places[i].text << "\"";
}

// ---- the words both grammars highlight ----

// The words of a grammar, split into the language's reserved words and the
// standard names (types, constants, functions and procedures).
struct grammar_words {
  std::set<std::string> reserved, standard;
};

grammar_words compiler_words() {
  grammar_words w;
  for (std::string_view k : vlt::reserved_words()) w.reserved.insert(std::string(k));
  for (const vlt::standard_name& n : vlt::standard_names()) w.standard.insert(std::string(n.name));
  return w;
}

// Vim: the words of each "syntax keyword" line, by group.
grammar_words vim_words() {
  grammar_words w;
  const std::set<std::string> standard_groups = {"veltraType", "veltraConstant", "veltraFunction"};
  static const std::regex line(R"(^syntax keyword (\w+)\s+(.*)$)");
  for (const std::string& l : lines_of(slurp(source_dir / "editors" / "vim" / "syntax" / "veltra.vim"))) {
    std::smatch m;
    if (!std::regex_match(l, m, line) || m[1] == "veltraTodo") continue;
    std::istringstream words(m[2].str());
    for (std::string word; words >> word;) (standard_groups.count(m[1].str()) ? w.standard : w.reserved).insert(word);
  }
  return w;
}

// VS Code: the alternatives of each keyword pattern, by scope name.
grammar_words vscode_words() {
  grammar_words w;
  const std::string grammar = slurp(source_dir / "editors" / "vscode" / "syntaxes" / "veltra.tmLanguage.json");
  static const std::regex pattern(R"re("match": "\(\?i\)\\\\b\(\?:([a-z_|]+)\)\\\\b",\s*"name": "([a-z.]+)")re");
  for (std::sregex_iterator m(grammar.begin(), grammar.end(), pattern), end; m != end; ++m) {
    const std::string scope = (*m)[2];
    bool standard = scope.rfind("support.", 0) == 0 || scope.rfind("constant.language.", 0) == 0;
    std::istringstream words(std::regex_replace((*m)[1].str(), std::regex("\\|"), " "));
    for (std::string word; words >> word;) (standard ? w.standard : w.reserved).insert(word);
  }
  return w;
}

// Both grammars highlight exactly the compiler's reserved words as the
// language's own and its standard names as such: a word added to the
// compiler must be added to each.
TEST(Editors, GrammarsListTheCompilersWords) {
  const grammar_words want = compiler_words();
  ASSERT_EQ(51u, want.reserved.size());
  for (const auto& [name, got] : {std::pair{"Vim", vim_words()}, std::pair{"VS Code", vscode_words()}}) {
    EXPECT_EQ(want.reserved, got.reserved) << name << ": the reserved words";
    EXPECT_EQ(want.standard, got.standard) << name << ": the standard names";
  }
}

// ---- VS Code ----

const fs::path vscode_dir = source_dir / "editors" / "vscode";

TEST(VSCode, GrammarPassesItsAnnotatedSamples) {
  VELTRA_NEED_PROGRAM("node", "nodejs");
  const fs::path tool = vscode_dir / "node_modules" / ".bin" / "vscode-tmgrammar-test";
  VELTRA_NEED_TOOL(fs::exists(tool), "vscode-tmgrammar-test",
                   "cd editors/vscode && npm ci (make test does it when npm is installed: sudo apt-get install npm)");
  std::string output;
  EXPECT_EQ(0, shell("cd '" + vscode_dir.string() + "' && '" + tool.string() + "' 'test/*.vlt'", output)) << output;
}

// The language configuration: comments, brackets, and indentation rules
// that compile as JavaScript regular expressions and indent after the
// lines that open a block.
TEST(VSCode, LanguageConfiguration) {
  VELTRA_NEED_PROGRAM("node", "nodejs");
  const std::string check = R"(
const fs = require('fs');
const c = JSON.parse(fs.readFileSync('language-configuration.json', 'utf8'));
const p = JSON.parse(fs.readFileSync('package.json', 'utf8'));
const fail = (what) => { console.log(what); process.exit(1); };
const lang = p.contributes.languages[0];
if (lang.id !== 'veltra' || !lang.extensions.includes('.vlt')) fail('package.json: the language');
if (lang.configuration !== './language-configuration.json') fail('package.json: the configuration');
if (p.contributes.grammars[0].scopeName !== 'source.veltra') fail('package.json: the grammar');
if (JSON.stringify(c.comments.blockComment) !== '["{","}"]') fail('block comments');
for (const b of [['(', ')'], ['[', ']']])
  if (!c.brackets.some((x) => x[0] === b[0] && x[1] === b[1])) fail('bracket ' + b);
const rx = (r) => (typeof r === "string" ? new RegExp(r) : new RegExp(r.pattern, r.flags));
const inc = rx(c.indentationRules.increaseIndentPattern);
const dec = rx(c.indentationRules.decreaseIndentPattern);
for (const l of ['begin', '  cobegin', 'while x < 3 do', '  if ok then', 'repeat', 'select',
                 'type r = record', 'case d of', 'BEGIN { a comment }', '  or'])
  if (!inc.test(l)) fail('no indent after: ' + l);
for (const l of ['  x := 1;', 'end;', "writeln('begin');", 'begin x := 1 end'])
  if (inc.test(l)) fail('indent after: ' + l);
for (const l of ['end;', '  coend', 'until x > 3', '  else', '  or', 'END.'])
  if (!dec.test(l)) fail('no outdent of: ' + l);
for (const l of ['  x := 1;', 'ending := 2'])
  if (dec.test(l)) fail('outdent of: ' + l);
)";
  const fs::path script = fs::path(::testing::TempDir()) / "vltvscode_check.js";
  std::ofstream(script) << check;
  std::string output;
  EXPECT_EQ(0, shell("cd '" + vscode_dir.string() + "' && node '" + script.string() + "'", output)) << output;
}

// The extension carries the version the programs print.
TEST(VSCode, PackageCarriesTheVersion) {
  EXPECT_NE(std::string::npos, slurp(vscode_dir / "package.json").find("\"version\": \"" + vlt::version_text() + "\""));
}

}  // namespace
