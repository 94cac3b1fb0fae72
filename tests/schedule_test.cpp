// The text of a schedule: what it reads, what it refuses, and that it reads back what it writes.
#include <gtest/gtest.h>

#include "analysis/schedule.h"

namespace {

using vlt::parse_schedule;
using vlt::script;
using vlt::schedule_item;
using kind = schedule_item::kind;

// One text carries each kind of item, so that an item is also read correctly next to the others.
// Processes appear as a plain name, an indexed one, a component such as pool[1].w, and a number
// after @, from which both a stretch and a release can be formed.
TEST(ScheduleText, ReadsEveryItem) {
  script s;
  std::string problem;
  ASSERT_TRUE(parse_schedule("v1 rate=500 phil[1]:12 phil[2]:* =2 >phil[3] >#2 main:1 @7:3 >@0 pool[1].w:4",
                             s, &problem))
      << problem;
  EXPECT_EQ(1, s.version);
  EXPECT_EQ(500, s.rate);
  // The number in an item depends on its kind: a stretch has its count, with 0 standing for *, so
  // phil[2]:* gives 0; a random value has the value itself; an alternative has its number, so >#2
  // gives 2. A release needs no number and keeps 0.
  const std::vector<schedule_item> want = {
      {kind::stretch, "phil[1]", 12}, {kind::stretch, "phil[2]", 0}, {kind::value, "", 2},
      {kind::release, "phil[3]", 0},  {kind::alternative, "", 2},    {kind::stretch, "main", 1},
      {kind::stretch, "@7", 3},       {kind::release, "@0", 0},      {kind::stretch, "pool[1].w", 4},
  };
  EXPECT_EQ(want, s.items);
}

// Blanks of any kind and number separate the items, and the text written
// reads back as the same schedule.
TEST(ScheduleText, ReadsBackWhatItWrites) {
  script s;
  ASSERT_TRUE(parse_schedule("  v1\trate=3000000\n a:5  b:*\r\n=0 >b >#1 ", s, nullptr));
  // The writer puts one blank between items and none at the ends, whatever separated them before.
  // The 0 stored for b:* must come out as * again, since a count written as 0 is refused, whereas
  // =0 is a proper random value.
  EXPECT_EQ("v1 rate=3000000 a:5 b:* =0 >b >#1", vlt::schedule_text(s));
  script again;
  ASSERT_TRUE(parse_schedule(vlt::schedule_text(s), again, nullptr));
  EXPECT_EQ(s, again);
  EXPECT_EQ("v1 rate=7", vlt::schedule_text(script{1, 7, {}}));
}

// Another version is read as far as its rate: the run says it does not fit.
TEST(ScheduleText, AnotherVersionKeepsItsItemsUnread) {
  script s;
  // Under v1 the word something would be refused as not an item, so success here shows that
  // reading stops after the rate once the version differs.
  ASSERT_TRUE(parse_schedule("v2 rate=10 something else entirely", s, nullptr));
  EXPECT_EQ(2, s.version);
  EXPECT_EQ(10, s.rate);
  EXPECT_TRUE(s.items.empty());
}

TEST(ScheduleText, Refuses) {
  // Items are numbered from 1 after the version and rate, so in a:* b:-1 the bad one is item 2.
  // The rate 2147483648 is 2^31, one more than a signed 32-bit integer holds. @51 is refused
  // although @7 is read above.
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"", "the schedule is empty: it begins with its version, v1, and its rate"},
      {"   ", "the schedule is empty: it begins with its version, v1, and its rate"},
      {"phil[1]:3", "the schedule begins with its version, v1, not \"phil[1]:3\""},
      {"v0 rate=5", "the schedule begins with its version, v1, not \"v0\""},
      {"v1", "the version is followed by the rate of virtual time, as in rate=3000000"},
      {"v1 rate=0", "the version is followed by the rate of virtual time, as in rate=3000000"},
      {"v1 rate=2147483648", "the version is followed by the rate of virtual time, as in rate=3000000"},
      {"v1 rate=5 a:0", "item 1, \"a:0\": the count of a stretch is a whole number from 1, or *"},
      {"v1 rate=5 a:* b:-1", "item 2, \"b:-1\": the count of a stretch is a whole number from 1, or *"},
      {"v1 rate=5 a:x", "item 1, \"a:x\": the count of a stretch is a whole number from 1, or *"},
      {"v1 rate=5 :4", "item 1, \":4\": a stretch begins with the process it runs"},
      {"v1 rate=5 @51:4", "item 1, \"@51:4\": a stretch begins with the process it runs"},
      {"v1 rate=5 #2:4", "item 1, \"#2:4\": a stretch begins with the process it runs"},
      {"v1 rate=5 =-1", "item 1, \"=-1\": a random value is = and a whole number from 0"},
      {"v1 rate=5 =", "item 1, \"=\": a random value is = and a whole number from 0"},
      {"v1 rate=5 >", "item 1, \">\": a release is > and the process it goes to"},
      {"v1 rate=5 >=3", "item 1, \">=3\": a release is > and the process it goes to"},
      {"v1 rate=5 >#0", "item 1, \">#0\": an alternative is ># and its number from 1, in the order written"},
      {"v1 rate=5 a:1 phil",
       "item 2, \"phil\": not an item: a stretch (phil[1]:12, phil[1]:*), a random value (=2), or a release "
       "(>phil[1]) or alternative (>#2)"},
  };
  for (const auto& c : cases) {
    script s;
    std::string problem;
    EXPECT_FALSE(parse_schedule(c.text, s, &problem)) << c.text;
    // The whole message is compared, so a change of wording in the parser has to be made in this
    // table too.
    EXPECT_EQ(c.problem, problem) << c.text;
  }
}

}  // namespace
