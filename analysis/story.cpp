// Telling a run step by step: what each stretch of a process did that matters, and how it ended.
#include "analysis/story.h"

#include <algorithm>

#include "common/opcodes.h"
#include "interpreter/postmortem.h"
#include "interpreter/textio.h"

namespace vlt {

namespace {

// A step shows at most the first and the last few things it did, and says
// how many more there were between; it keeps at most kept of them while
// the run goes on, dropping from the middle.
constexpr size_t shown_first = 6, shown_last = 6;
// add() drops entries at index kept / 2 and steps() splits the list at that same index to place
// the gap, so both must keep using the same expression.
constexpr size_t kept = 1000;

// A process is named through address_name at its pvaddr. A number outside 1..pmax, or an address
// without a name, gives a plain "process 3".
std::string process_name(const machine& m, int p) {
  if (p == 0) return "main program";
  types type;
  std::string n = p > 0 && p <= pmax ? address_name(m, m.proctab[p].pvaddr, type) : std::string();
  return n.empty() ? "process " + std::to_string(p) : n;
}

// Whatever address_name puts from " (" onward is cut off, since the texts built here place the
// name in the middle of a sentence. A cell without a name becomes "cell 42".
std::string object_name(const machine& m, int a) {
  types type;
  std::string n = address_name(m, a, type);
  const size_t paren = n.find(" (");
  if (paren != std::string::npos) n.erase(paren);
  return n.empty() ? "cell " + std::to_string(a) : n;
}

// A monitor is told by the name of the global variable that global_variable_at finds for the
// address, and by object_name when it finds none (a negative index).
std::string monitor_name(const machine& m, int a) {
  const int i = global_variable_at(m, a);
  return i >= 0 ? m.prog->tab[i].name.str() : object_name(m, a);
}

// "a, b and c".
std::string listing(const std::vector<std::string>& names) {
  // The test for the first name comes before the one for the last, so a single name gets no " and
  // " in front. An empty list gives an empty string.
  std::string s;
  for (size_t i = 0; i < names.size(); i++)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// The value of cell a as the program writes one of its type.
std::string value_text(const machine& m, int a) {
  // The type found by address_name decides the form, and addresses outside 1..stacksize have no
  // cell to show.
  if (a < 1 || a > stacksize) return "?";
  types type;
  address_name(m, a, type);
  const stackrec& c = m.stack[a];
  switch (type) {
    // A boolean cell that holds neither 0 nor 1 is shown as its number, so that a bad value stays
    // visible.
    case bools: return c.ival() == 1 ? "true" : c.ival() == 0 ? "false" : std::to_string(c.ival());
    // Codes outside 32..126 are written as chr(10) and the like, which keeps control characters
    // out of the one-line texts.
    case chars: return c.ival() >= 32 && c.ival() < 127 ? "'" + std::string(1, char(c.ival())) + "'" : "chr(" + std::to_string(c.ival()) + ")";
    case reals: return real_text(c.rval(), false, 0);
    default: return std::to_string(c.ival());
  }
}

// Runs of the same things done one after another, told once with how many
// times: "enters buffer; leaves buffer" three times in a row is
// "(enters buffer; leaves buffer) 3 times", and one thing done twice as
// "reads x = 1 (2 times)".
void compress_repeats(std::vector<std::string>& did) {
  // Shorter blocks are folded first, and the folded texts are ordinary entries for the next
  // length. So a, a, b, a, a, b becomes "a (2 times)", b, "a (2 times)", b at length 1, and "(a (2
  // times); b) 2 times" at length 2.
  for (size_t len = 1; len <= 4; len++) {
    std::vector<std::string> out;
    for (size_t i = 0; i < did.size();) {
      size_t times = 1;
      // The block at i is compared with the one that starts times * len further on. The bound is
      // tested first and ensures that this later block lies wholly inside the list, so the
      // iterators stay in range.
      while (i + (times + 1) * len <= did.size() &&
             std::equal(did.begin() + long(i), did.begin() + long(i + len), did.begin() + long(i + times * len)))
        times++;
      if (times < 2 || i + len > did.size()) {
        // Just one entry is copied, not a whole block, so that a repeat may begin at the very next
        // entry.
        out.push_back(did[i++]);
        continue;
      }
      std::string block;
      for (size_t k = 0; k < len; k++) block += (k ? "; " : "") + did[i + k];
      out.push_back(len > 1 ? "(" + block + ") " + std::to_string(times) + " times"
                            : block + " (" + std::to_string(times) + " times)");
      i += times * len;
    }
    did.swap(out);
  }
}

// What process p is about to do with its next instruction, at, as "it
// writes count" or "its wait on fork[2]": what a preemption there comes
// before. Empty for an instruction that only computes.
std::string about_to(const machine& m, int p, int at) {
  // The operands are taken from the live stack and display, so the answer holds only while p
  // stands at instruction at and has not executed it. That is why stepped() asks when a step
  // begins and keeps the text in first_does_.
  if (at < 0 || at >= m.prog->ncode) return "";
  const procrec& r = m.proctab[p];
  const objorder& ir = m.code[at];
  // An address outside the stack reads as 0 instead of indexing past the array.
  auto cell = [&](int a) { return a >= 1 && a <= stacksize ? int(m.stack[a].ival()) : 0; };
  // The level is used as an index into display before the operation is known, and for other
  // operations ir.x may be something else, so values outside 0..lmax are replaced by 0.
  const int x = ir.x >= 0 && ir.x <= lmax ? ir.x : 0;
  switch (ir.op) {
    case oc_wait: return "its wait on " + object_name(m, cell(r.top));
    case oc_signal: return "its signal of " + object_name(m, cell(r.top));
    case oc_enmon: return "it enters " + monitor_name(m, cell(r.top));
    case oc_exmon: return "it leaves " + monitor_name(m, r.monitor);
    case oc_delay: return "its delay on " + object_name(m, cell(r.top));
    case oc_resum: return "its resume of " + object_name(m, cell(r.top));
    case oc_chanwr: return "it sends on " + object_name(m, cell(r.top - 1));
    case oc_chanrd: return "it receives from " + object_name(m, cell(r.top - 1));
    case oc_selec0: return "its select";
    case oc_ecall: return "its entry call";
    case oc_acpt1: return "its accept";
    // The address lies one below the top, under the value to be stored.
    case oc_store: return "it writes " + object_name(m, cell(r.top - 1));
    case oc_ldval: return "it reads " + object_name(m, r.display[x] + ir.y);
    // The cell at display[x] + y holds the address of the variable, so it is looked up once more
    // than for oc_ldval.
    case oc_ldind: return "it reads " + object_name(m, cell(r.display[x] + ir.y));
    case oc_repadr: return "it reads " + object_name(m, cell(r.top));
    case oc_ldblk: return "it reads " + object_name(m, cell(r.top));
    case oc_cpblk: return "it copies into " + object_name(m, cell(r.top - 1));
    case oc_wrstr: case oc_wrval: case oc_wrfmt: case oc_w2frm: case oc_wrlin: case oc_wrbas: return "it prints";
    case oc_readip: case oc_rdlin: return "it reads its input";
    default: return "";
  }
}

}  // namespace

narrator::narrator(const sourcemap& map, const std::string& output, std::set<int> watched)
    : map_(map), output_(output), watched_(std::move(watched)) {}

// Only the last step can be under way. An event about a process that does not own it gets nullptr,
// and the callers then tell nothing or tell it from another side.
story_step* narrator::current(int p) {
  return !steps_.empty() && steps_.back().process == p ? &steps_.back() : nullptr;
}

void narrator::add(int p, const std::string& what) {
  story_step* s = current(p);
  if (!s) return;
  if (s->did.size() == kept) {
    // Removing index 500 of 1000 leaves the first 500 entries as they were and makes the second
    // half a window on the latest ones. The 1001st thing thus pushes out the 501st, and more
    // counts it.
    s->did.erase(s->did.begin() + long(kept / 2));
    s->more++;
  }
  s->did.push_back(what);
}

// What the last instruction printed: each whole line, quoted.
void narrator::take_output() {
  // New text is credited to the last step, so this has to run before stepped() pushes a step for
  // another process.
  if (output_.size() <= seen_output_ || steps_.empty()) return;
  partial_ += output_.substr(seen_output_);
  seen_output_ = output_.size();
  // An unfinished line stays in partial_ until its line end arrives. If two processes each print a
  // part, the step that completes the line gets all of it.
  for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
    add(steps_.back().process, "prints \"" + partial_.substr(0, nl) + "\"");
}

void narrator::note_written(const machine& m) {
  // The value is read from the cell here, at the following instruction or at the end of the run,
  // not when cell_written reports the access. It must come before a new step is pushed, or add()
  // would no longer find the writer's step and drop the text.
  if (pending_writer_ < 0) return;
  add(pending_writer_, "writes " + object_name(m, pending_write_) + " = " + value_text(m, pending_write_));
  pending_writer_ = -1;
}

void narrator::run_started(const machine&) {
  // steps_, ran_, decided_ and first_does_ run in parallel, with one entry per step at the same
  // index, so they are cleared together and grow together in stepped().
  steps_.clear();
  ran_.clear();
  decided_.clear();
  first_does_.clear();
  // Output already there when the run starts is skipped.
  seen_output_ = output_.size();
  partial_.clear();
  status_ = running;
  pending_writer_ = -1;
  input_into_ = 0;
  last_sleep_ = -1;
  random_range_ = 0;
  holders_.clear();
  entering_ = -1;
  meeting_ = -1;
  // The table is indexed by process number, 0 for the main program up to pmax.
  woken_.assign(size_t(pmax) + 1, std::string());
}

// Called with the instruction p is about to execute. What the previous instruction left to tell
// (output, a write, an input value) is settled first, while its step is still the last one; then
// the step of p is continued or a new one is opened.
void narrator::stepped(const machine& m, int p, int at) {
  take_output();
  note_written(m);
  if (input_into_ > 0) {
    add(input_by_, "reads " + value_text(m, input_into_) + " from its input");
    input_into_ = 0;
  }
  const int line = map_.line_of(at);
  story_step* s = current(p);
  if (!s) {
    story_step fresh;
    fresh.process = p;
    fresh.name = process_name(m, p);
    fresh.first_at = at;
    fresh.from = m.stmtcount;
    // Worked out now because the operands are still on the stack; when steps() runs after the run,
    // they are gone.
    first_does_.push_back(about_to(m, p, at));
    steps_.push_back(std::move(fresh));
    in_call_ = false;
    ran_.emplace_back();
    decided_.push_back(false);
    s = &steps_.back();
    // Another process has taken over, so the sleep did give the processor away, and steps() tells
    // that as the end of the earlier step.
    last_sleep_ = -1;
  } else if (last_sleep_ >= 0) {
    // The same process was chosen again after its sleep of 0 or less, so the sleep becomes one of
    // the things done within the step.
    add(p, "gives up the processor at line " + std::to_string(map_.line_of(last_sleep_)) + " and runs on");
    last_sleep_ = -1;
  } else if (decided_.back() && s->end == step_end::waits) {
    // It waited, and the clock ended its wait before any other process
    // ran: the wait is part of the step, which goes on.
    add(p, s->end_text);
    // The step is open again: with the flag left set, run_ended() and steps() would take the wait
    // as its final end.
    decided_.back() = false;
    s->end = step_end::ends;
    s->end_text.clear();
    s->end_line = 0;
  }
  if (size_t(p) < woken_.size() && !woken_[size_t(p)].empty()) {
    // Text left by select_taken() for a timeout is told once, in the step where the process runs
    // again.
    add(p, woken_[size_t(p)]);
    woken_[size_t(p)].clear();
  }
  // The index refers to a message passed during the previous instruction and must not be used for
  // a later select.
  meeting_ = -1;
  if (line > 0) ran_.back().insert(line);
  s->last_at = at;
  // The count before this instruction is executed; steps() relies on that when it looks for the
  // switch that ended the step.
  s->to = m.stmtcount;
  const objorder& ir = m.code[at];
  const int top = m.proctab[m.curpr].top;
  const int operand = top >= 1 && top <= stacksize ? m.stack[top].ival() : 0;
  if (ir.op == oc_sleep && operand <= 0) last_sleep_ = at;
  // A monitor procedure called from outside: its entry is told as the call.
  if (ir.op == oc_mrkstk && ir.x == 0 && entering_ >= 0 && size_t(entering_) < s->did.size() &&
      ir.y >= 0 && ir.y <= m.prog->ntab) {
    // The entry "enters buffer" is rewritten in place as "calls buffer.put". Setting in_call_ then
    // makes monitor_left() swallow the matching leave, so the call is told once.
    s->did[size_t(entering_)] = "calls " + entered_ + "." + m.prog->tab[ir.y].name.str();
    entering_ = -1;
    in_call_ = true;
  }
  // released() looks for the beginning "resumes " in the last entry and appends the process that
  // was let in.
  if (ir.op == oc_resum) add(p, "resumes " + object_name(m, operand));
  if (ir.op == oc_readip) {  // told with the value read, at the next instruction
    input_into_ = operand;
    input_by_ = p;
  }
  // The operand is kept without its sign, so -6 gives 6, because random_drawn() receives the value
  // drawn but prints this range with it.
  if (ir.op == oc_stfun && ir.y == 19) random_range_ = operand < 0 ? -operand : operand;
}

void narrator::run_ended(const machine& m) {
  note_written(m);
  status_ = m.status;
  if (steps_.empty()) return;
  story_step& s = steps_.back();
  // A step that already ended by a wait or by the end of its process keeps that ending.
  if (decided_.back()) return;
  switch (m.status) {
    case finished:
      s.end = step_end::run_ends;
      s.end_text = "ends the program";
      break;
    case deadlock: return;  // the last step ended by its wait
    case steplimit:
      s.end = step_end::halts;
      s.end_text = "reaches the statement limit";
      break;
    default:
      s.end = step_end::halts;
      s.end_text = "halts: " + reason_text(m);
      while (!s.end_text.empty() && s.end_text.back() == ' ') s.end_text.pop_back();
      break;
  }
  // The ending is placed at the last instruction reported for the step.
  s.end_line = map_.line_of(s.last_at);
  decided_.back() = true;
}

void narrator::process_started(const machine& m, int p) {
  story_step* s = current(0);
  if (!s) return;
  const std::string name = process_name(m, p);
  // Starts that follow one another are merged into one entry, "starts a, b and c". started_ holds
  // the list's size just after the last start, so an entry added in between begins a new list of
  // names.
  if (!s->did.empty() && s->did.back().compare(0, 7, "starts ") == 0 && started_ == s->did.size()) {
    started_names_.push_back(name);
    s->did.back() = "starts " + listing(started_names_);
    return;
  }
  started_names_ = {name};
  add(0, "starts " + name);
  started_ = s->did.size();
}

void narrator::process_ended(const machine& m, int p) {
  // Text printed by the last instruction is added while the step still belongs to p.
  take_output();
  story_step* s = current(p);
  if (!s) return;
  s->end = step_end::ends;
  s->end_text = "ends";
  s->end_line = map_.line_of(s->last_at);
  decided_.back() = true;
  (void)m;
}

void narrator::coend_reached(const machine&, int at) {
  story_step* s = current(0);
  if (!s) return;
  // This ending is provisional: if the main program is the next to run, with no other process in
  // between, stepped() turns the wait into an entry and reopens the step.
  s->end = step_end::waits;
  s->end_text = "waits at its coend (line " + std::to_string(map_.line_of(at)) + ") for the processes it started";
  s->end_line = map_.line_of(at);
  decided_.back() = true;
}

void narrator::blocked(const machine& m, int p, wait_kind kind, int object, int at) {
  // Output of the instruction before has to be told ahead of the wait that ends the step.
  take_output();
  story_step* s = current(p);
  if (!s) return;
  std::string t;
  switch (kind) {
    case wait_kind::semaphore: {
      const std::string n = object_name(m, object);
      // The semaphore's value is taken at the moment of blocking; later signals do not change the
      // text.
      t = "waits on " + n + ": " + n + " is " + value_text(m, object);
      break;
    }
    case wait_kind::condition: t = "delays on " + object_name(m, object); break;
    case wait_kind::entering: {
      t = "waits to enter " + monitor_name(m, object);
      auto h = holders_.find(object);
      // The holder comes from holders_, which the enter and leave events maintain. It is left out
      // when none is recorded or when it is p itself.
      if (h != holders_.end() && h->second != p) t += ", which " + process_name(m, h->second) + " holds";
      break;
    }
    // For this kind the object is one above the address by which the monitor is named.
    case wait_kind::resumer: t = "waits in " + monitor_name(m, object - 1) + " after resuming a process there"; break;
    case wait_kind::guard: t = "waits until the guard of " + object_name(m, object) + " is true"; break;
    case wait_kind::entry_call: t = "calls " + object_name(m, object) + " and waits for it to be accepted"; break;
    case wait_kind::accepting: t = "waits to accept " + object_name(m, object); break;
    case wait_kind::sending: t = "waits to send on " + object_name(m, object); break;
    case wait_kind::receiving: t = "waits to receive from " + object_name(m, object); break;
    case wait_kind::selecting: t = "waits in its select"; break;
    case wait_kind::termination: t = "waits to terminate"; break;
    // Here object is a clock time, not a cell address, so it is printed as a number.
    case wait_kind::timer: t = "sleeps until the clock reaches " + std::to_string(object); break;
  }
  s->end = step_end::waits;
  s->end_text = t;
  s->end_line = map_.line_of(at);
  decided_.back() = true;
}

void narrator::released(const machine& m, int p, int by, int) {
  // A release is told only in the running step of the process that caused it; a negative by means
  // that no process did.
  if (by < 0 || steps_.empty() || steps_.back().process != by) return;
  story_step& s = steps_.back();
  const std::string who = process_name(m, p);
  // The cause is recognised by the first words of the last entry, giving "signals mutex, releasing
  // consumer". Rewording those texts in signalled(), stepped() or monitor_left() would break the
  // match, and the release would become an entry of its own.
  if (!s.did.empty() &&
      (s.did.back().compare(0, 8, "signals ") == 0 || s.did.back().compare(0, 8, "resumes ") == 0 ||
       s.did.back().compare(0, 7, "leaves ") == 0))
    s.did.back() += ", releasing " + who;
  else
    add(by, "releases " + who);
}

void narrator::signalled(const machine& m, int p, int sem, int) { add(p, "signals " + object_name(m, sem)); }

void narrator::semaphore_taken(const machine& m, int p, int sem, int at) {
  story_step* s = current(p);
  // Told only when the taking belongs to the instruction the step is at.
  if (s && s->last_at == at) add(p, "takes " + object_name(m, sem));
}

void narrator::monitor_entered(const machine& m, int p, int mon, int) {
  // The holder is recorded even when p has no step under way, because blocked() needs it to name
  // who holds the monitor.
  holders_[mon] = p;
  if (story_step* s = current(p)) {
    entered_ = monitor_name(m, mon);
    add(p, "enters " + entered_);
    // Remembered so that stepped() can turn this entry into the call once the procedure's name is
    // known.
    entering_ = int(s->did.size()) - 1;
  }
}

// Leaving at the end of a call that was told is part of the call; leaving
// by a delay or a resume is told by how the step ends.
void narrator::monitor_left(const machine& m, int p, int mon, int at) {
  // The entry is removed only if p is still the holder, so a process already recorded as the next
  // one is not forgotten.
  if (holders_.count(mon) && holders_[mon] == p) holders_.erase(mon);
  entering_ = -1;
  story_step* s = current(p);
  if (!s || at < 0 || at >= m.prog->ncode) return;
  const int op = m.code[at].op;
  if (op == oc_delay || op == oc_resum) return;
  // The flag covers one leave; a later one in the same step is told in the ordinary way.
  if (in_call_) {
    in_call_ = false;
    return;
  }
  add(p, "leaves " + monitor_name(m, mon));
}

void narrator::nobody_waited(const machine&, int p, int, int at) {
  story_step* s = current(p);
  // The remark is attached to the last entry, provided that the step is still at the instruction
  // that reported it.
  if (s && !s->did.empty() && s->last_at == at) s->did.back() += " (nobody waits on it)";
}

void narrator::communicated(const machine& m, party sender, party receiver, int channel) {
  const std::string ch = object_name(m, channel);
  // A message is told once, from the side of the process whose step is under way: "sends on" if
  // that is the sender, otherwise "receives from".
  const int p = current(sender.p) ? sender.p : receiver.p;
  if (current(sender.p)) add(sender.p, "sends on " + ch + " to " + process_name(m, receiver.p));
  else add(receiver.p, "receives from " + ch + ", sent by " + process_name(m, sender.p));
  // The position is kept for select_taken(), which puts the chosen alternative in front of this
  // message.
  if (story_step* s = current(p)) meeting_ = int(s->did.size()) - 1;
}

void narrator::accepted(const machine& m, party acceptor, party caller, int entry) {
  const std::string e = object_name(m, entry);
  // The meeting is told from the acceptor's side when its step is running, otherwise from the
  // caller's.
  if (current(acceptor.p)) add(acceptor.p, "accepts " + e + " from " + process_name(m, caller.p));
  else add(caller.p, "calls " + e + ", accepted by " + process_name(m, acceptor.p));
}

void narrator::select_taken(const machine& m, int p, select_way way, int object, int body, int, int) {
  const int line = map_.line_of(body);
  const std::string where = line > 0 ? " (line " + std::to_string(line) + ")" : "";
  // The clock ends the wait whoever runs: told where the process goes on.
  if (way == select_way::timeout && p >= 0 && size_t(p) < woken_.size()) {
    // The process may not be the one running, so the text waits in woken_ until stepped() sees it
    // again.
    woken_[size_t(p)] = "takes its select's timeout alternative" + where;
    return;
  }
  if (!current(p)) return;
  switch (way) {
    case select_way::partner: {
      // Told before the message it passes, which the select chose.
      const std::string t = "takes its select's alternative on " + object_name(m, object) + where;
      story_step* s = current(p);
      // Inserting at the message's index moves the message behind the choice, so the story reads
      // in order of cause.
      if (meeting_ >= 0 && size_t(meeting_) < s->did.size()) s->did.insert(s->did.begin() + meeting_, t);
      else add(p, t);
      meeting_ = -1;
      break;
    }
    case select_way::else_part: add(p, "takes its select's else part" + where); break;
    case select_way::terminate: add(p, "takes its select's terminate alternative"); break;
    default: break;
  }
}

void narrator::random_drawn(const machine&, int p, int value, int) {
  add(p, "random(" + std::to_string(random_range_) + ") gives " + std::to_string(value));
}

void narrator::cell_read(const machine& m, int p, int first, int n, int) {
  for (int a = first; a < first + n; a++)
    if (watched_.count(a)) add(p, "reads " + object_name(m, a) + " = " + value_text(m, a));
}

void narrator::cell_written(const machine&, int p, int first, int n, int) {
  for (int a = first; a < first + n; a++)
    if (watched_.count(a)) {
      // Only the address and the writer are noted; note_written() adds the value later.
      pending_write_ = a;
      pending_writer_ = p;
    }
}

std::vector<story_step> narrator::steps(const machine& m, const stepper& decided) const {
  // The work is done on a copy, so the record of the run stays as it is and the call can be
  // repeated.
  std::vector<story_step> out = steps_;
  const auto& sw = decided.switches();
  // The lines that hold an instruction.
  std::set<int> code_lines;
  for (const srcplace& p : map_.at) code_lines.insert(p.line);
  for (size_t i = 0; i < out.size(); i++) {
    story_step& s = out[i];
    for (int line : ran_[i]) {
      if (!s.lines.empty()) {
        auto from = code_lines.upper_bound(s.lines.back().second);
        if (from != code_lines.end() && *from == line) {
          s.lines.back().second = line;
          continue;
        }
      }
      s.lines.emplace_back(line, line);
    }
    if (s.more > 0) {
      // Things were dropped from the middle, at kept / 2: what stands
      // before that gap and what after are told apart, and never taken for
      // one repeated run across it.
      std::vector<std::string> head(s.did.begin(), s.did.begin() + long(std::min(kept / 2, s.did.size())));
      std::vector<std::string> tail(s.did.begin() + long(head.size()), s.did.end());
      compress_repeats(head);
      compress_repeats(tail);
      const size_t first = std::min(shown_first, head.size()), last = std::min(shown_last, tail.size());
      // The count adds the dropped entries to the hidden ones of both halves, where a folded
      // repeat counts as one. With 40 dropped and nothing folded it is 40 + 494 + 494 = 1028.
      const int between = s.more + int(head.size() - first) + int(tail.size() - last);
      std::vector<std::string> shown(head.begin(), head.begin() + long(first));
      shown.push_back("and " + std::to_string(between) + " more");
      shown.insert(shown.end(), tail.end() - long(last), tail.end());
      s.did.swap(shown);
      s.more = between;
    }
    compress_repeats(s.did);
    // Up to 13 entries are shown whole, since replacing a single one by "and 1 more" would save
    // nothing. Of 20, the first 6 and last 6 stay around "and 8 more". A list already shortened
    // above has at most 13 and is not cut twice.
    if (s.did.size() > shown_first + shown_last + 1) {
      const size_t last = std::min(shown_last, s.did.size() > shown_first ? s.did.size() - shown_first : 0);
      const size_t first = std::min(shown_first, s.did.size() - last);
      const int between = s.more + int(s.did.size() - first - last);
      std::vector<std::string> shown(s.did.begin(), s.did.begin() + long(first));
      shown.push_back("and " + std::to_string(between) + " more");
      shown.insert(shown.end(), s.did.end() - long(last), s.did.end());
      s.did.swap(shown);
      s.more = between;
    }
    // From here on the step has no ending of its own: its process could go on, but another one ran
    // next. The reason comes from the stepper's switch notes.
    if (decided_[i]) continue;
    s.end_line = map_.line_of(s.last_at);
    const std::string after = s.end_line > 0 ? " after line " + std::to_string(s.end_line) : "";
    // What it was about to do: where its next step begins, or where it is at the end.
    std::string next;
    // Used when the process has no later step: it then still stands where the run left it.
    int next_at = m.proctab[s.process].pc;
    for (size_t j = i + 1; j < out.size(); j++)
      if (out[j].process == s.process) {
        next = first_does_[j];
        next_at = out[j].first_at;
        break;
      }
    // The live stack matches an instruction only if the process still stands at it, hence the
    // comparison with pc.
    if (next_at == m.proctab[s.process].pc && next.empty()) next = about_to(m, s.process, next_at);
    const int next_line = map_.line_of(next_at);
    const std::string before = next.empty() ? after
                               : " before " + next + (next_line > 0 ? " (line " + std::to_string(next_line) + ")" : "");
    // s.to was taken before the last instruction and the stepper notes the switch after it, so the
    // counts differ by one: a step whose last instruction began at 41 matches a note at 42. If the
    // main program executed an instruction too, the count is higher and no note matches.
    auto note = std::find_if(sw.begin(), sw.end(), [&](const stepper::switch_note& n) {
      return n.process == s.process && n.count == s.to + 1;
    });
    // Both a missing note and ran_how::none mean that the main program ran in between, so the
    // switch is not blamed on the schedule.
    if (note == sw.end() || note->how == ran_how::none) {
      s.end = step_end::main_runs;
      s.end_text = "the main program, made ready, runs first";
    } else if (note->how == ran_how::gave_up) {
      s.end = step_end::gives_up;
      s.end_text = "gives up the processor" + (s.end_line > 0 ? " at line " + std::to_string(s.end_line) : "");
    } else if (note->how == ran_how::woke) {
      s.end = step_end::wake_up;
      s.end_text = "switched out" + before + " when the clock woke " + process_name(m, note->woken);
    } else if (note->how == ran_how::spun) {
      s.end = step_end::gives_way;
      s.end_text = "gives way" + after + ": its loop went round without changing anything";
    } else {
      s.end = step_end::switched;
      s.end_text = "switched out" + before + ", although it could go on";
    }
  }
  return out;
}

// ---- the text ----

std::string step_text(const story_step& st) {
  std::string t = st.name;
  std::string lines;
  for (const auto& [lo, hi] : st.lines) {
    if (!lines.empty()) lines += ", ";
    lines += std::to_string(lo);
    if (lo != hi) {
      lines += '-';
      lines += std::to_string(hi);
    }
  }
  // The singular is used only for one range that covers one line.
  if (!lines.empty()) t += (st.lines.size() == 1 && st.lines[0].first == st.lines[0].second ? ", line " : ", lines ") + lines;
  t += ": ";
  // Each entry brings its own separator, so the ending follows directly, also when nothing was
  // done.
  for (const std::string& d : st.did) t += d + "; ";
  return t + st.end_text;
}

std::string story_text(const story& s, const std::string& indent) {
  std::string t;
  // Numbers are padded to the width of the largest one, so with 12 steps " 1." lines up with
  // "12.".
  const int width = int(std::to_string(s.steps.size()).size());
  for (size_t i = 0; i < s.steps.size(); i++) {
    std::string n = std::to_string(i + 1);
    t += indent + std::string(size_t(width) - n.size(), ' ') + n + ". " + step_text(s.steps[i]) + "\n";
  }
  t += indent + "outcome: " + s.outcome + "\n";
  const std::string count = std::to_string(s.preemptions) + (s.preemptions == 1 ? " preemption" : " preemptions");
  // Without a proof the number is only the smallest one found, and the text says so.
  t += indent + (s.proved ? "fewest: " + count : "fewest found: " + count + " (not proved minimal)") + "\n";
  t += indent + "replay: " + s.replay + "\n";
  return t;
}

}  // namespace vlt
