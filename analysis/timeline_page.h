// The timeline of a run as a page: its data (merged for long runs), the self-contained HTML file that draws it, and the trace-event JSON file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/sourcemap.h"
#include "analysis/timeline.h"

namespace vlt {

// The items a page holds at most (stretches, marks, hand-offs and holds
// together): about 20 bytes each in the file, so that a page stays well
// under 20 MB and opens in a second or two. A longer run is merged.
constexpr size_t page_items_max = 400000;
// The same for a trace-event file, whose items take about 150 bytes each.
constexpr size_t trace_items_max = 100000;

// A numbered step of an explained schedule, drawn on its lane from..to.
struct page_step {
  int lane = 0;
  int32_t from = 0, to = 0;
  int32_t at = -1;   // an instruction of the step, for its source line
  std::string text;  // what happened
};

// An access of a race, marked on its lane at t.
struct page_race {
  int lane = 0;
  int32_t t = 0;
  int32_t at = -1;
  std::string text;  // "writes count; phil[2] reads it at line 14 without an ordering"
};

// What a page says about its run besides the timeline.
struct page_facts {
  std::string program;  // the program's name
  std::string command;  // the command that replays the run
  std::string title;    // the heading, empty for one made of the program's name and the run's end
  std::vector<page_step> steps;
  std::vector<page_race> races;
};

// A stretch as a page draws it: recorded, or merged from several in a row
// of one lane, each shorter than the quantum (activity::turns).
struct bar {
  span s;
  int32_t count = 1;   // the stretches it stands for
  int32_t ran = 0;     // turns: the instructions run in it
  int32_t waited = 0;  // turns: the instructions spent waiting in it
};

// A recorded run prepared for drawing: each lane's bars in the order of
// time, and what merging left out.
struct page_timeline {
  std::vector<std::vector<bar>> lanes;
  std::vector<mark> marks;
  std::vector<handoff> arrows;
  std::vector<hold> holds;
  int32_t quantum = 0;   // 0: nothing merged; else stretches shorter than this, in a row, merged
  size_t stretches = 0;  // the stretches recorded
  size_t bars = 0;       // the bars drawn
  size_t marks_left = 0, arrows_left = 0, holds_left = 0;  // left out inside merged bars
};

// Prepares tl for a page of at most items_max items: each lane's
// stretches in order, those of no length left out, and two of the same
// kind in a row made one; when that is still too much, the smallest
// quantum (a power of two) with which merging the shorter stretches in a
// row, and leaving out the marks and hand-offs inside them and the holds
// shorter than the quantum, brings the page within items_max.
page_timeline prepare_page(const timeline& tl, size_t items_max = page_items_max);

// The page's data: one JSON document (described in the drawing module,
// web/src/timeline.js), with the source lines the timeline refers to.
std::string timeline_json(const timeline& tl, const page_timeline& pt, const sourcemap& map, const page_facts& f);

// The whole HTML file: the data and the drawing module inside it, nothing
// that it loads from elsewhere.
std::string timeline_html(const std::string& json, const page_facts& f);

// The same run in the trace-event JSON format: one thread a lane, a
// complete event for each bar, instant events for the marks, the numbered
// steps and the racing accesses, flow events for the hand-offs, a counter
// for the clock and a global instant event for each idle clock jump; a
// microsecond of its time is an instruction.
std::string trace_event_json(const timeline& tl, const page_timeline& pt, const sourcemap& map, const page_facts& f);

// The name of page k (1, 2, ...) of several: "run-2.html" for "run.html",
// "out/run-2" for "out/run".
std::string numbered_name(const std::string& name, int k);

// The name of an activity, a mark kind, as the page's data spells them.
const char* activity_name(activity a);
const char* mark_name(mark_kind k);

}  // namespace vlt
