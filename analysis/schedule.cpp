// The text of a schedule: writing it, reading it, and the names it gives processes.
#include "analysis/schedule.h"

#include "interpreter/postmortem.h"

namespace vlt {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A whole decimal number from lo to schedule_number_max, the whole text.
bool read_number(std::string_view s, int32_t lo, int32_t& out) {
  // Ten digits are as many as schedule_number_max has, so v cannot overflow 64 bits before it is
  // compared. Leading zeros count as digits: 00000000012 is refused.
  if (s.empty() || s.size() > 10) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > schedule_number_max) return false;
  // out is written on success alone. After a refusal the caller's variable keeps what it had,
  // which for a script's rate is the default.
  out = int32_t(v);
  return true;
}

// Whether a process name reads back as itself: not empty, no blank or
// colon in it, not beginning like another item, and not "main" or "@N"
// unless it stands for what those stand for.
bool plain_name(std::string_view n) {
  if (n.empty() || n == "main") return false;
  // parse_schedule tells items apart by these first characters: a stretch of a process called =2
  // would read as a random value, and a release of one called #2 as an alternative.
  if (n[0] == '=' || n[0] == '>' || n[0] == '#' || n[0] == '@') return false;
  for (char c : n)
    if (blank(c) || c == ':') return false;
  return true;
}

// process = "main" | "@" N | a name as the reports give it.
bool read_process(std::string_view n) {
  if (n == "main") return true;
  if (!n.empty() && n[0] == '@') {
    int32_t slot;
    // slot is set only when read_number succeeds, so it is tested second. The bound keeps a later
    // index into proctab within range.
    return read_number(n.substr(1), 0, slot) && slot <= pmax;
  }
  return plain_name(n);
}

}  // namespace

std::string schedule_text(const script& s) {
  std::string t = "v";
  t += std::to_string(s.version);
  t += " rate=";
  t += std::to_string(s.rate);
  for (const schedule_item& it : s.items) {
    t += ' ';
    switch (it.what) {
      case schedule_item::kind::stretch:
        // A count of 0 means no count: phil[1] with 12 gives phil[1]:12, and with 0 it gives
        // phil[1]:*.
        t += it.process + ":" + (it.count == 0 ? std::string("*") : std::to_string(it.count));
        break;
      case schedule_item::kind::value:
        t += '=';
        t += std::to_string(it.count);
        break;
      case schedule_item::kind::release: t += ">" + it.process; break;
      case schedule_item::kind::alternative:
        t += ">#";
        t += std::to_string(it.count);
        break;
    }
  }
  return t;
}

// schedule = "v" N blank "rate=" N { blank item }
// item     = process ":" ( N | "*" ) | "=" N | ">" process | ">#" N
bool parse_schedule(std::string_view text, script& s, std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  std::vector<std::string_view> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && blank(text[i])) i++;
    size_t from = i;
    while (i < text.size() && !blank(text[i])) i++;
    if (i > from) words.push_back(text.substr(from, i - from));
  }
  // s is cleared before anything is checked, so a failure leaves nothing of an earlier schedule,
  // but it can leave the items read before the bad one.
  s = script{};
  if (words.empty()) return fail("the schedule is empty: it begins with its version, v1, and its rate");
  int32_t version;
  if (words[0].size() < 2 || words[0][0] != 'v' || !read_number(words[0].substr(1), 1, version))
    return fail("the schedule begins with its version, v1, not \"" + std::string(words[0]) + "\"");
  s.version = version;
  if (words.size() < 2 || words[1].substr(0, 5) != "rate=" || !read_number(words[1].substr(5), 1, s.rate))
    return fail("the version is followed by the rate of virtual time, as in rate=" +
                std::to_string(default_virtual_rate));
  // Another version succeeds with no items: "v2 rate=5 x" gives version 2 and rate 5, and x is not
  // even checked. The caller has to compare the version before it relies on the items.
  if (version != schedule_version) return true;
  for (size_t k = 2; k < words.size(); k++) {
    const std::string_view w = words[k];
    // Words 0 and 1 are the version and the rate, so word 2 is item 1.
    const std::string where = "item " + std::to_string(k - 1) + ", \"" + std::string(w) + "\": ";
    schedule_item it;
    if (w[0] == '=') {
      it.what = schedule_item::kind::value;
      if (!read_number(w.substr(1), 0, it.count))
        return fail(where + "a random value is = and a whole number from 0");
    } else if (w.substr(0, 2) == ">#") {
      // This case must come before the release, which also begins with > and would take #2 for a
      // process name.
      it.what = schedule_item::kind::alternative;
      if (!read_number(w.substr(2), 1, it.count))
        return fail(where + "an alternative is ># and its number from 1, in the order written");
    } else if (w[0] == '>') {
      it.what = schedule_item::kind::release;
      it.process = std::string(w.substr(1));
      if (!read_process(it.process)) return fail(where + "a release is > and the process it goes to");
    } else {
      // The last colon divides the item. A name may hold no colon, so a:b:3 is split into a:b and
      // 3 and then refused for its process.
      const size_t colon = w.rfind(':');
      if (colon == std::string_view::npos)
        return fail(where + "not an item: a stretch (phil[1]:12, phil[1]:*), a random value (=2), or a release (>phil[1]) or alternative (>#2)");
      it.what = schedule_item::kind::stretch;
      it.process = std::string(w.substr(0, colon));
      if (!read_process(it.process)) return fail(where + "a stretch begins with the process it runs");
      const std::string_view n = w.substr(colon + 1);
      // With * the count keeps its default of 0. The lower bound of 1 keeps a written number from
      // meaning the same.
      if (n != "*" && !read_number(n, 1, it.count))
        return fail(where + "the count of a stretch is a whole number from 1, or *");
    }
    s.items.push_back(std::move(it));
  }
  return true;
}

std::string schedule_name(const machine& m, int p) {
  if (p == 0) return "main";
  types type;
  // The range is tested before proctab is indexed. A p outside it gets an empty name, which
  // plain_name refuses, and so comes out as @p.
  std::string n = p > 0 && p <= pmax ? address_name(m, m.proctab[p].pvaddr, type) : std::string();
  if (plain_name(n)) return n;
  std::string slot = "@";
  return slot += std::to_string(p);
}

}  // namespace vlt
