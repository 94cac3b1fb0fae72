// The timeline page: merging a long run's stretches, the data as JSON, the HTML file with the drawing module, and the trace-event file.
#include "analysis/timeline_page.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "analysis/explore_report.h"

namespace vlt {

// The drawing module's text (web/src/timeline.js), built in.
extern const char timeline_script[];

const char* activity_name(activity a) {
  switch (a) {
    case activity::running: return "running";
    case activity::ready: return "ready";
    case activity::coend: return "coend";
    case activity::turns: return "turns";
    case activity::resource_entry: return "resource entry";
    default: break;
  }
  switch (wait_kind(uint8_t(a) - uint8_t(activity::waiting))) {
    case wait_kind::semaphore: return "semaphore";
    case wait_kind::condition: return "condition";
    case wait_kind::entering: return "monitor entry";
    case wait_kind::resumer: return "resume";
    case wait_kind::guard: return "guard";
    case wait_kind::entry_call: return "entry call";
    case wait_kind::accepting: return "accept";
    case wait_kind::sending: return "send";
    case wait_kind::receiving: return "receive";
    case wait_kind::selecting: return "select";
    case wait_kind::termination: return "terminate";
    case wait_kind::timer: return "sleep";
  }
  return "";
}

const char* mark_name(mark_kind k) {
  switch (k) {
    case mark_kind::started: return "start";
    case mark_kind::ended: return "end";
    case mark_kind::signalled: return "signal";
    case mark_kind::sent: return "send";
    case mark_kind::received: return "receive";
    case mark_kind::accepted: return "accept";
    case mark_kind::halted: return "halt";
    case mark_kind::deadlocked: return "deadlock";
    case mark_kind::limit: return "limit";
  }
  return "";
}

// ---- merging ----

namespace {

// Each lane's stretches in the order of time, without those of no length,
// two of the same kind in a row made one.
std::vector<std::vector<bar>> lane_bars(const timeline& tl) {
  std::vector<std::vector<bar>> lanes(tl.lanes.size());
  for (const span& s : tl.spans)
    if (s.to > s.from && s.lane < lanes.size()) lanes[s.lane].push_back(bar{s});
  for (auto& bs : lanes) {
    auto earlier = [](const bar& a, const bar& b) { return a.s.from < b.s.from; };
    if (!std::is_sorted(bs.begin(), bs.end(), earlier)) std::stable_sort(bs.begin(), bs.end(), earlier);
    size_t n = 0;
    for (const bar& b : bs) {
      bar& last = bs[n - (n > 0)];
      if (n > 0 && last.s.to == b.s.from && last.s.what == b.s.what && last.s.object == b.s.object) {
        last.s.to = b.s.to;
        last.count += b.count;
      } else {
        bs[n++] = b;
      }
    }
    bs.resize(n);
  }
  return lanes;
}

// Merges the stretches shorter than q in a row of lane l into turns: out
// receives the lane's bars (unless null), turns the places of its merged
// ones; returns the number of bars.
size_t merge_lane(const std::vector<bar>& bs, size_t l, int32_t q, std::vector<bar>* out,
                  std::vector<std::pair<int32_t, int32_t>>& turns) {
  size_t n = 0;
  for (size_t i = 0; i < bs.size();) {
    size_t j = i;
    while (j < bs.size() && bs[j].s.to - bs[j].s.from < q && (j == i || bs[j].s.from == bs[j - 1].s.to)) j++;
    n++;
    if (j - i < 2) {
      if (out) out->push_back(bs[i]);
      i++;
      continue;
    }
    turns.emplace_back(bs[i].s.from, bs[j - 1].s.to);
    if (out) {
      bar t{span{bs[i].s.from, bs[j - 1].s.to, uint8_t(l), activity::turns, -1, -1}, 0, 0, 0};
      for (size_t k = i; k < j; k++) {
        const int32_t len = bs[k].s.to - bs[k].s.from;
        t.count += bs[k].count;
        if (bs[k].s.what == activity::running) t.ran += len;
        else if (bs[k].s.what != activity::ready) t.waited += len;
      }
      out->push_back(t);
    }
    i = j;
  }
  return n;
}

// Whether place t lies strictly inside one of the merged bars (in order).
bool inside(const std::vector<std::pair<int32_t, int32_t>>& turns, int32_t t) {
  auto it = std::upper_bound(turns.begin(), turns.end(), t, [](int32_t v, const auto& r) { return v < r.second; });
  return it != turns.end() && it->first < t;
}

// The page's items with quantum q (0: none merged): the bars, and the
// marks, hand-offs and holds kept: those outside merged bars, and the
// holds of the quantum's length at least or open at the end. When
// count_only, the bars and the items kept are only counted.
page_timeline with_quantum(const timeline& tl, const std::vector<std::vector<bar>>& exact, int32_t q,
                           bool count_only) {
  page_timeline pt;
  pt.quantum = q;
  for (const span& s : tl.spans) pt.stretches += s.to > s.from;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> turns(exact.size());
  if (q == 0) {
    for (const auto& bs : exact) pt.bars += bs.size();
    if (!count_only) pt.lanes = exact;
  } else {
    if (!count_only) pt.lanes.resize(exact.size());
    for (size_t l = 0; l < exact.size(); l++)
      pt.bars += merge_lane(exact[l], l, q, count_only ? nullptr : &pt.lanes[l], turns[l]);
  }
  auto hidden = [&](int lane, int32_t t) { return q != 0 && size_t(lane) < turns.size() && inside(turns[size_t(lane)], t); };
  for (const mark& k : tl.marks) {
    if (k.what < mark_kind::halted && hidden(k.lane, k.t)) pt.marks_left++;
    else if (!count_only) pt.marks.push_back(k);
  }
  for (const handoff& a : tl.arrows) {
    if (hidden(a.from, a.t) || hidden(a.to, a.t)) pt.arrows_left++;
    else if (!count_only) pt.arrows.push_back(a);
  }
  for (const hold& h : tl.holds) {
    if (q != 0 && h.to - h.from < q && h.to != tl.end) pt.holds_left++;
    else if (!count_only) pt.holds.push_back(h);
  }
  return pt;
}

// The items of a page with quantum q.
size_t count_items(const timeline& tl, const std::vector<std::vector<bar>>& exact, int32_t q) {
  const page_timeline pt = with_quantum(tl, exact, q, true);
  return pt.bars + (tl.marks.size() - pt.marks_left) + (tl.arrows.size() - pt.arrows_left) +
         (tl.holds.size() - pt.holds_left);
}

}  // namespace

page_timeline prepare_page(const timeline& tl, size_t items_max) {
  const auto exact = lane_bars(tl);
  if (count_items(tl, exact, 0) <= items_max) return with_quantum(tl, exact, 0, false);
  // The number of items falls as the quantum grows: the smallest power of
  // two that is enough, by bisection of its exponent.
  int lo = 1, hi = 30;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (count_items(tl, exact, int32_t(1) << mid) <= items_max) hi = mid;
    else lo = mid + 1;
  }
  return with_quantum(tl, exact, int32_t(1) << hi, false);
}

