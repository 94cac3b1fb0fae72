// What a timeline page marks on its run besides the timeline: the steps of an explained schedule and the races found, on the lanes of their processes.
#pragma once

#include <vector>

#include "analysis/races.h"
#include "analysis/story.h"
#include "analysis/timeline.h"
#include "analysis/timeline_page.h"

namespace vlt {

// The story's steps on the lanes of tl, the run the story tells: each
// from before its first instruction to after its last, on the lane of its
// process (of the processes of one name, the one running at the step's
// start), in the story's order.
std::vector<page_step> story_steps(const story& s, const timeline& tl);

// Each race at the access that found it, on the lane of its process (the
// one of that name running then).
std::vector<page_race> race_marks(const std::vector<race>& races, const timeline& tl);

}  // namespace vlt
