// Every example program compiles and runs to a normal end.
#include <gtest/gtest.h>

#include <filesystem>

#include "compiler/driver.h"
#include "interpreter/console.h"
#include "interpreter/driver.h"

namespace fs = std::filesystem;

TEST(Examples, CompileAndRun) {
  const fs::path dir = fs::path(::testing::TempDir()) / "vltexamples";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int count = 0;
  for (const auto& e : fs::directory_iterator(VELTRA_EXAMPLES_DIR)) {
    if (e.path().extension() != ".vlt") continue;
    count++;
    const std::string name = e.path().stem().string();
    SCOPED_TRACE(name);
    const std::string obj = (dir / name).string() + ".obj";
    const std::string lst = (dir / name).string() + ".lst";
    std::string console;
    ASSERT_EQ(0, vlt::run_compiler(
                     {e.path().string(), lst, obj}, [&](std::string_view t) { console += t; },
                     [&](std::string_view t) { console += t; }))
        << console;
    vlt::string_console con("3 1 4\n1 5\n");
    EXPECT_EQ(0, vlt::run_interpreter({"-1", obj}, con)) << con.output();
    EXPECT_NE(std::string::npos, con.output().find("\nNormal program run.\n"));
  }
  EXPECT_GE(count, 4);
}
