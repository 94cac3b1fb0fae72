// The terminal's signal guard: the terminal is put back when a signal ends vlt2int.
#pragma once

#include <termios.h>

#include <string_view>

namespace vlt {

// The bytes that reset the text attributes (colours, blinking) and show the
// cursor. The end of a run writes them on a terminal whose colours the
// program set; the guard writes them when a signal ends the program.
constexpr std::string_view terminal_reset = "\x1b[0m\x1b[?25h";

// Installs the guard for SIGINT, SIGTERM, SIGHUP and SIGQUIT (a signal
// that is ignored stays ignored). When one arrives, the guard restores the
// terminal settings noted by guard_terminal, writes terminal_reset to outfd
// when that is a terminal, and raises the signal again with its default
// action, so that the exit status is the one the signal gives. Only
// async-signal-safe calls are made there: tcsetattr, write, sigaction, raise.
//
// The guard's state is the one piece of process-wide state besides the tick
// source: the saved settings, a flag that they are in force, and outfd.
// The re-raise is the handler's last step, the one place where another
// reaction (setting a lock-free atomic flag that stops a run) would go.
void install_terminal_guard(int outfd);

// The terminal at fd is about to leave the settings saved (for the one-key
// mode); until release_terminal, a signal restores them first.
void guard_terminal(int fd, const termios& saved);
// The terminal has its saved settings again.
void release_terminal();

}  // namespace vlt