// ---- the JSON document ----

namespace {

void num(std::string& out, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// A flat array of numbers, each item's fields in a row.
class flat {
 public:
  explicit flat(std::string& out) : out_(out) { out_ += '['; }
  flat& operator<<(int64_t v) {
    if (!first_) out_ += ',';
    first_ = false;
    num(out_, v);
    return *this;
  }
  void close() { out_ += ']'; }

 private:
  std::string& out_;
  bool first_ = true;
};

struct line_set {
  const sourcemap& map;
  std::set<int> used;
  int operator()(int32_t at) {
    const int line = at >= 0 ? map.line_of(at) : 0;
    if (line > 0) used.insert(line);
    return line;
  }
};

std::string outcome_name(int32_t status) {
  switch (status) {
    case finished: return "normal end";
    case deadlock: return "deadlock";
    case steplimit: return "statement limit";
    default: return "abnormal halt";
  }
}

}  // namespace

std::string timeline_json(const timeline& tl, const page_timeline& pt, const sourcemap& map, const page_facts& f) {
  line_set lines{map, {}};
  std::string o;
  o.reserve(64 + 20 * (pt.bars + pt.marks.size() + pt.arrows.size() + pt.holds.size()));
  auto key = [&](const char* k) {
    o += ",\n\"";
    o += k;
    o += "\": ";
  };
  o += "{\"format\": 1";
  key("program"), o += json_string(f.program);
  key("source"), o += json_string(map.srcname);
  key("command"), o += json_string(f.command);
  key("title"), o += json_string(f.title);
  key("scheduling"), o += tl.set.fair ? "\"fair\"" : "\"unfair\"";
  key("virtual_time"), o += tl.set.virtual_time ? "true" : "false";
  key("rate"), num(o, tl.set.virtual_rate);
  key("instructions"), num(o, tl.end);
  key("end_clock"), num(o, tl.end_clock);
  key("outcome"), o += "{\"status\": " + json_string(outcome_name(tl.status)) + ", \"reason\": " + json_string(tl.reason) +
                       ", \"lane\": ";
  num(o, tl.halted_lane);
  o += ", \"line\": ";
  num(o, lines(tl.halt_at));
  o += "}";

  key("activities"), o += "[";
  for (int a = 0; a <= int(activity::resource_entry); a++) o += (a ? ", " : "") + json_string(activity_name(activity(a)));
  o += "]";
  key("mark_kinds"), o += "[";
  for (int k = 0; k <= int(mark_kind::limit); k++) o += (k ? ", " : "") + json_string(mark_name(mark_kind(k)));
  o += "]";
  key("lanes"), o += "[";
  for (size_t l = 0; l < tl.lanes.size(); l++) o += (l ? ", " : "") + json_string(tl.lanes[l]);
  o += "]";
  key("objects"), o += "[";
  for (size_t k = 0; k < tl.objects.size(); k++) o += (k ? ", " : "") + json_string(tl.objects[k]);
  o += "]";

  // Each lane's bars: activity, the distance from the end of the bar
  // before (from the start for the first), the length, the object (turns:
  // the instructions run), the source line (turns: the stretches merged),
  // and for turns the instructions spent waiting.
  key("bars"), o += "[";
  for (size_t l = 0; l < pt.lanes.size(); l++) {
    o += l ? ",\n" : "\n";
    flat a(o);
    int32_t last = 0;
    for (const bar& b : pt.lanes[l]) {
      a << int(b.s.what) << b.s.from - last << b.s.to - b.s.from;
      if (b.s.what == activity::turns) a << b.ran << b.count << b.waited;
      else a << b.s.object << lines(b.s.at);
      last = b.s.to;
    }
    a.close();
  }
  o += "]";
  key("marks");  // lane, kind, t, object, line
  {
    flat a(o);
    for (const mark& k : pt.marks) a << k.lane << int(k.what) << k.t << k.object << lines(k.at);
    a.close();
  }
  key("arrows");  // from, to, t, object, line
  {
    flat a(o);
    for (const handoff& r : pt.arrows) a << r.from << r.to << r.t << r.object << lines(r.at);
    a.close();
  }
  key("holds");  // lane, monitor, from, to, object, line
  {
    flat a(o);
    for (const hold& h : pt.holds) a << h.lane << h.monitor << h.from << h.to << h.object << lines(h.at);
    a.close();
  }
  key("final");  // lane, activity, since, object, line: each lane alive when the run stopped
  {
    flat a(o);
    for (const span& s : tl.last) a << s.lane << int(s.what) << s.from << s.object << lines(s.at);
    a.close();
  }
  key("clock");  // t, clock
  {
    flat a(o);
    for (const clock_change& c : tl.clock) a << c.t << c.clock;
    a.close();
  }
  key("gaps");  // t, from, to
  {
    flat a(o);
    for (const clock_gap& g : tl.gaps) a << g.t << g.from << g.to;
    a.close();
  }
  key("merged");
  if (pt.quantum == 0) {
    o += "null";
  } else {
    o += "{\"quantum\": ";
    num(o, pt.quantum);
    o += ", \"stretches\": ";
    num(o, int64_t(pt.stretches));
    o += ", \"bars\": ";
    num(o, int64_t(pt.bars));
    o += ", \"marks\": ";
    num(o, int64_t(pt.marks_left));
    o += ", \"arrows\": ";
    num(o, int64_t(pt.arrows_left));
    o += ", \"holds\": ";
    num(o, int64_t(pt.holds_left));
    o += "}";
  }
  key("steps"), o += "[";
  for (size_t k = 0; k < f.steps.size(); k++) {
    const page_step& s = f.steps[k];
    o += k ? ",\n" : "\n";
    o += "{\"lane\": ";
    num(o, s.lane);
    o += ", \"from\": ";
    num(o, s.from);
    o += ", \"to\": ";
    num(o, s.to);
    o += ", \"line\": ";
    num(o, lines(s.at));
    o += ", \"text\": " + json_string(s.text) + "}";
  }
  o += "]";
  key("races"), o += "[";
  for (size_t k = 0; k < f.races.size(); k++) {
    const page_race& r = f.races[k];
    o += k ? ",\n" : "\n";
    o += "{\"lane\": ";
    num(o, r.lane);
    o += ", \"t\": ";
    num(o, r.t);
    o += ", \"line\": ";
    num(o, lines(r.at));
    o += ", \"text\": " + json_string(r.text) + "}";
  }
  o += "]";
  key("lines"), o += "{";
  bool first = true;
  for (int line : lines.used) {
    const std::string* text = map.text_of(line);
    if (!text) continue;
    o += first ? "\n\"" : ",\n\"";
    first = false;
    num(o, line);
    o += "\": " + json_string(*text);
  }
  o += "}}\n";
  return o;
}

// ---- the HTML file ----

namespace {

// Text for inside an HTML element: the markup characters escaped.
std::string html_text(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '&': o += "&amp;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

}  // namespace

std::string timeline_html(const std::string& json, const page_facts& f) {
  std::string o;
  o.reserve(json.size() + 65536);
  o += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  o += html_text(f.program.empty() ? std::string("Timeline") : f.program + ": timeline");
  o += "</title>\n<link rel=\"icon\" href=\"data:,\">\n"
       "<style>body { margin: 0; font: 14px/1.4 system-ui, sans-serif; }</style>\n</head>\n<body>\n"
       "<div id=\"timeline\"></div>\n"
       "<noscript>This timeline is drawn by the script inside the page: allow scripts to see it.</noscript>\n"
       "<script type=\"application/json\" id=\"timeline-data\">";
  // In the script element the data may not close it: every "<" is written
  // as the escape that JSON reads as the same character.
  for (char c : json) {
    if (c == '<') o += "\\u003c";
    else o += c;
  }
  o += "</script>\n<script type=\"module\">\n";
  o += timeline_script;
  o += "\nshowTimelinePage(document.getElementById('timeline'), document.getElementById('timeline-data'));\n"
       "</script>\n</body>\n</html>\n";
  return o;
}

// ---- the trace-event file ----

std::string trace_event_json(const timeline& tl, const page_timeline& pt, const sourcemap& map, const page_facts& f) {
  std::string o;
  o.reserve(256 + 120 * (pt.bars + pt.marks.size() + pt.arrows.size() + pt.holds.size()));
  bool first = true;
  auto event = [&]() -> std::string& {
    o += first ? "\n" : ",\n";
    first = false;
    return o;
  };
  // The fields of an instruction's source line: "\"line\": 12, \"source\": \"...\"", or nothing.
  auto where = [&](int32_t at) {
    const int line = at >= 0 ? map.line_of(at) : 0;
    std::string s;
    if (line <= 0) return s;
    s = "\"line\": " + std::to_string(line);
    if (const std::string* text = map.text_of(line)) s += ", \"source\": " + json_string(*text);
    return s;
  };
  auto object = [&](int32_t k) {
    return k >= 0 && size_t(k) < tl.objects.size() ? tl.objects[size_t(k)] : std::string();
  };
  o += "{\"displayTimeUnit\": \"ns\", \"otherData\": {\"program\": " + json_string(f.program) +
       ", \"command\": " + json_string(f.command) +
       ", \"time\": \"one microsecond is one instruction\", \"outcome\": " +
       json_string(tl.status == finished ? "normal end" : tl.reason) + "},\n\"traceEvents\": [";
  // Every event has a name, a phase, a time, a process and a thread, even
  // where the format lets it go without (metadata, the clock's counter,
  // the gaps, which belong to the whole program): thread 0 is the main
  // program's, time 0 the start.
  event() += "{\"name\": \"process_name\", \"ph\": \"M\", \"ts\": 0, \"pid\": 1, \"tid\": 0, \"args\": {\"name\": " +
             json_string(f.program) + "}}";
  for (size_t l = 0; l < tl.lanes.size(); l++) {
    event() += "{\"name\": \"thread_name\", \"ph\": \"M\", \"ts\": 0, \"pid\": 1, \"tid\": " + std::to_string(l) +
               ", \"args\": {\"name\": " + json_string(tl.lanes[l]) + "}}";
    event() += "{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"ts\": 0, \"pid\": 1, \"tid\": " + std::to_string(l) +
               ", \"args\": {\"sort_index\": " + std::to_string(l) + "}}";
  }
  for (size_t l = 0; l < pt.lanes.size(); l++)
    for (const bar& b : pt.lanes[l]) {
      std::string name = activity_name(b.s.what);
      std::string args;
      if (b.s.what == activity::turns) {
        name = "in turns";
        args = "\"stretches\": " + std::to_string(b.count) + ", \"ran\": " + std::to_string(b.ran) +
               ", \"waited\": " + std::to_string(b.waited);
      } else {
        if (is_wait(b.s.what)) name = "waits: " + name;
        std::string obj = object(b.s.object);
        if (!obj.empty()) name += " " + obj;
        const std::string at = where(b.s.at);
        args = "\"instructions\": " + std::to_string(b.s.to - b.s.from) + (at.empty() ? "" : ", " + at);
      }
      event() += "{\"name\": " + json_string(name) + ", \"cat\": " + json_string(activity_name(b.s.what)) +
                 ", \"ph\": \"X\", \"pid\": 1, \"tid\": " + std::to_string(l) + ", \"ts\": " + std::to_string(b.s.from) +
                 ", \"dur\": " + std::to_string(b.s.to - b.s.from) + ", \"args\": {" + args + "}}";
    }
  for (const mark& k : pt.marks) {
    std::string name = mark_name(k.what);
    std::string obj = object(k.object);
    if (!obj.empty()) name += " " + obj;
    event() += "{\"name\": " + json_string(name) + ", \"cat\": \"mark\", \"ph\": \"i\", \"s\": \"t\", \"pid\": 1, \"tid\": " +
               std::to_string(k.lane) + ", \"ts\": " + std::to_string(k.t) + ", \"args\": {" + where(k.at) + "}}";
  }
  // The numbered steps of an explained schedule, each where it begins, and the racing accesses.
  for (size_t k = 0; k < f.steps.size(); k++) {
    const page_step& st = f.steps[k];
    const std::string at = where(st.at);
    event() += "{\"name\": \"step " + std::to_string(k + 1) + "\", \"cat\": \"step\", \"ph\": \"i\", \"s\": \"t\", \"pid\": 1, \"tid\": " +
               std::to_string(st.lane) + ", \"ts\": " + std::to_string(st.from) + ", \"args\": {\"text\": " +
               json_string(st.text) + ", \"instructions\": " + std::to_string(st.to - st.from) + (at.empty() ? "" : ", " + at) +
               "}}";
  }
  for (const page_race& r : f.races) {
    const std::string at = where(r.at);
    event() += "{\"name\": \"race\", \"cat\": \"race\", \"ph\": \"i\", \"s\": \"t\", \"pid\": 1, \"tid\": " +
               std::to_string(r.lane) + ", \"ts\": " + std::to_string(r.t) + ", \"args\": {\"text\": " + json_string(r.text) +
               (at.empty() ? "" : ", " + at) + "}}";
  }
  int id = 0;
  for (const handoff& a : pt.arrows) {
    ++id;
    std::string name = "release";
    std::string obj = object(a.object);
    if (!obj.empty()) name += " " + obj;
    event() += "{\"name\": " + json_string(name) + ", \"cat\": \"release\", \"ph\": \"s\", \"id\": " + std::to_string(id) +
               ", \"pid\": 1, \"tid\": " + std::to_string(a.from) + ", \"ts\": " + std::to_string(a.t - (a.t > 0)) + "}";
    event() += "{\"name\": " + json_string(name) + ", \"cat\": \"release\", \"ph\": \"f\", \"bp\": \"e\", \"id\": " +
               std::to_string(id) + ", \"pid\": 1, \"tid\": " + std::to_string(a.to) + ", \"ts\": " + std::to_string(a.t) + "}";
  }
  for (const clock_change& c : tl.clock)
    event() += "{\"name\": \"clock\", \"ph\": \"C\", \"pid\": 1, \"tid\": 0, \"ts\": " + std::to_string(c.t) +
               ", \"args\": {\"clock\": " + std::to_string(c.clock) + "}}";
  for (const clock_gap& g : tl.gaps)
    event() += "{\"name\": " + json_string("clock " + std::to_string(g.from) + " \xe2\x86\x92 " + std::to_string(g.to)) +
               ", \"cat\": \"idle\", \"ph\": \"i\", \"s\": \"g\", \"pid\": 1, \"tid\": 0, \"ts\": " + std::to_string(g.t) + "}";
  o += "\n]}\n";
  return o;
}

std::string numbered_name(const std::string& name, int k) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(k) + name.substr(dot);
}

}  // namespace vlt
