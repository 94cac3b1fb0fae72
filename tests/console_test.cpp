// The real console under a pseudo-terminal (terminal detection, unbuffered output, keys, lines), and the course page's console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "interpreter/console.h"

using namespace vlt;

namespace {

// A pseudo-terminal pair; the test plays the user at the master side.
struct pty {
  int master = -1, slave = -1;
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return slave >= 0; }
  void type(const std::string& s) { ASSERT_EQ(ssize_t(s.size()), ::write(master, s.data(), s.size())); }
  // Everything the terminal shows by now.
  std::string screen() {
    std::string s;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
};

}  // namespace

TEST(Console, PseudoTerminal) {
  pty t;
  if (!t.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  posix_console con(t.slave, t.slave);
  EXPECT_TRUE(con.terminal());
  con.write("abc");  // handed over at once, without a flush
  EXPECT_EQ("abc", t.screen());

  EXPECT_FALSE(con.keypressed());
  t.type("k");
  EXPECT_TRUE(con.keypressed());
  EXPECT_EQ('k', con.readkey());
  t.type("\x1b[A");
  EXPECT_EQ(128 + 72, con.readkey());
  t.type("\x1b[15~");
  EXPECT_EQ(128 + 63, con.readkey());
  t.screen();

  t.type("12 34\n");  // a line, read with its line end
  EXPECT_EQ('1', con.peek());
  std::string line;
  for (int c = con.peek(); c >= 0 && c != '\n'; c = con.peek()) {
    line += char(c);
    con.advance();
  }
  EXPECT_EQ("12 34", line);
}

TEST(Console, PipesAreBufferedUntilFlush) {
  int out[2], in[2];
  ASSERT_EQ(0, pipe(out));
  ASSERT_EQ(0, pipe(in));
  {
    posix_console con(in[0], out[1]);
    EXPECT_FALSE(con.terminal());
    con.write("held");
    pollfd p{out[0], POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0));
    EXPECT_FALSE(con.keypressed());  // no byte yet, and keypressed flushed the output
    char buf[16];
    EXPECT_EQ(4, ::read(out[0], buf, sizeof buf));
    ASSERT_EQ(2, ::write(in[1], "xy", 2));
    close(in[1]);
    EXPECT_TRUE(con.keypressed());
    EXPECT_EQ('x', con.peek());
    EXPECT_EQ('x', con.readkey());
    EXPECT_EQ('y', con.readkey());
    EXPECT_EQ(-1, con.readkey());
    EXPECT_FALSE(con.keypressed());
    EXPECT_EQ(-1, con.peek());
    con.write("end");
  }  // flushed when the console goes
  char buf[16];
  EXPECT_EQ(3, ::read(out[0], buf, sizeof buf));
  close(in[0]);
  close(out[0]);
  close(out[1]);
}

TEST(Console, ErrorsFlushTheOutputFirst) {
  int out[2], err[2];
  ASSERT_EQ(0, pipe(out));
  ASSERT_EQ(0, pipe(err));
  {
    posix_console con(0, out[1], err[1]);
    con.write("output ");
    con.error("diagnostic\n");
    char buf[32];
    // The buffered output reached its descriptor before the diagnostic was written.
    EXPECT_EQ(7, ::read(out[0], buf, sizeof buf));
    EXPECT_EQ(11, ::read(err[0], buf, sizeof buf));
    EXPECT_EQ("diagnostic\n", std::string(buf, 11));
  }
  for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
}

// Standard error shows control characters visibly, but for the ones a
// status line rewritten in place is made of; standard output keeps its bytes.
TEST(Console, StandardErrorShowsControlsVisibly) {
  int out[2], err[2];
  ASSERT_EQ(0, pipe(out));
  ASSERT_EQ(0, pipe(err));
  {
    posix_console con(0, out[1], err[1]);
    con.write("\x1b[2J");
    con.error("line \x1b[2J\xff\tend\n");
    con.progress("3 of 9\r", false);
    con.progress("9 of 9", true);
  }
  char buf[128];
  ssize_t n = ::read(out[0], buf, sizeof buf);
  EXPECT_EQ("\x1b[2J", std::string(buf, size_t(std::max<ssize_t>(n, 0))));
  n = ::read(err[0], buf, sizeof buf);
  EXPECT_EQ("line ^[[2J\\xff\tend\n\r3 of 9^M\r9 of 9\x1b[K\n", std::string(buf, size_t(std::max<ssize_t>(n, 0))));
  for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
}

