// The temporary files' signal guard: a signal that ends the program removes them first.
#pragma once

#include <signal.h>

namespace vlt {

// Installs the guard for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (a
// signal that is ignored stays ignored). When one arrives, every temporary
// file then held (hold_temporary) is removed and the signal is raised again
// with its default action, so that the exit status is the one the signal
// gives. Only unlink, sigaction and raise are called there. Until this is
// called, hold_temporary and the signals_held scope do nothing.
//
// The guard's state is process-wide, and no more than its handler needs: a
// flag that it is installed and a few places for the names of the files.
void remove_temporaries_on_signal();

// The same guard for a program whose own signal handler ends it: held
// files are tracked, and that handler calls remove_held_temporaries before
// it raises the signal again. No handler is installed here.
void track_temporaries();

// Removes every temporary file held now. Only unlink is called: a signal
// handler may call it.
void remove_held_temporaries();

// How many temporary files the guard can hold at once.
constexpr int held_max = 4;

// Puts the file named path (kept unchanged by the caller until
// release_temporary) among those the guard removes; returns its place, or
// -1 when the guard is not installed or every place is taken.
int hold_temporary(const char* path);
// Takes the file of that place (-1: none) from the guard.
void release_temporary(int place);

// While it lives, the guard's signals wait: a file can be created and held
// with no signal in between.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  bool held = false;
  sigset_t saved;  // the thread's signal mask before
};

}  // namespace vlt
