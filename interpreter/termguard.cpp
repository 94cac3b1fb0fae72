// The terminal's signal guard: saved settings, a flag, and the handler that restores them.
#include "interpreter/termguard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/tempguard.h"

namespace vlt {

namespace {

// Read by the signal handler, so every field the handler tests is a
// lock-free atomic; saved is written only while changed is false and read
// only while it is true.
struct guard_state {
  std::atomic<int> fd{-1};          // the terminal whose settings changed
  termios saved{};                  // its settings before the change
  std::atomic<bool> changed{false}; // saved must be restored
  std::atomic<int> outfd{-1};       // the output terminal, or -1
  std::atomic<bool> stop_mode{false};  // SIGINT, SIGTERM and SIGHUP ask to stop instead
  std::atomic<int> stop_signal{0};     // the first of them in that mode, 0 before one came
  std::atomic<bool> stopping{false};   // set once stop_signal is
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

guard_state guard;

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Removes the temporary files being written, puts the terminal back and
// raises sig again with its default action.
void end_by(int sig) {
  remove_held_temporaries();
  if (guard.changed.load(std::memory_order_acquire))
    tcsetattr(guard.fd.load(std::memory_order_relaxed), TCSANOW, &guard.saved);
  int out = guard.outfd.load(std::memory_order_relaxed);
  if (out >= 0) {
    ssize_t n = write(out, terminal_reset.data(), terminal_reset.size());
    (void)n;  // nothing more can be done here
  }
  // End as the signal would have ended the program without the guard: the
  // signal stays blocked until the handler returns and is then delivered
  // with its default action.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

extern "C" void on_guarded_signal(int sig) {
  int saved_errno = errno;
  int none = 0;
  if (sig != SIGQUIT && guard.stop_mode.load(std::memory_order_acquire) &&
      guard.stop_signal.compare_exchange_strong(none, sig, std::memory_order_acq_rel)) {
    guard.stopping.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  end_by(sig);
  errno = saved_errno;
}

}  // namespace

void install_terminal_guard(int outfd) {
  track_temporaries();  // the handler removes them
  guard.outfd.store(isatty(outfd) == 1 ? outfd : -1, std::memory_order_relaxed);
  struct sigaction act {};
  act.sa_handler = on_guarded_signal;
  sigemptyset(&act.sa_mask);
  for (int sig : guarded_signals) sigaddset(&act.sa_mask, sig);  // one restore at a time
  for (int sig : guarded_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &act, nullptr);
  }
}

void guard_terminal(int fd, const termios& saved) {
  if (guard.changed.load(std::memory_order_relaxed)) return;  // the first saved settings stay
  guard.fd.store(fd, std::memory_order_relaxed);
  guard.saved = saved;
  guard.changed.store(true, std::memory_order_release);
}

void stop_on_signal(bool on) { guard.stop_mode.store(on, std::memory_order_release); }

const std::atomic<bool>& stop_requested() { return guard.stopping; }

void reraise_stop_signal() {
  int sig = guard.stop_signal.load(std::memory_order_acquire);
  if (sig == 0) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  end_by(sig);
}

void release_terminal() { guard.changed.store(false, std::memory_order_release); }

}  // namespace vlt
