// Happens-before: hand-made sequences of orderings and accesses, and the earlier access each race names.
#include "analysis/happens_before.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vlt;

namespace {

// One step of a sequence: an access of cell x or y, or an ordering between
// processes p and q or through object o.
struct step {
  char op;  // r w: p reads or writes cell q; s: p starts q;
            // j: p joins all; R A: p releases or acquires object q; P: p passes to q; M: p and q meet
  int p, q;
};

struct sequence {
  const char* what;
  std::vector<step> steps;
  int race_at;       // the step that finds a race, -1 for none
  int before_p;      // the earlier access it names
  bool before_write;
};

const sequence sequences[] = {
    {"two writes, nothing between", {{'s', 0, 1}, {'s', 0, 2}, {'w', 1, 0}, {'w', 2, 0}}, 3, 1, true},
    {"a write, then a read of another process", {{'w', 1, 0}, {'r', 2, 0}}, 1, 1, true},
    {"a read, then a write of another process", {{'r', 1, 0}, {'w', 2, 0}}, 1, 1, false},
    {"reads only", {{'r', 1, 0}, {'r', 2, 0}, {'r', 0, 0}}, -1, 0, false},
    {"one process alone", {{'w', 1, 0}, {'r', 1, 0}, {'w', 1, 0}}, -1, 0, false},
    {"the starter's writes before the start", {{'w', 0, 0}, {'s', 0, 1}, {'w', 1, 0}}, -1, 0, false},
    {"the starter's writes after the start", {{'s', 0, 1}, {'w', 0, 0}, {'r', 1, 0}}, 2, 0, true},
    {"a coend", {{'s', 0, 1}, {'s', 0, 2}, {'w', 1, 0}, {'w', 2, 1}, {'j', 0, 0}, {'r', 0, 0}, {'w', 0, 1}}, -1, 0, false},
    {"no coend between", {{'s', 0, 1}, {'w', 1, 0}, {'r', 0, 0}}, 2, 1, true},
    {"a release before an acquire", {{'w', 1, 0}, {'R', 1, 100}, {'A', 2, 100}, {'w', 2, 0}}, -1, 0, false},
    {"an acquire of another object", {{'w', 1, 0}, {'R', 1, 100}, {'A', 2, 101}, {'w', 2, 0}}, 3, 1, true},
    {"a write after the release", {{'R', 1, 100}, {'w', 1, 0}, {'A', 2, 100}, {'r', 2, 0}}, 3, 1, true},
    {"an object's clock joins every release",
     {{'w', 1, 0}, {'R', 1, 100}, {'w', 3, 1}, {'R', 3, 100}, {'A', 2, 100}, {'r', 2, 0}, {'r', 2, 1}},
     -1, 0, false},
    {"a pass", {{'w', 1, 0}, {'P', 1, 2}, {'r', 2, 0}}, -1, 0, false},
    {"a write after the pass", {{'P', 1, 2}, {'w', 1, 0}, {'r', 2, 0}}, 2, 1, true},
    {"a pass the other way", {{'w', 1, 0}, {'P', 2, 1}, {'r', 2, 0}}, 2, 1, true},
    {"a meeting orders both ways",
     {{'w', 1, 0}, {'w', 2, 1}, {'M', 1, 2}, {'r', 2, 0}, {'r', 1, 1}}, -1, 0, false},
    {"writes after a meeting", {{'M', 1, 2}, {'w', 1, 0}, {'w', 2, 0}}, 2, 1, true},
    {"a write ordered after one of two unordered reads",
     {{'r', 1, 0}, {'r', 2, 0}, {'R', 1, 100}, {'A', 3, 100}, {'w', 3, 0}}, 4, 2, false},
    {"the other of the two reads",
     {{'r', 1, 0}, {'r', 2, 0}, {'R', 2, 100}, {'A', 3, 100}, {'w', 3, 0}}, 4, 1, false},
    {"a write ordered after both reads",
     {{'r', 1, 0}, {'r', 2, 0}, {'R', 1, 100}, {'R', 2, 101}, {'A', 3, 100}, {'A', 3, 101}, {'w', 3, 0}},
     -1, 0, false},
    {"a read after a write that followed unordered reads",
     {{'r', 1, 0}, {'r', 2, 0}, {'R', 1, 100}, {'R', 2, 100}, {'A', 3, 100}, {'w', 3, 0}, {'R', 3, 101},
      {'A', 1, 101}, {'r', 1, 0}, {'r', 2, 0}},
     9, 3, true},
};

// The steps of s on a fresh state: the index of the first step that finds a
// race, and the earlier access it names.
int run(const sequence& s, access_note& found) {
  happens_before hb;
  hb.reset(2);
  for (size_t i = 0; i < s.steps.size(); i++) {
    const step& st = s.steps[i];
    access_note n;
    switch (st.op) {
      case 'r': n = hb.read(st.p, st.q, int(i), 0); break;
      case 'w': n = hb.write(st.p, st.q, int(i), 0); break;
      case 's': hb.start(st.p, st.q); break;
      case 'j': hb.join_all(st.p); break;
      case 'R': hb.release(st.p, st.q); break;
      case 'A': hb.acquire(st.p, st.q); break;
      case 'P': hb.pass(st.p, st.q); break;
      case 'M': hb.meet(st.p, st.q); break;
      default: ADD_FAILURE() << "step " << st.op;
    }
    if (!n.none()) {
      found = n;
      return int(i);
    }
  }
  return -1;
}

}  // namespace

TEST(HappensBefore, FindsTheAccessesNoOrderingSeparates) {
  for (const sequence& s : sequences) {
    access_note found;
    int at = run(s, found);
    EXPECT_EQ(s.race_at, at) << s.what;
    if (at < 0 || at != s.race_at) continue;
    EXPECT_EQ(s.before_p, found.p) << s.what;
    EXPECT_EQ(s.before_write, found.write) << s.what;
    // The note is the earlier access's own: its instruction is its step.
    ASSERT_GE(found.at, 0) << s.what;
    ASSERT_LT(size_t(found.at), s.steps.size()) << s.what;
    const step& earlier = s.steps[size_t(found.at)];
    EXPECT_EQ(found.p, earlier.p) << s.what;
    EXPECT_EQ(found.write, earlier.op == 'w') << s.what;
  }
}

// A race is found again in a later epoch, and every epoch of a process
// moves on only where another process took its clock.
TEST(HappensBefore, EpochsMoveOnAtEachHandOver) {
  happens_before hb;
  hb.reset(1);
  EXPECT_EQ(1u, hb.epoch(1));
  hb.acquire(1, 7);  // nobody released 7: nothing learnt, no new epoch
  EXPECT_EQ(1u, hb.epoch(1));
  EXPECT_EQ(0u, hb.clock(1).c[2]);
  hb.release(2, 7);
  EXPECT_EQ(2u, hb.epoch(2));
  hb.acquire(1, 7);
  EXPECT_EQ(1u, hb.clock(1).c[2]);
  EXPECT_TRUE(hb.write(1, 0, 0, 0).none());
  EXPECT_FALSE(hb.write(2, 0, 1, 0).none());  // 2 knows nothing of 1's write
  hb.pass(2, 1);
  EXPECT_TRUE(hb.write(1, 0, 2, 0).none());
  // A new run forgets everything.
  hb.reset(1);
  EXPECT_EQ(1u, hb.epoch(2));
  EXPECT_TRUE(hb.read(3, 0, 0, 0).none());
}
