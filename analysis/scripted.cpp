// A schedule followed item by item, with the place where it stops fitting; the machine's rules followed and recorded.
#include "analysis/scripted.h"

#include <bit>

#include "interpreter/scheduler.h"

namespace vlt {

namespace {

// Writes a schedule of this one item and cuts off its head. In "v1 rate=3000000 phil[1]:12" the
// first blank is at 2, so the search from 3 finds the one after the rate. k counts from 0, the
// message from 1.
std::string quoted_item(const script& s, size_t k) {
  script one;
  one.items.push_back(s.items[k]);
  std::string t = schedule_text(one);
  return "item " + std::to_string(k + 1) + ", \"" + t.substr(t.find(' ', 3) + 1) + "\"";
}

const char* kind_name(choice_kind k) {
  switch (k) {
    case choice_kind::run: return "a decision of who runs";
    case choice_kind::release: return "a release";
    case choice_kind::guard: return "a release of a resource to a guard queue";
    case choice_kind::alternative: return "a choice of a select alternative";
    case choice_kind::value: return "a random value";
  }
  return "";
}

const char* item_name(schedule_item::kind k) {
  switch (k) {
    case schedule_item::kind::stretch: return "a stretch";
    case schedule_item::kind::value: return "a random value";
    case schedule_item::kind::release: return "a release";
    case schedule_item::kind::alternative: return "a select alternative";
  }
  return "";
}

// The lowest ready process of set other than p, or p when it is the only one.
int lowest_other(uint64_t set, int p) {
  // With slots 1 and 3 ready and p = 1, the mask leaves slot 3. With slot 1 alone it leaves
  // nothing and p itself is returned, or -1 when p is not ready either.
  const uint64_t others = set & ~(uint64_t(1) << p);
  return others ? std::countr_zero(others) : (set >> p & 1) ? p : -1;
}

}  // namespace

// ---- a schedule followed ----

scripted::scripted(const program_facts& facts, const script& s, const sourcemap& map)
    : stepper(facts, s.rate), s_(s), map_(map) {}

// Every field that follows the run is reset here, so one object can make several runs of the same
// schedule.
void scripted::start_run(machine& m) {
  stepper::start_run(m);
  next_ = 0;
  current_ = -1;
  process_ = 0;
  done_ = 0;
  where_ = -1;
  why_.clear();
}

void scripted::stop_fitting(size_t item, const std::string& why) {
  // Only the first misfit is kept. From then on where_ also makes pick and pick_choice ignore the
  // remaining items.
  if (where_ >= 0) return;
  where_ = int(item);
  why_ = why;
}

std::string scripted::place(const machine& m, int p) const {
  // The place reported is the instruction before pc. Without a source line for it, the
  // instruction's number is given instead.
  const int at = m.proctab[p].pc - 1;
  const int line = map_.line_of(at);
  return line > 0 ? " at line " + std::to_string(line) : " at instruction " + std::to_string(at);
}

// name must not be empty, and after @ it must hold a number, as parse_schedule makes sure. An @N
// is returned without a look at its state, which pick checks.
int scripted::named(const machine& m, const std::string& name, std::string* why) const {
  int p = -1;
  if (name == "main") {
    p = 0;
  } else if (name[0] == '@') {
    p = std::stoi(name.substr(1));
  } else {
    // Active processes are searched first, so that a live one wins over an ended one of the same
    // name. The second pass finds those no longer active, which lets pick say that a process has
    // ended.
    for (int k = 1; k <= pmax && p < 0; k++)
      if (m.proctab[k].active && schedule_name(m, k) == name) p = k;
    for (int k = 1; k <= pmax && p < 0; k++)
      if (m.proctab[k].pvaddr != 0 && schedule_name(m, k) == name) p = k;
  }
  if (p < 0) *why = "no process is named " + name;
  return p;
}

decision scripted::after_the_last(const machine& m, const moment& now) const {
  const bool goes_on = now.last > 0 && (now.how == ran_how::goes_on || now.how == ran_how::spun);
  // Giving up the processor does not count as going on: with slots 2 and 5 ready after 2 gave it
  // up, 5 runs next. The decision hands back m.rng as it stands, so nothing is drawn from the
  // machine's generator.
  if (goes_on && (now.ready >> now.last & 1)) return decision{now.last, 0, m.rng};
  return decision{now.ready ? lowest_other(now.ready, now.last > 0 ? now.last : 0) : -1, 0, m.rng};
}

decision scripted::pick(const machine& m, const moment& now) {
  // The main program comes before any item and leaves done_ alone, so its instructions are not
  // counted in a stretch.
  if (is_ready(m.proctab[0])) return decision{0, 0, m.rng};
  if (now.ready == 0) return decision{-1, 0, m.rng};  // the machine waits for the clock, and asks again
  if (where_ >= 0) return after_the_last(m, now);
  const bool goes_on = now.last == process_ && (now.how == ran_how::goes_on || now.how == ran_how::spun);
  if (current_ >= 0) {
    const schedule_item& it = s_.items[size_t(current_)];
    // done_ counts the picks given to the stretch, the first included. For a:2 the start sets it
    // to 1, the next pick to 2, and the one after that finds the stretch complete and turns to the
    // next item.
    if (it.count == 0 || done_ < it.count) {
      // A counted stretch goes on after its process gives up the processor.
      if (goes_on || (it.count != 0 && now.last == process_ && now.how == ran_how::gave_up)) {
        done_++;
        return decision{process_, 0, m.rng};
      }
      // A stretch with * may end at any time and falls through to the next item. A counted one
      // that cannot go on is a misfit.
      if (it.count != 0) {
        const std::string name = schedule_name(m, process_);
        const std::string after = " after " + std::to_string(done_) + " of its " + std::to_string(it.count) + " instructions";
        const procrec& r = m.proctab[process_];
        if (now.how == ran_how::none && is_ready(r)) stop_fitting(size_t(current_), "the main program runs after " + std::to_string(done_) + " of " + name + "'s " + std::to_string(it.count) + " instructions");
        else if (!r.active) stop_fitting(size_t(current_), name + " ends" + after);
        else stop_fitting(size_t(current_), name + " waits" + place(m, process_) + after);
        return after_the_last(m, now);
      }
    }
    current_ = -1;
  }
  if (next_ >= s_.items.size()) return after_the_last(m, now);
  const schedule_item& it = s_.items[next_];
  // A choice item still unused when a stretch is over had no choice to settle, so the schedule
  // stops fitting here.
  if (it.what != schedule_item::kind::stretch) {
    stop_fitting(next_, std::string(kind_name(choice_kind::run)) + " comes here, not " + item_name(it.what));
    return after_the_last(m, now);
  }
  std::string why;
  // The reasons are tried in order: no such process, the main program, ended or not started, not
  // yet let go by the coend, and last, waiting.
  const int p = named(m, it.process, &why);
  if (p == 0) why = "the main program runs whenever it can, and no stretch runs it";
  else if (p > 0 && !(now.ready >> p & 1)) {
    const procrec& r = m.proctab[p];
    if (!r.active) why = it.process + (r.pvaddr != 0 ? " has ended" : " has not started");
    else if (p > m.nproc) why = it.process + " has not started: the main program has not reached its coend";
    else why = it.process + " is not ready: it waits" + place(m, p);
  }
  if (!why.empty()) {
    current_ = -1;
    stop_fitting(next_, why);
    return after_the_last(m, now);
  }
  current_ = int(next_++);
  process_ = p;
  // The instruction decided here is already the first of the stretch.
  done_ = 1;
  return decision{p, 0, m.rng};
}

int scripted::pick_choice(machine& m, const choice& c) {
  // Taken for every random value, also one that an item settles, so the calls to own_value do not
  // depend on what the schedule says. The function returns the value itself for a random,
  // otherwise an index into c.ways, or -1 when there is no way.
  const int fallback_value = c.what == choice_kind::value ? own_value(c.n) : 0;
  // A choice with fewer than two ways uses up no item.
  if (c.what == choice_kind::value ? c.n < 2 : c.ways.size() < 2) return c.what == choice_kind::value ? fallback_value : c.ways.empty() ? -1 : 0;
  auto fallback = [&] {
    if (c.what == choice_kind::value) return fallback_value;
    if (c.what == choice_kind::alternative) return 0;
    size_t low = 0;  // the lowest process
    for (size_t i = 1; i < c.ways.size(); i++)
      if (c.who[i] < c.who[low]) low = i;
    return int(low);
  };
  // Items after a stretch settle the choices made during it. In "a:5 =2 b:*" the first random
  // within a's five instructions returns 2; a second one finds b:* next and takes the fallback,
  // which is no misfit.
  if (where_ >= 0 || next_ >= s_.items.size() || s_.items[next_].what == schedule_item::kind::stretch) return fallback();
  const schedule_item& it = s_.items[next_];
  // A select accepts a release item too: >phil[3] takes the alternative on which phil[3] waits.
  const bool fits = c.what == choice_kind::value ? it.what == schedule_item::kind::value
                    : c.what == choice_kind::alternative ? it.what != schedule_item::kind::value
                                                          : it.what == schedule_item::kind::release;
  if (!fits) {
    stop_fitting(next_, std::string(kind_name(c.what)) + " comes here, not " + item_name(it.what));
    return fallback();
  }
  const int at = m.proctab[halted_process(m)].pc - 1;
  const int line = map_.line_of(at);
  const std::string here = line > 0 ? " at line " + std::to_string(line) : " at instruction " + std::to_string(at);
  if (c.what == choice_kind::value) {
    // random(3) gives 0 to 2, so an item =3 does not fit.
    if (it.count >= c.n) {
      stop_fitting(next_, "random(" + std::to_string(c.n) + ")" + here + " cannot return " + std::to_string(it.count));
      return fallback();
    }
    next_++;
    return it.count;
  }
  if (it.what == schedule_item::kind::alternative) {
    // c.at runs against the written order: of three alternatives, the one at 2 is number 1 and the
    // one at 0 is number 3.
    for (size_t i = 0; i < c.ways.size(); i++)
      if (c.n - c.at[i] == it.count) {
        next_++;
        return int(i);
      }
    stop_fitting(next_, "alternative " + std::to_string(it.count) + " of the select" + here + " cannot be taken");
    return fallback();
  }
  // An entry of c.who below 0 names no process and is passed over. The item is used up only when a
  // way matches.
  for (size_t i = 0; i < c.ways.size(); i++)
    if (c.who[i] >= 0 && schedule_name(m, c.who[i]) == it.process) {
      next_++;
      return int(i);
    }
  const char* what = c.what == choice_kind::release ? " does not wait on the semaphore signalled"
                     : c.what == choice_kind::guard ? " waits first in no guard queue of the resource"
                                                    : " waits on no alternative of the select";
  stop_fitting(next_, it.process + what + here);
  return fallback();
}

std::string scripted::misfit(const machine& m) {
  // To be called once the run is over, since it records a misfit itself: first a counted stretch
  // cut short, then items never reached. A stretch with * may be cut off by the end.
  if (where_ < 0 && current_ >= 0) {
    const schedule_item& it = s_.items[size_t(current_)];
    if (it.count != 0 && done_ < it.count)
      stop_fitting(size_t(current_), "the run ends after " + std::to_string(done_) + " of " + schedule_name(m, process_) + "'s " +
                   std::to_string(it.count) + " instructions");
  }
  if (where_ < 0 && next_ < s_.items.size()) {
    current_ = -1;
    stop_fitting(next_, "the run ends before it");
  }
  if (where_ < 0) return "";
  return quoted_item(s_, size_t(where_)) + ": " + why_;
}

// ---- the machine's rules followed ----

void rule_follower::start_run(machine& m) {
  stepper::start_run(m);
  if (inner_) inner_->start_run(m);
  // With nothing left of a slice, the first pick asks the rule.
  left_ = 0;
}

decision rule_follower::pick(const machine& m, const moment& now) {
  // Within the slice the rule gave, the process runs on while it can.
  if (!now.again && left_ > 0 && now.last > 0 && (now.how == ran_how::goes_on || now.how == ran_how::spun)) {
    // A slice counts what follows the first pick: after a slice of 3 the process gets three more
    // picks before the rule is asked again. If it stops earlier, the new decision replaces the
    // rest.
    left_--;
    return decision{now.last, 0, m.rng};
  }
  const decision d = inner_ ? inner_->choose(m, now.again) : decide(m.curpr, ready_set(m), m.nproc, m.set.fair, m.rng);
  left_ = d.slice;
  return d;
}

int rule_follower::pick_choice(machine& m, const choice& c) {
  // The machine's draw, and the way its scan finds from there.
  int start = 0, range = 0;
  // The draw is made even when one way or none is open, because the machine's generator must move
  // just as it does without a strategy.
  switch (c.what) {
    case choice_kind::value: return drawn_random(m, c.n);
    case choice_kind::release:
      start = drawn_signal_start(m);
      range = pmax + 1;
      break;
    case choice_kind::guard:
      start = drawn_guard_start(m, c.n);
      range = c.n;
      break;
    case choice_kind::alternative:
      start = drawn_select_start(m, c.n);
      range = c.n;
      break;
    case choice_kind::run: break;
  }
  int best = -1, distance = range;
  for (size_t i = 0; i < c.ways.size(); i++) {
    // The distance from start going upwards and round the end. With range 8 and start 5, a way at
    // 6 is 1 away and one at 2 is 5 away, so 6 is taken. With no ways, best stays -1.
    const int d = (c.at[i] - start + range) % range;
    if (d < distance) {
      distance = d;
      best = int(i);
    }
  }
  return best;
}

}  // namespace vlt
