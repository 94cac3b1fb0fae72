// make install into a temporary DESTDIR: the programs, the manual pages,
// the guide, the examples and the editor files land under PREFIX, the
// installed programs compile and run an installed example, and make
// uninstall takes every file and directory away again, leaving DESTDIR
// empty, but the files of others in place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using veltra_test::shell;

// make in the source tree, without the settings of a make that may have
// started this test. The programs installed are those of this build,
// already built: nothing is rebuilt while the other tests run.
std::string make(const std::string& target, const fs::path& destdir) {
  return "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C '" + std::string(VELTRA_SOURCE_DIR) + "' " + target +
         " BUILT='" + fs::path(VELTRA_VLT2COMP).parent_path().string() + "' DESTDIR='" + destdir.string() + "'";
}

// Every file and directory under dir, relative to it.
std::vector<std::string> contents(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) found.push_back(fs::relative(e.path(), dir).string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Install, IntoDestdirAndBack) {
  const fs::path dest = fs::path(::testing::TempDir()) / "vltinstall";
  fs::remove_all(dest);
  fs::create_directories(dest);
  std::string out;
  ASSERT_EQ(0, shell(make("install", dest), out)) << out;

  const fs::path prefix = dest / "usr/local";  // the default PREFIX
  for (const char* f : {"bin/vlt2comp", "bin/vlt2int"}) {
    EXPECT_TRUE(fs::exists(prefix / f)) << f;
    EXPECT_NE(fs::perms::none, fs::status(prefix / f).permissions() & fs::perms::others_exec) << f;
  }
  for (const char* f : {"share/man/man1/vlt2comp.1", "share/man/man1/vlt2int.1", "share/doc/veltra/doc/guide.md",
                        "share/doc/veltra/doc/examples/hello.vlt", "share/doc/veltra/examples/README.md",
                        "share/doc/veltra/examples/philosophers.vlt", "share/vim/vimfiles/syntax/veltra.vim",
                        "share/vim/vimfiles/ftdetect/veltra.vim", "share/veltra/vscode/package.json",
                        "share/veltra/vscode/syntaxes/veltra.tmLanguage.json"})
    EXPECT_TRUE(fs::exists(prefix / f)) << f;

  // A user copies an installed example and runs it with the installed programs.
  const fs::path work = dest / "work";
  fs::create_directories(work);
  fs::copy_file(prefix / "share/doc/veltra/examples/philosophers.vlt", work / "philosophers.vlt");
  const std::string cd = "cd '" + work.string() + "' && '" + prefix.string();
  ASSERT_EQ(0, shell(cd + "/bin/vlt2comp' philosophers", out)) << out;
  EXPECT_NE(std::string::npos, out.find("Compilation complete")) << out;
  EXPECT_EQ(0, shell(cd + "/bin/vlt2int' -1 philosophers", out)) << out;
  EXPECT_NE(std::string::npos, out.find("\nPASS: ")) << out;
  fs::remove_all(work);

  // A file of another package in a directory of the install keeps it and
  // the directories above it; without it, nothing is left.
  std::ofstream(prefix / "share/vim/vimfiles/syntax/other.vim") << "\" another plugin\n";
  ASSERT_EQ(0, shell(make("uninstall", dest), out)) << out;
  EXPECT_EQ((std::vector<std::string>{"usr", "usr/local", "usr/local/share", "usr/local/share/vim",
                                      "usr/local/share/vim/vimfiles", "usr/local/share/vim/vimfiles/syntax",
                                      "usr/local/share/vim/vimfiles/syntax/other.vim"}),
            contents(dest));
  fs::remove(prefix / "share/vim/vimfiles/syntax/other.vim");
  ASSERT_EQ(0, shell(make("uninstall", dest), out)) << out;
  EXPECT_EQ(std::vector<std::string>{}, contents(dest)) << "make uninstall leaves DESTDIR as it was";
  fs::remove_all(dest);
}

}  // namespace
