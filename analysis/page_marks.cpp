// The steps of an explained schedule and the races of a run, placed on the lanes of its timeline.
#include "analysis/page_marks.h"

#include <algorithm>
#include <string>

namespace vlt {

namespace {

// The lane named name that runs at t: a name may stand for several lanes
// when a process slot is used again; the first of that name when none of
// them runs then, -1 when no lane has the name.
int lane_running(const timeline& tl, const std::string& name, int32_t t) {
  int first = -1;
  for (size_t l = 0; l < tl.lanes.size(); l++)
    if (tl.lanes[l] == name && first < 0) first = int(l);
  if (first < 0) return -1;
  auto runs_at = [&](const span& s) {
    return s.what == activity::running && s.from <= t && t < s.to && tl.lanes[s.lane] == name;
  };
  for (const span& s : tl.spans)
    if (runs_at(s)) return s.lane;
  for (const span& s : tl.last)
    if (runs_at(s)) return s.lane;
  return first;
}

}  // namespace

std::vector<page_step> story_steps(const story& s, const timeline& tl) {
  std::vector<page_step> steps;
  for (const story_step& st : s.steps) {
    const int lane = lane_running(tl, st.name, st.from);
    steps.push_back(page_step{std::max(lane, 0), st.from, st.to + 1, st.first_at, step_text(st)});
  }
  return steps;
}

std::vector<page_race> race_marks(const std::vector<race>& races, const timeline& tl) {
  std::vector<page_race> marks;
  for (const race& r : races) {
    const int lane = lane_running(tl, r.now_by, r.t);
    if (lane < 0) continue;
    std::string text = (r.now.write ? "writes " : "reads ") + r.name + "; " + r.before_by +
                       (r.before.write ? " wrote" : " read") + " it before" +
                       (r.before_place.line > 0 ? " at line " + std::to_string(r.before_place.line) : "") +
                       ", and no synchronisation orders the two";
    marks.push_back(page_race{lane, r.t, r.now.at, text});
  }
  return marks;
}

}  // namespace vlt
