// The console layer: every byte that vlt2int reads or writes passes through one of these.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/visible.h"

namespace vlt {

// The running program's and the driver's view of standard input and output.
// Input is a byte stream with one byte of look-ahead (peek/advance), as a
// text file is read; readkey and keypressed are the keyboard.
class console {
 public:
  virtual ~console() = default;

  // Output. A terminal gets every call at once; a file or pipe may be
  // buffered until flush, which the machine calls before every wait, at
  // every halt and at exit. Input operations flush by themselves.
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
  // Diagnostics for the user, beside the program's output (standard error).
  // The output written so far is flushed first, so that on a terminal the
  // two streams read in the order they were produced. Control characters
  // other than tab and line end are shown visibly (visible_text): a source
  // line, a listing or an argument never sends a control to the terminal.
  void error(std::string_view text) { write_error(visible_text(text)); }
  // A status line on standard error, rewritten in place: text replaces the
  // line the cursor is on; with last, the rest of the line is cleared and
  // the line ended.
  void progress(std::string_view text, bool last);

  // Text that is not the program's own output: control sequences and the
  // trace. It is written as by write, but not recorded.
  void write_aside(std::string_view text) {
    std::string* r = recording_;
    recording_ = nullptr;
    write(text);
    recording_ = r;
  }
  // From now on every write but write_aside is also appended to *into,
  // until record_output(nullptr).
  void record_output(std::string* into) { recording_ = into; }

  // 0 while all output has been written; otherwise the error number of the
  // first write that failed, in write or in flush. Output after a failure
  // is dropped, so the output is always a whole prefix of what was written.
  int output_error() const { return output_error_; }

  // The next input byte without consuming it, or -1 at end of input. On a
  // terminal this waits for a line to be typed.
  virtual int peek() = 0;
  // Consumes the byte that peek returned; nothing at end of input.
  virtual void advance() = 0;

  // One key press, unechoed and without Enter on a terminal; cursor and
  // function keys give 128 + the second code of the PC keyboard. From a
  // file or pipe one byte. -1 at end of input.
  virtual int readkey() = 0;
  // Whether a key press (or an input byte) waits; consumes nothing.
  virtual bool keypressed() = 0;

  // Where the input stands: the line and column, counted from 1, of the
  // next byte to read, kept as bytes are consumed; so that a bad number
  // can be shown where it is.
  struct place {
    int32_t line = 1, column = 1;
  };
  place input_place() const { return inplace_; }

  // Whether input was asked for (peek, advance, readkey, keypressed) since
  // the last forget_input: a run that did so depends on its input.
  bool input_asked() const { return input_asked_; }
  void forget_input() { input_asked_ = false; }

  // Keeping the input a run reads, from keep_input on: the bytes consumed
  // and the one looked at last without being consumed, at most max bytes
  // (beyond them nothing more is kept and kept_input fails).
  void keep_input(size_t max) {
    kept_.clear();
    keeping_ = true;
    kept_max_ = max;
    kept_whole_ = true;
    lookahead_ = -1;
  }
  // The input kept since keep_input; false when it was more than max bytes.
  bool kept_input(std::string& into) const {
    if (!kept_whole_) return false;
    into = kept_;
    if (lookahead_ >= 0) into += char(lookahead_);
    return true;
  }

  // The file the input comes from, when it is a regular file whose name can
  // be found; empty otherwise (a terminal, a pipe, a string).
  virtual std::string input_name() const { return {}; }
  // The input is a terminal: reading it waits for the user.
  virtual bool input_terminal() const { return false; }
  // Standard error is a terminal: a line rewritten in place can show progress.
  virtual bool error_terminal() const { return false; }

  // Standard output is a terminal: console control sequences are written.
  virtual bool terminal() const = 0;
  // The screen's columns and rows.
  virtual void screen_size(int& cols, int& rows) = 0;

 protected:
  // Writes bytes to standard error as they are.
  virtual void write_error(std::string_view text) = 0;

  void output_failed(int err) {
    if (output_error_ == 0) output_error_ = err != 0 ? err : EIO;
  }
  void asked_input() { input_asked_ = true; }
  void restart_input_place() { inplace_ = place{}; }
  // The text a write appends to the recording, if any.
  void recorded(std::string_view text) {
    if (recording_) recording_->append(text);
  }
  // The input byte c was looked at, or consumed (-1: the end of input).
  void input_looked_at(int c) {
    if (keeping_) lookahead_ = c;
  }
  void input_consumed(int c) {
    if (c == '\n') inplace_ = place{inplace_.line + 1, 1};
    else if (c >= 0) inplace_.column++;
    if (!keeping_ || c < 0) return;
    lookahead_ = -1;
    if (kept_.size() < kept_max_) kept_ += char(c);
    else kept_whole_ = false;
  }

 private:
  int output_error_ = 0;
  bool input_asked_ = false;
  std::string* recording_ = nullptr;
  bool keeping_ = false;
  std::string kept_;
  size_t kept_max_ = 0;
  bool kept_whole_ = true;
  int lookahead_ = -1;
  place inplace_;
};

// A console over strings for tests: the input is given whole, the output is
// collected. It is not a terminal unless asked to pretend, in which case the
// control sequences appear in the output and the screen has 80 x 25 cells.
class string_console : public console {
 public:
  explicit string_console(std::string input = {}, bool pretend_terminal = false)
      : in_(std::move(input)), terminal_(pretend_terminal) {}

