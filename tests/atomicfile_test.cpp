// Replacing files all at once: new files, replaced files, links, devices and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomicfile.h"

namespace fs = std::filesystem;
using vlt::atomic_file;
using vlt::write_file_atomically;

namespace {

// Exercises file replacement against the real file system: plain files, symbolic links, devices,
// FIFOs and pipes. Each test gets an empty directory of its own, sets up the old state there, and
// writes either step by step (open, write, commit) or with the single call write_file_atomically.
// It then reads back the contents, the permission bits and the names in the directory, so both the
// result and any side effects are checked.
class AtomicFile : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // The running test's name is part of the path, so tests do not meet each other's files.
    // Clearing the directory first removes what an interrupted run left, which would upset the
    // exact name lists.
    dir = fs::path(::testing::TempDir()) /
          ("vltatomic_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next step looks at it.
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // The names in directory d, so that a leftover temporary file shows.
  static std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting allows comparison with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned mode_of(const std::string& p) {
    struct stat st;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
    // gives 0, which matches no mode expected here.
    return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
  }
};

}  // namespace

TEST_F(AtomicFile, CreatesANewFileWithTheUsualPermissions) {
  // The umask belongs to the whole process and varies with the environment. Fixing it at 022 makes
  // the expected mode certain (0666 without 022 is 0644); it is put back before the remaining
  // checks.
  mode_t mask = umask(022);
  std::string problem;
  EXPECT_TRUE(write_file_atomically(path("new.obj"), "bytes", &problem)) << problem;
  umask(mask);
  EXPECT_EQ("bytes", get(path("new.obj")));
  EXPECT_EQ(0644u, mode_of(path("new.obj")));
  EXPECT_EQ(std::vector<std::string>{"new.obj"}, names_in(dir));
}

TEST_F(AtomicFile, ReplacesAFileKeepingItsPermissionBits) {
  put(path("prog.lst"), "old contents, longer than the new ones");
  // 0640 differs from the 0644 a new file gets under a umask of 022, so kept bits can be told from
  // default ones.
  chmod(path("prog.lst").c_str(), 0640);
  atomic_file f;
  ASSERT_TRUE(f.open(path("prog.lst")));
  EXPECT_TRUE(f.write("new "));
  EXPECT_EQ("old contents, longer than the new ones", get(path("prog.lst")));  // not yet replaced
  EXPECT_TRUE(f.write("text"));
  EXPECT_TRUE(f.commit()) << f.problem();
  EXPECT_EQ("new text", get(path("prog.lst")));
  EXPECT_EQ(0640u, mode_of(path("prog.lst")));
  EXPECT_EQ(std::vector<std::string>{"prog.lst"}, names_in(dir));
}

TEST_F(AtomicFile, AnAbandonedWriteKeepsTheOldFile) {
  put(path("prog.obj"), "good old object");
  {
    // The inner block ends the writer's life before the checks, so its destructor has already run
    // without a commit.
    atomic_file f;
    ASSERT_TRUE(f.open(path("prog.obj")));
    f.write("half of a new");
  }  // never committed: the writer died, or failed before the end
  EXPECT_EQ("good old object", get(path("prog.obj")));
  EXPECT_EQ(std::vector<std::string>{"prog.obj"}, names_in(dir));
}

TEST_F(AtomicFile, ASymbolicLinkSurvivesAndItsTargetIsReplaced) {
  fs::create_directories(dir / "real");
  put(dir / "real" / "prog.obj", "old");
  // A relative target counts from the link's own directory, so the chain is prog.obj, step,
  // real/prog.obj.
  fs::create_symlink("real/prog.obj", dir / "step");       // relative, through a second link
  fs::create_symlink(dir / "step", dir / "prog.obj");      // absolute
  std::string problem;
  ASSERT_TRUE(write_file_atomically(path("prog.obj"), "new", &problem)) << problem;
  EXPECT_TRUE(fs::is_symlink(dir / "prog.obj"));
  EXPECT_TRUE(fs::is_symlink(dir / "step"));
  EXPECT_EQ("new", get(dir / "real" / "prog.obj"));
  EXPECT_EQ((std::vector<std::string>{"prog.obj", "real", "step"}), names_in(dir));
  // The target's directory is checked as well, since a temporary file could be left beside the
  // target instead of beside the link.
  EXPECT_EQ(std::vector<std::string>{"prog.obj"}, names_in(dir / "real"));
}

