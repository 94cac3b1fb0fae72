// The real console over POSIX file descriptors and termios, the course page's console, and the ANSI control sequences.
#include "interpreter/console.h"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "interpreter/termguard.h"

namespace vlt {

namespace {

// Output to a file or pipe is handed to the system in pieces of this size.
constexpr size_t outchunk = 1 << 16;

// How long the rest of an escape sequence may take to arrive after the
// Escape byte before the byte counts as the Escape key alone.
constexpr int esc_timeout_ms = 50;

// PC colour numbers 0..7 (black, blue, green, cyan, red, magenta, brown,
// light grey) as ANSI colour indices (black, red, green, yellow, blue,
// magenta, cyan, white).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Puts the terminal into the mode of one key press (no line editing, no
// echo, Enter as carriage return) for as long as it lives; the terminal
// guard restores it if a signal ends the program meanwhile.
class rawmode {
 public:
  explicit rawmode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guard_terminal(fd_, saved_);
    ok_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    if (!ok_) release_terminal();
  }
  ~rawmode() {
    if (!ok_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    release_terminal();
  }
  rawmode(const rawmode&) = delete;
  rawmode& operator=(const rawmode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

// Waits up to timeout_ms (forever when negative) for fd to become readable.
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

// ---- control sequences ----

std::string ansi_gotoxy(int col, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string ansi_clrscr() { return "\x1b[2J\x1b[H"; }

std::string ansi_textcolor(int colour, bool blink) {
  int c = colour & 15;
  int code = (c < 8 ? 30 : 90) + ansi_of_pc[c & 7];
  return std::string("\x1b[") + (blink ? "5" : "25") + ";" + std::to_string(code) + "m";
}

std::string ansi_textbackground(int colour) {
  return "\x1b[" + std::to_string(40 + ansi_of_pc[colour & 7]) + "m";
}

int decode_key(std::string_view b) {
  if (b.empty()) return -1;
  if (b.size() == 1) {
    unsigned char c = (unsigned char)b[0];
    return c == 127 ? 8 : c;  // the Backspace key of a PC gives 8
  }
  if (b[0] != '\x1b') return (unsigned char)b[0];
  struct named {
    const char* seq;
    int code;
  };
  // Sequences of the common terminals, with the PC keyboard's second code.
  static const named keys[] = {
      {"[A", 72},   {"[B", 80},   {"[C", 77},   {"[D", 75},   {"[H", 71},   {"[F", 79},
      {"OA", 72},   {"OB", 80},   {"OC", 77},   {"OD", 75},   {"OH", 71},   {"OF", 79},
      {"[1~", 71},  {"[7~", 71},  {"[4~", 79},  {"[8~", 79},  {"[2~", 82},  {"[3~", 83},
      {"[5~", 73},  {"[6~", 81},  {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},
      {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62}, {"[15~", 63}, {"[17~", 64},
      {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68}, {"[23~", 133}, {"[24~", 134},
      {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},  {"[[E", 63},
  };
  std::string rest(b.substr(1));
  // A modified key (Ctrl, Shift, Alt: "[1;5A", "[3;2~") counts as the key itself.
  size_t semi = rest.find(';');
  if (semi != std::string::npos && rest.size() >= semi + 2) {
    std::string head = rest.substr(0, semi);
    char final = rest.back();
    rest = final == '~' ? head + "~" : (head == "[1" ? std::string("[") + final : head + final);
  }
  for (const named& k : keys)
    if (rest == k.seq) return 128 + k.code;
  return 27;
}

// ---- the course page's console ----

browser_console::browser_console(std::string input, sink out, sink err, void* to, double (*now_ms)())
    : in_(std::move(input)), out_(out), err_(err), to_(to), now_ms_(now_ms) {}

void browser_console::write(std::string_view text) {
  if (text.empty()) return;
  recorded(text);
  if (buf_.empty()) since_ = now_ms_();
  buf_.append(text);
  if (buf_.size() >= chunk || now_ms_() - since_ >= wait_ms) flush();
}

void browser_console::flush() {
  if (buf_.empty()) return;
  out_(to_, buf_);
  buf_.clear();
}

void browser_console::write_error(std::string_view text) {
  flush();
  err_(to_, text);
}

int browser_console::peek() {
  asked_input();
  int c = pos_ < in_.size() ? (unsigned char)in_[pos_] : -1;
  input_looked_at(c);
  return c;
}

void browser_console::advance() {
  asked_input();
  if (pos_ < in_.size()) input_consumed((unsigned char)in_[pos_++]);
}

int browser_console::readkey() {
  asked_input();
  flush();
  int c = pos_ < in_.size() ? (unsigned char)in_[pos_++] : -1;
  input_consumed(c);
  return c;
}

bool browser_console::keypressed() {
  asked_input();
  if (pos_ < in_.size()) input_looked_at((unsigned char)in_[pos_]);
  return pos_ < in_.size();
}

// ---- the real console ----

posix_console::posix_console(int infd, int outfd, int errfd)
    : infd_(infd), outfd_(outfd), errfd_(errfd), intty_(isatty(infd) == 1), outtty_(isatty(outfd) == 1) {}

posix_console::~posix_console() { flush(); }

int posix_console::write_out(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    n -= size_t(w);
  }
  return 0;
}

void posix_console::write(std::string_view text) {
  if (output_error() != 0) return;
  recorded(text);
  if (outtty_) {
    if (int err = write_out(outfd_, text.data(), text.size())) output_failed(err);
    return;
  }
  outbuf_.append(text);
  if (outbuf_.size() >= outchunk) flush();
}

void posix_console::flush() {
  if (outbuf_.empty()) return;
  if (output_error() == 0) {
    if (int err = write_out(outfd_, outbuf_.data(), outbuf_.size())) output_failed(err);
  }
  outbuf_.clear();
}

void console::progress(std::string_view text, bool last) {
  std::string line = "\r";
  line += visible_text(text);
  if (last) line += "\x1b[K\n";
  write_error(line);
}

void posix_console::write_error(std::string_view text) {
  flush();
  write_out(errfd_, text.data(), text.size());
}

bool posix_console::fill() {
  if (ineof_) return false;
  flush();
  if (inpos_ >= inbuf_.size()) {
    inbuf_.clear();
    inpos_ = 0;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(infd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ineof_ = true;
      return false;
    }
    inbuf_.append(buf, size_t(n));
    return true;
  }
}

int posix_console::peek() {
  asked_input();
  int c = inpos_ >= inbuf_.size() && !fill() ? -1 : (unsigned char)inbuf_[inpos_];
  input_looked_at(c);
  return c;
}

void posix_console::advance() {
  asked_input();
  if (inpos_ < inbuf_.size()) input_consumed((unsigned char)inbuf_[inpos_++]);
}

int posix_console::rawbyte(int timeout_ms) {
  if (timeout_ms >= 0 && !readable(infd_, timeout_ms)) return -1;
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(infd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : -1;
  }
}

int posix_console::readkey() {
  asked_input();
  flush();
  if (!intty_) {
    int c = peek();
    advance();
    return c;
  }
  rawmode raw(infd_);
  int c = rawbyte(-1);
  if (c != 27) return c < 0 ? -1 : decode_key(std::string(1, char(c)));
  std::string seq(1, '\x1b');
  int d = rawbyte(esc_timeout_ms);
  if (d < 0) return 27;
  seq += char(d);
  if (d == '[' || d == 'O') {
    // Parameters and intermediates, then one final byte in '@'..'~'; after
    // "O" the final byte comes at once. "[[" is the Linux console's F1..F5.
    for (int n = 0; n < 16; n++) {
      int e = rawbyte(esc_timeout_ms);
      if (e < 0) break;
      seq += char(e);
      if (d == 'O') break;
      if (e == '[' && seq.size() == 3) continue;
      if (e >= '@' && e <= '~') break;
    }
  }
  return decode_key(seq);
}

// The name of a regular file as the system links it from the descriptor,
// relative to the current directory when it lies below it.
std::string posix_console::input_name() const {
  struct stat st;
  if (fstat(infd_, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char path[PATH_MAX], cwd[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(infd_);
  ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return {};
  std::string name(path, size_t(n));
  struct stat named;
  if (stat(name.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) return {};
  if (getcwd(cwd, sizeof cwd)) {
    std::string dir = std::string(cwd) + "/";
    if (name.compare(0, dir.size(), dir) == 0) name = name.substr(dir.size());
  }
  return name;
}

bool posix_console::error_terminal() const { return isatty(errfd_) == 1; }

bool posix_console::keypressed() {
  asked_input();
  flush();
  if (!intty_) {
    if (inpos_ >= inbuf_.size() && (ineof_ || !readable(infd_, 0) || !fill())) return false;
    input_looked_at((unsigned char)inbuf_[inpos_]);
    return true;
  }
  rawmode raw(infd_);
  return readable(infd_, 0);
}

void posix_console::screen_size(int& cols, int& rows) {
  cols = 80;
  rows = 25;
  winsize ws{};
  if (outtty_ && ioctl(outfd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
}

}  // namespace vlt