  const std::string& output() const { return out_; }
  const std::string& errors() const { return err_; }
  void clear_output() { out_.clear(); }
  // Back to the state it was made in, with the same input, keeping the
  // room its strings have grown: for the next of many runs.
  void rewind() {
    pos_ = 0;
    restart_input_place();
    out_.clear();
    err_.clear();
    forget_input();
  }
  // How many input bytes have been consumed so far.
  size_t consumed() const { return pos_; }
  // The output takes at most n bytes, as on a full disk: a write beyond
  // keeps what fits and fails with ENOSPC.
  void limit_output(size_t n) { room_ = n; }

  void write(std::string_view text) override {
    if (output_error() != 0) return;
    recorded(text);
    size_t room = out_.size() < room_ ? room_ - out_.size() : 0;
    if (text.size() > room) {
      out_.append(text.substr(0, room));
      output_failed(ENOSPC);
      return;
    }
    out_.append(text);
  }
  void flush() override { flushes_++; }
  void write_error(std::string_view text) override { err_.append(text); }
  int peek() override {
    asked_input();
    int c = pos_ < in_.size() ? (unsigned char)in_[pos_] : -1;
    input_looked_at(c);
    return c;
  }
  void advance() override {
    asked_input();
    if (pos_ < in_.size()) input_consumed((unsigned char)in_[pos_++]);
  }
  int readkey() override {
    asked_input();
    int c = pos_ < in_.size() ? (unsigned char)in_[pos_++] : -1;
    input_consumed(c);
    return c;
  }
  bool keypressed() override {
    asked_input();
    if (pos_ < in_.size()) input_looked_at((unsigned char)in_[pos_]);
    return pos_ < in_.size();
  }
  bool terminal() const override { return terminal_; }
  void screen_size(int& cols, int& rows) override {
    cols = 80;
    rows = 25;
  }
  int flushes() const { return flushes_; }

 private:
  std::string in_;
  size_t pos_ = 0;
  std::string out_;
  std::string err_;
  size_t room_ = std::string::npos;
  bool terminal_;
  int flushes_ = 0;
};

// The console of the course page, where the machine runs in a browser's
// worker: the input is a text given whole before the run (the page's input
// box, read as a file is), the output goes to a sink, a piece at a time,
// and the screen is the page's grid of 80 x 25 cells, which interprets the
// control sequences. Output waits in a buffer until it is flushed, grows
// past a few kilobytes, or has waited for a few hundredths of a second on
// the clock now_ms reads (milliseconds): the page then shows it while the
// program runs, without a message for every write.
class browser_console : public console {
 public:
  using sink = void (*)(void* to, std::string_view text);
  browser_console(std::string input, sink out, sink err, void* to, double (*now_ms)());

  void write(std::string_view text) override;
  void flush() override;
  int peek() override;
  void advance() override;
  int readkey() override;
  bool keypressed() override;
  // The page shows standard error as a terminal would: a line written
  // again in place shows the progress of an exploration.
  bool error_terminal() const override { return true; }
  bool terminal() const override { return true; }
  void screen_size(int& cols, int& rows) override {
    cols = 80;
    rows = 25;
  }

  // Output is handed on once this many bytes wait, or after this many milliseconds.
  static constexpr size_t chunk = 1 << 14;
  static constexpr double wait_ms = 40;

 protected:
  void write_error(std::string_view text) override;

 private:
  std::string in_;
  size_t pos_ = 0;
  std::string buf_;
  sink out_, err_;
  void* to_;
  double (*now_ms_)();
  double since_ = 0;  // when the oldest byte waiting was written
};

// The console of the real program: standard input and output as POSIX file
// descriptors, the keyboard through termios when standard input is a
// terminal. The terminal settings are restored when it is destroyed.
class posix_console : public console {
 public:
  posix_console(int infd = 0, int outfd = 1, int errfd = 2);
  ~posix_console() override;
  posix_console(const posix_console&) = delete;
  posix_console& operator=(const posix_console&) = delete;

  void write(std::string_view text) override;
  void flush() override;
  int peek() override;
  void advance() override;
  int readkey() override;
  bool keypressed() override;
  std::string input_name() const override;
  bool input_terminal() const override { return intty_; }
  bool error_terminal() const override;
  bool terminal() const override { return outtty_; }
  void screen_size(int& cols, int& rows) override;

 protected:
  void write_error(std::string_view text) override;

 private:
  bool fill();  // reads more input into the buffer; false at end of input
  int rawbyte(int timeout_ms);  // one byte in raw mode, -1 on timeout or end
  // Writes all n bytes to fd; 0, or the error number of the failure.
  int write_out(int fd, const char* p, size_t n);

  int infd_, outfd_, errfd_;
  bool intty_, outtty_;
  std::string outbuf_;
  std::string inbuf_;
  size_t inpos_ = 0;
  bool ineof_ = false;
};

// ---- control sequences (ANSI) for the console instructions ----

// Moves the cursor to column col and row row, both counted from 1.
std::string ansi_gotoxy(int col, int row);
// Clears the screen in the current background colour and homes the cursor.
std::string ansi_clrscr();
// Selects one of the 16 PC text colours (0..15); blinking on or off.
std::string ansi_textcolor(int colour, bool blink);
// Selects one of the 8 PC background colours (0..7).
std::string ansi_textbackground(int colour);
// Decodes the bytes of one key press read from a terminal into the code a PC
// keyboard gives: ordinary bytes as they are, cursor and function keys as
// 128 + their second code; an escape sequence not known is the Escape key (27).
int decode_key(std::string_view bytes);

}  // namespace vlt