// A failed write is remembered with its error, whether it happens in a
// flush of the buffer or in a write that fills it; output after it is dropped.
TEST(Console, WriteFailuresAreKept) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  {
    posix_console con(0, full, full);
    con.write("held in the buffer");
    EXPECT_EQ(0, con.output_error());
    con.flush();
    EXPECT_EQ(ENOSPC, con.output_error());
  }
  {
    posix_console con(0, full, full);
    con.write(std::string(1 << 17, 'x'));  // more than the buffer holds
    EXPECT_EQ(ENOSPC, con.output_error());
  }
  close(full);

  string_console con;
  con.limit_output(4);
  con.write("abc");
  EXPECT_EQ(0, con.output_error());
  con.write("def");
  EXPECT_EQ(ENOSPC, con.output_error());
  con.write("g");
  EXPECT_EQ("abcd", con.output());
}

namespace {

// What the course page's console handed on: 'o' output, 'e' errors.
using pieces = std::vector<std::pair<char, std::string>>;
void out_piece(void* to, std::string_view text) { static_cast<pieces*>(to)->push_back({'o', std::string(text)}); }
void err_piece(void* to, std::string_view text) { static_cast<pieces*>(to)->push_back({'e', std::string(text)}); }
double page_ms = 0;
double page_clock() { return page_ms; }

}  // namespace

// The course page's console: the input given whole, read as a file is; the
// output handed on in pieces, when flushed, past a chunk, or once its
// oldest byte has waited; the errors after the output before them; a
// terminal of 80 x 25 cells, whose standard error shows progress in place.
TEST(Console, BrowserConsole) {
  pieces got;
  page_ms = 1000;
  browser_console con("ab", out_piece, err_piece, &got, page_clock);
  con.write("x");
  page_ms += browser_console::wait_ms - 1;
  con.write("y");
  EXPECT_TRUE(got.empty());
  page_ms += 1;
  con.write("z");
  con.write("w");
  con.error("E\n");
  con.write(std::string(browser_console::chunk, '.'));
  con.flush();
  con.flush();
  EXPECT_EQ((pieces{{'o', "xyz"}, {'o', "w"}, {'e', "E\n"}, {'o', std::string(browser_console::chunk, '.')}}), got);

  EXPECT_FALSE(con.input_asked());
  EXPECT_TRUE(con.keypressed());
  EXPECT_EQ('a', con.readkey());
  EXPECT_EQ('b', con.peek());
  con.advance();
  EXPECT_EQ(-1, con.peek());
  EXPECT_EQ(-1, con.readkey());
  EXPECT_FALSE(con.keypressed());
  EXPECT_TRUE(con.input_asked());

  int cols = 0, rows = 0;
  con.screen_size(cols, rows);
  EXPECT_EQ(80, cols);
  EXPECT_EQ(25, rows);
  EXPECT_TRUE(con.terminal());
  EXPECT_TRUE(con.error_terminal());
  EXPECT_FALSE(con.input_terminal());
  EXPECT_EQ("", con.input_name());
}

// The course page's console reads its input box as string_console reads a
// string and posix_console a file: it knows the place of the next byte (for
// the note of a bad number), keeps what a run read (for the input of its
// replay) and records the output (for --expect).
TEST(Console, BrowserConsoleReadsAsAFileIs) {
  pieces got;
  browser_console page("12\n30\n", out_piece, err_piece, &got, page_clock);
  string_console file("12\n30\n");
  for (console* c : {static_cast<console*>(&page), static_cast<console*>(&file)}) {
    SCOPED_TRACE(c == &page ? "browser_console" : "string_console");
    c->keep_input(16);
    std::string recorded;
    c->record_output(&recorded);
    c->write("out");
    c->write_aside("\x1b[2J");
    c->record_output(nullptr);
    EXPECT_EQ("out", recorded);
    EXPECT_EQ('1', c->readkey());
    c->advance();
    c->advance();
    EXPECT_TRUE(c->keypressed());
    EXPECT_EQ(2, c->input_place().line);
    EXPECT_EQ(1, c->input_place().column);
    EXPECT_EQ('3', c->peek());
    c->advance();
    EXPECT_EQ(2, c->input_place().column);
    std::string kept;
    EXPECT_TRUE(c->kept_input(kept));
    EXPECT_EQ("12\n3", kept);
  }
}
