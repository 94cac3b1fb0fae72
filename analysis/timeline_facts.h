// What a timeline page shows beside its run: the numbered steps of an explained schedule and the racing accesses, each on its lane.
#pragma once

#include <string>
#include <vector>

#include "analysis/races.h"
#include "analysis/story.h"
#include "analysis/timeline.h"
#include "analysis/timeline_page.h"

namespace vlt {

// The lane of the process named name, at place t: of several lanes of
// that name, the one running at t; -1 when no lane has that name.
int lane_named(const timeline& tl, const std::string& name, int32_t t);

// Each step of the story of the recorded run on the lane of its process,
// over the instructions it ran, with its text as the story tells it and
// the instruction it stopped at. The steps must be those of that run.
std::vector<page_step> steps_on_lanes(const timeline& tl, const std::vector<story_step>& steps);

// Each race at the access that found it, on the lane of its process.
std::vector<page_race> races_on_lanes(const timeline& tl, const std::vector<race>& races);

}  // namespace vlt
