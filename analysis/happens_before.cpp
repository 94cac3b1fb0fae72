// Happens-before in one run: vector clocks for the orderings, epochs for the cells' accesses.
#include "analysis/happens_before.h"

#include <cassert>

namespace vlt {

void happens_before::reset(int cells) {
  for (int p = 0; p <= pmax; p++) {
    procs_[p] = vclock{};
    // Own epochs start at 1 because 0 stands for no access. The others' entries stay 0, so a
    // first-epoch access by another process counts as unordered until a join.
    procs_[p].c[p] = 1;
  }
  objects_.clear();
  cells_.assign(size_t(cells), shadow{});
  shared_.clear();
  free_.clear();
}

// ---- orderings ----

void happens_before::start(int parent, int child) {
  procs_[child].join(procs_[parent]);
  // Must follow the join: with the parent in epoch 1 the child learns 1, and what the parent does
  // next, in epoch 2, stays unordered with the child.
  procs_[parent].c[parent]++;
}

void happens_before::join_all(int p) {
  for (int u = 0; u <= pmax; u++)
    if (u != p) procs_[p].join(procs_[u]);
}

void happens_before::release(int p, int object) {
  // Joined, not replaced, so the object still carries what earlier releasers did.
  objects_[object].join(procs_[p]);
  procs_[p].c[p]++;
}

void happens_before::acquire(int p, int object) {
  auto it = objects_.find(object);
  if (it != objects_.end()) procs_[p].join(it->second);
}

void happens_before::pass(int from, int to) {
  if (from == to) return;
  procs_[to].join(procs_[from]);
  procs_[from].c[from]++;
}

void happens_before::meet(int a, int b) {
  if (a == b) return;
  procs_[a].join(procs_[b]);
  // Copied before either epoch moves on, so neither side knows what the other does after the
  // meeting.
  procs_[b] = procs_[a];
  procs_[a].c[a]++;
  procs_[b].c[b]++;
}

// ---- accesses ----

// The reads of cell become a set: its last reader's epoch, and p's.
int happens_before::widen(int cell, int p, uint32_t e, int at, int routine) {
  shadow& s = cells_[size_t(cell)];
  int32_t k;
  if (!free_.empty()) {
    k = free_.back();
    free_.pop_back();
  } else {
    k = int32_t(shared_.size());
    shared_.emplace_back();
  }
  read_set& r = shared_[size_t(k)];
  // A reused set still holds old epochs. Clearing these is enough, since at and routine only count
  // where the epoch is above 0.
  for (int u = 0; u <= pmax; u++) r.c[u] = 0;
  r.c[s.rp] = s.rc;
  r.at[s.rp] = s.rat;
  r.routine[s.rp] = s.rroutine;
  r.c[p] = e;
  r.at[p] = int16_t(at);
  r.routine[p] = int16_t(routine);
  return k;
}

access_note happens_before::read(int p, int cell, int at, int routine) {
  assert(cell >= 0 && size_t(cell) < cells_.size());
  shadow& s = cells_[size_t(cell)];
  const vclock& C = procs_[p];
  const uint32_t e = C.c[p];
  if (knows_read(p, cell)) return {};
  access_note race;
  // If process 2 wrote in epoch 3 and p knows it only up to 2, then 3 > 2 is a race. A process's
  // own write never exceeds its own entry.
  if (s.wc > C.c[s.wp]) race = {s.wp, s.wat, s.wroutine, true};
  if (s.shared >= 0) {
    read_set& r = shared_[size_t(s.shared)];
    r.c[p] = e;
    r.at[p] = int16_t(at);
    r.routine[p] = int16_t(routine);
  } else if (s.rc <= C.c[s.rp]) {  // the last read happens before this one
    // Forgetting the older read loses nothing: a write ordered after this read is ordered after
    // that one too.
    s.rc = e;
    s.rp = int8_t(p);
    s.rat = int16_t(at);
    s.rroutine = int16_t(routine);
  } else {
    s.shared = widen(cell, p, e, at, routine);
  }
  return race;
}

access_note happens_before::write(int p, int cell, int at, int routine) {
  assert(cell >= 0 && size_t(cell) < cells_.size());
  shadow& s = cells_[size_t(cell)];
  const vclock& C = procs_[p];
  const uint32_t e = C.c[p];
  if (knows_write(p, cell)) return {};
  access_note race;
  if (s.wc > C.c[s.wp]) race = {s.wp, s.wat, s.wroutine, true};
  if (s.shared < 0) {
    if (race.none() && s.rc > C.c[s.rp]) race = {s.rp, s.rat, s.rroutine, false};
  } else {
    const read_set& r = shared_[size_t(s.shared)];
    for (int u = 0; u <= pmax && race.none(); u++)
      if (r.c[u] > C.c[u]) race = {u, r.at[u], r.routine[u], false};
    // This write is ordered after every read it does not race with: a
    // later access ordered after it is after them too.
    free_.push_back(s.shared);
    s.shared = -1;
    // The epoch from before the widening is still stored here and would otherwise count as the
    // last read again.
    s.rc = 0;
  }
  s.wc = e;
  s.wp = int8_t(p);
  s.wat = int16_t(at);
  s.wroutine = int16_t(routine);
  return race;
}

}  // namespace vlt
