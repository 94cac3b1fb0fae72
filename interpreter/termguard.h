// The terminal's signal guard: the terminal is put back when a signal ends vlt2int.
#pragma once

#include <termios.h>

#include <atomic>
#include <string_view>

namespace vlt {

// The bytes that reset the text attributes (colours, blinking) and show the
// cursor. The end of a run writes them on a terminal whose colours the
// program set; the guard writes them when a signal ends the program.
constexpr std::string_view terminal_reset = "\x1b[0m\x1b[?25h";

// Installs the guard for SIGINT, SIGTERM, SIGHUP and SIGQUIT (a signal
// that is ignored stays ignored). When one arrives, the guard removes the
// temporary files being written (common/tempguard.h), restores the
// terminal settings noted by guard_terminal, writes terminal_reset to outfd
// when that is a terminal, and raises the signal again with its default
// action, so that the exit status is the one the signal gives. Only
// async-signal-safe calls are made there: unlink, tcsetattr, write,
// sigaction, raise.
//
// The guard's state is the one piece of process-wide state besides the tick
// source: the saved settings, a flag that they are in force, outfd, and the
// flags of stop_on_signal.
void install_terminal_guard(int outfd);

// While on, the first interrupt, termination request or hang-up (SIGINT,
// SIGTERM, SIGHUP) only sets the flag that stop_requested reads and notes
// the signal, so that runs can stop and report what they did; a second one,
// and SIGQUIT, end vlt2int as before. The flag is a lock-free atomic beside
// the guard's other state.
void stop_on_signal(bool on);
const std::atomic<bool>& stop_requested();
// Ends vlt2int by the signal that asked it to stop, as the guard would have:
// the terminal restored, the signal raised again with its default action.
// Nothing when no signal asked.
void reraise_stop_signal();

// The terminal at fd is about to leave the settings saved (for the one-key
// mode); until release_terminal, a signal restores them first.
void guard_terminal(int fd, const termios& saved);
// The terminal has its saved settings again.
void release_terminal();

}  // namespace vlt
