// The steps of a story and the races of a run, placed on the lanes of its timeline.
#include "analysis/timeline_facts.h"

namespace vlt {

int lane_named(const timeline& tl, const std::string& name, int32_t t) {
  int first = -1;
  bool several = false;
  for (size_t l = 0; l < tl.lanes.size(); l++) {
    if (tl.lanes[l] != name) continue;
    several = first >= 0;
    if (first < 0) first = int(l);
  }
  if (!several) return first;
  // Processes of one name alive at once: the one that runs at t.
  for (const std::vector<span>* spans : {&tl.spans, &tl.last})
    for (const span& s : *spans)
      if (s.what == activity::running && s.from <= t && t < s.to && tl.lanes[s.lane] == name) return s.lane;
  return first;
}

// A step's instructions are those from its first to its last statement
// count: the places from..to + 1. The page numbers the steps in their
// order, so none is left out but the rest after one without a lane (which
// the names, the same in the story and in the timeline, never leave).
std::vector<page_step> steps_on_lanes(const timeline& tl, const std::vector<story_step>& steps) {
  std::vector<page_step> out;
  for (const story_step& s : steps) {
    const int lane = lane_named(tl, s.name, s.from);
    if (lane < 0) break;
    out.push_back(page_step{lane, s.from, s.to + 1, s.last_at, step_text(s)});
  }
  return out;
}

std::vector<page_race> races_on_lanes(const timeline& tl, const std::vector<race>& races) {
  std::vector<page_race> out;
  for (const race& r : races) {
    const int lane = lane_named(tl, r.now_by, r.t);
    if (lane < 0) continue;
    std::string text = (r.now.write ? "writes " : "reads ") + r.name + "; " + r.before_by +
                       (r.before.write ? " wrote" : " read") + " it before" +
                       (r.before_place.line > 0 ? " at line " + std::to_string(r.before_place.line) : "") +
                       ", and no synchronisation orders the two";
    out.push_back(page_race{lane, r.t, r.now.at, text});
  }
  return out;
}

}  // namespace vlt
