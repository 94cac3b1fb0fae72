// The fan-out of one machine's events to several observers, each seeing what it asked for.
#include "interpreter/observer.h"

#include <cassert>

#include "common/opcodes.h"

namespace vlt {

// The set keeps only the address, so o must outlive every run it watches. There is no removal, and
// adding the same observer twice delivers each event to it twice. Its slot in wants_ is still 0
// here, so an observer added in the middle of a run gets nothing until interests() is next asked.
void fanout::add(observer& o) {
  assert(n_ < most);
  // The test repeats the assertion because NDEBUG removes that one: a ninth observer is then
  // dropped instead of written past the end of members_.
  if (n_ < most) members_[n_++] = &o;
}

// Besides answering the machine, this refreshes wants_, which is why that array is mutable. It has
// to run before a run's first event, or each() would filter by the answers of the run before.
uint32_t fanout::interests() const {
  uint32_t all = 0;
  // The inner assignment stores the member's own answer, the outer one adds it to the union:
  // answers 1 (runs) and 5 (runs and waits) leave wants_ as {1, 5} and return 5. With no members
  // the result is 0.
  for (int k = 0; k < n_; k++) all |= wants_[k] = members_[k]->interests();
  return all;
}

// The machine tests only the union, so an event wanted by one member arrives here for all; this
// second test keeps it from the others. One common bit is enough to pass.
template <class F>
void fanout::each(uint32_t what, F f) {
  for (int k = 0; k < n_; k++)
    if (wants_[k] & what) f(*members_[k]);
}

void fanout::run_started(const machine& m) {
  each(interest::runs, [&](observer& o) { o.run_started(m); });
}
void fanout::run_ended(const machine& m) {
  each(interest::runs, [&](observer& o) { o.run_ended(m); });
}
void fanout::process_started(const machine& m, int p) {
  each(interest::processes, [&](observer& o) { o.process_started(m, p); });
}
void fanout::process_ended(const machine& m, int p) {
  each(interest::processes, [&](observer& o) { o.process_ended(m, p); });
}
void fanout::coend_reached(const machine& m, int at) {
  each(interest::processes, [&](observer& o) { o.coend_reached(m, at); });
}
void fanout::coend_passed(const machine& m, int by) {
  each(interest::processes, [&](observer& o) { o.coend_passed(m, by); });
}
void fanout::blocked(const machine& m, int p, wait_kind k, int object, int at) {
  each(interest::waits, [&](observer& o) { o.blocked(m, p, k, object, at); });
}
void fanout::released(const machine& m, int p, int by, int object) {
  each(interest::waits, [&](observer& o) { o.released(m, p, by, object); });
}
// Either bit lets a decision through. A member with only interest::decisions therefore also sees
// repeated choices of the running process when another member asked for each_decision.
void fanout::scheduled(const machine& m, int p) {
  each(interest::decisions | interest::each_decision, [&](observer& o) { o.scheduled(m, p); });
}
void fanout::signalled(const machine& m, int p, int sem, int at) {
  each(interest::semaphores, [&](observer& o) { o.signalled(m, p, sem, at); });
}
void fanout::semaphore_taken(const machine& m, int p, int sem, int at) {
  each(interest::semaphores, [&](observer& o) { o.semaphore_taken(m, p, sem, at); });
}
// One event serves two groups, so the instruction at decides which: at must be a valid index into
// m.code, and whatever is not oc_resum counts as a signal.
void fanout::nobody_waited(const machine& m, int p, int object, int at) {
  // A signal's (semaphores) or a resume's (monitors).
  const bool resume = m.code[at].op == oc_resum;
  each(resume ? interest::monitors : interest::semaphores, [&](observer& o) { o.nobody_waited(m, p, object, at); });
}
void fanout::semaphore_initialised(const machine& m, int sem) {
  each(interest::semaphores, [&](observer& o) { o.semaphore_initialised(m, sem); });
}
void fanout::monitor_entered(const machine& m, int p, int mon, int at) {
  each(interest::monitors, [&](observer& o) { o.monitor_entered(m, p, mon, at); });
}
void fanout::monitor_left(const machine& m, int p, int mon, int at) {
  each(interest::monitors, [&](observer& o) { o.monitor_left(m, p, mon, at); });
}
void fanout::communicated(const machine& m, party sender, party receiver, int channel) {
  each(interest::rendezvous, [&](observer& o) { o.communicated(m, sender, receiver, channel); });
}
void fanout::accepted(const machine& m, party acceptor, party caller, int entry) {
  each(interest::rendezvous, [&](observer& o) { o.accepted(m, acceptor, caller, entry); });
}
void fanout::select_taken(const machine& m, int p, select_way way, int object, int body, int index, int at) {
  each(interest::rendezvous, [&](observer& o) { o.select_taken(m, p, way, object, body, index, at); });
}
void fanout::random_drawn(const machine& m, int p, int value, int at) {
  each(interest::draws, [&](observer& o) { o.random_drawn(m, p, value, at); });
}
void fanout::cell_read(const machine& m, int p, int first, int n, int at) {
  each(interest::memory, [&](observer& o) { o.cell_read(m, p, first, n, at); });
}
void fanout::cell_written(const machine& m, int p, int first, int n, int at) {
  each(interest::memory, [&](observer& o) { o.cell_written(m, p, first, n, at); });
}

// Steps have a bit apart from memory: a member that asked only for cell accesses is not called for
// every instruction because another member wants steps.
void fanout::stepped(const machine& m, int p, int at) {
  each(interest::steps, [&](observer& o) { o.stepped(m, p, at); });
}

}  // namespace vlt
