// The temporary files' signal guard: a signal that ends the program removes them first.
#include "common/tempguard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vlt {

namespace {

// Read by the signal handler, so every field is a lock-free atomic. A name
// stays valid, unchanged, for as long as its place holds it.
struct guard_state {
  std::atomic<bool> installed{false};
  std::atomic<const char*> names[held_max] = {};
};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

guard_state guard;

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void remove_and_reraise(int sig) {
  int saved_errno = errno;
  remove_held_temporaries();
  // End as the signal would have ended the program without the guard: the
  // signal stays blocked until the handler returns and is then delivered
  // with its default action.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved_errno;
}

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : guarded_signals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void remove_held_temporaries() {
  for (auto& name : guard.names)
    if (const char* path = name.load(std::memory_order_acquire)) unlink(path);
}

void track_temporaries() { guard.installed.store(true, std::memory_order_release); }

void remove_temporaries_on_signal() {
  struct sigaction act {};
  act.sa_handler = remove_and_reraise;
  act.sa_mask = guarded_set();  // one removal at a time
  for (int sig : guarded_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &act, nullptr);
  }
  guard.installed.store(true, std::memory_order_release);
}

int hold_temporary(const char* path) {
  if (!guard.installed.load(std::memory_order_acquire)) return -1;
  for (int i = 0; i < held_max; i++) {
    const char* none = nullptr;
    if (guard.names[i].compare_exchange_strong(none, path, std::memory_order_acq_rel)) return i;
  }
  return -1;
}

void release_temporary(int place) {
  if (place >= 0) guard.names[place].store(nullptr, std::memory_order_release);
}

signals_held::signals_held() {
  if (!guard.installed.load(std::memory_order_acquire)) return;
  const sigset_t set = guarded_set();
  held = pthread_sigmask(SIG_BLOCK, &set, &saved) == 0;
}

signals_held::~signals_held() {
  if (held) pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace vlt