TEST_F(AtomicFile, ADanglingLinkGetsItsTargetCreated) {
  fs::create_symlink("made.lst", dir / "link.lst");
  std::string problem;
  ASSERT_TRUE(write_file_atomically(path("link.lst"), "x", &problem)) << problem;
  EXPECT_TRUE(fs::is_symlink(dir / "link.lst"));
  EXPECT_EQ("x", get(dir / "made.lst"));
}

TEST_F(AtomicFile, ALinkCycleIsRefused) {
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  std::string problem;
  EXPECT_FALSE(write_file_atomically(path("a"), "x", &problem));
  EXPECT_EQ(std::strerror(ELOOP), problem);
}

TEST_F(AtomicFile, DevicesAreWrittenInPlaceAndNeverRemoved) {
  std::string problem;
  EXPECT_TRUE(write_file_atomically("/dev/null", "anything", &problem)) << problem;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Writes to /dev/full fail with ENOSPC, so this shows that an error after a successful open
  // reaches the caller.
  EXPECT_FALSE(write_file_atomically("/dev/full", "anything", &problem));
  EXPECT_EQ(std::strerror(ENOSPC), problem);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A FIFO is written in place while a process reads it, and refused at
// once, without waiting for a reader, while none does.
TEST_F(AtomicFile, AFifoIsWrittenOnlyWhileAProcessReadsIt) {
  const std::string fifo = path("prog.pmd");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  atomic_file f;
  EXPECT_FALSE(f.open(fifo));
  EXPECT_EQ(ENXIO, f.error());
  EXPECT_EQ("No process reads the FIFO", f.problem());
  // O_NONBLOCK lets the read end open with no writer present; without it this single thread would
  // wait here forever. The reader stays open across the write, which keeps the bytes in the FIFO
  // until they are read.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string problem;
  EXPECT_TRUE(write_file_atomically(fifo, "report\n", &problem)) << problem;
  char buf[16] = {};
  EXPECT_EQ(7, read(reader, buf, sizeof buf));
  EXPECT_EQ("report\n", std::string(buf));
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::vector<std::string>{"prog.pmd"}, names_in(dir));
}

// /dev/fd/N and /dev/stdout name a pipe by a link that the system alone
// can follow: the pipe is written in place.
TEST_F(AtomicFile, APipeByItsDescriptorsNameIsWrittenInPlace) {
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_NONBLOCK));  // nothing to read fails the test instead of waiting
  std::string problem;
  EXPECT_TRUE(write_file_atomically("/dev/fd/" + std::to_string(p[1]), "listing\n", &problem)) << problem;
  char buf[16] = {};
  EXPECT_EQ(8, read(p[0], buf, sizeof buf));
  EXPECT_EQ("listing\n", std::string(buf));
  close(p[0]);
  close(p[1]);
}

TEST_F(AtomicFile, FailuresToOpenGiveTheSystemsReason) {
  struct {
    std::string name;
    int error;
  } cases[] = {
      {path("nodir/prog.obj"), ENOENT},
      {dir.string(), EISDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    atomic_file f;
    EXPECT_FALSE(f.open(c.name)) << c.name;
    EXPECT_EQ(c.error, f.error()) << c.name;
    // After a failed open, write and commit must also report failure, so a caller that checks only
    // the last step still notices.
    EXPECT_FALSE(f.write("x"));
    EXPECT_FALSE(f.commit());
  }
  EXPECT_EQ(std::vector<std::string>{}, names_in(dir));
}

TEST_F(AtomicFile, AReadOnlyFileStaysProtected) {
  if (geteuid() == 0) GTEST_SKIP() << "every file is writable for the superuser";
  put(path("ro.obj"), "keep");
  chmod(path("ro.obj").c_str(), 0444);
  std::string problem;
  // Replacing a file by renaming needs write permission only on its directory, so the file's own
  // 0444 mode protects it only if the writer honours it explicitly.
  EXPECT_FALSE(write_file_atomically(path("ro.obj"), "new", &problem));
  EXPECT_EQ(std::strerror(EACCES), problem);
  EXPECT_EQ("keep", get(path("ro.obj")));
}
