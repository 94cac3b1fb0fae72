// The deadlock report: what every blocked process waits on, who could end each wait, and the
// cycles of the wait-for graph, each told as a fact or as an inference from the code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/codefacts.h"
#include "analysis/places.h"
#include "interpreter/machine.h"
#include "interpreter/observer.h"

namespace vlt {

// What a process last blocked on, and the statement count at that moment.
struct wait_note {
  wait_kind kind = wait_kind::semaphore;
  int object = 0;
  int at = -1;
  int32_t since = 0;
  bool known = false;
};

// What the runs showed of semaphores and conditions, by address, for the
// run in progress: entries stamped with an earlier run count as empty.
class sync_history {
 public:
  struct deed {
    uint32_t run = 0;
    int8_t proc = -1;
    int16_t at = -1;
    bool nobody = false;  // a signal or resume that found no process waiting
  };

  void run_started() { run_++; }
  // Process p passed a wait on semaphore a at instruction at.
  void taken(int p, int a, int at) { stamp(takers_, a, deed{run_, int8_t(p), int16_t(at), false}); }
  // A signal or resume of process p at instruction at acted on a: it
  // released a waiter, or found nobody waiting.
  void signalled(int p, int a, int at, bool nobody) {
    stamp(signals_, a, deed{run_, int8_t(p), int16_t(at), nobody});
  }
  // initial gave semaphore a a value.
  void initialised(int a) { stamp(inits_, a, deed{run_, -1, -1, false}); }

  const deed* taker_of(int a) const { return find(takers_, a); }
  const deed* last_signal(int a) const { return find(signals_, a); }
  bool was_initialised(int a) const { return find(inits_, a) != nullptr; }

 private:
  void stamp(std::vector<deed>& v, int a, const deed& d) {
    if (a < 1 || a > stacksize) return;
    if (v.empty()) v.resize(stacksize + 1);  // allocated at the first event
    v[size_t(a)] = d;
  }
  const deed* find(const std::vector<deed>& v, int a) const {
    return a >= 1 && size_t(a) < v.size() && v[size_t(a)].run == run_ ? &v[size_t(a)] : nullptr;
  }

  uint32_t run_ = 0;
  std::vector<deed> takers_, signals_, inits_;
};

// What blocked process p waits on, as "OBJECT (KIND)".
std::string wait_text(const machine& m, int p, const wait_note& w);

// The report of a deadlock: each blocked process with where it waits, its
// call stack and the notes on why nobody can end its wait; then the cycles
// of waits, and the processes that ended.
std::string deadlock_text(const machine& m, const code_places& where, const wait_note* waits,
                          const sync_history& history, codefacts& facts);

}  // namespace vlt
