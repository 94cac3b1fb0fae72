// The time of day as the machine's clock reads it: a count of hundredths of a second.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace vlt {

// A source of the time of day: a count of hundredths of a second that only
// ever advances. The machine reads it after every instruction, one relaxed
// load of the counter, and waits on it when every process waits for the
// clock. The process-wide source follows real time; a source driven by
// hand replaces it where time must not depend on the machine's speed.
class tick_source {
 public:
  virtual ~tick_source() = default;

  const std::atomic<uint32_t>& count() const { return count_; }

  // Returns once the count differs from seen.
  virtual void wait(uint32_t seen) const { count_.wait(seen, std::memory_order_acquire); }

  // Whether the count advances only when polled: where no thread can
  // advance it, the machine calls poll at the end of every slice, after
  // every instruction out of line and when a run starts.
  bool polled() const { return polled_; }
  virtual void poll() const {}

 protected:
  void advance(uint32_t n) const {
    count_.fetch_add(n, std::memory_order_release);
    count_.notify_all();
  }

  explicit tick_source(bool polled = false) : polled_(polled) {}

  mutable std::atomic<uint32_t> count_{0};

 private:
  const bool polled_;
};

// The process-wide source: a timer thread, started on first use, sets the
// count to the hundredths of a second elapsed on the monotonic clock. It is
// the same for every machine; machines only read it. Without threads (in a
// browser) it is a polled_ticks over the page's clock (performance.now()).
const tick_source& system_ticks();

// A source for a system without threads: the count is the hundredths of a
// second elapsed, on a clock read from now_ms (milliseconds), since the
// source was made, brought up to date when polled. Reading the clock costs
// more than an instruction, so a poll reads it only every few calls. A wait
// polls until the count changes, keeping the processor busy (a browser's
// worker has no way to sleep). For machines on one thread only.
class polled_ticks : public tick_source {
 public:
  explicit polled_ticks(double (*now_ms)());
  void poll() const override;
  void wait(uint32_t seen) const override;

  // The polls that read the clock: one in polls_per_reading.
  static constexpr int polls_per_reading = 16;

 private:
  void read() const;

  double (*now_ms_)();
  double start_;
  mutable int until_reading_ = polls_per_reading;
};

// Whole hundredths of a second from start to now, from the total elapsed
// nanoseconds (0 when now is not after start).
uint32_t hundredths_between(const timespec& start, const timespec& now);

// A source that stands still until it is waited on: each wait advances it
// by one hundredth. A program's sleeps and timeouts then pass at once, and
// its clock counts exactly the ticks it waited for.
class stepping_ticks : public tick_source {
 public:
  void wait(uint32_t) const override { advance(1); }
  void step(uint32_t n = 1) const { advance(n); }
};

}  // namespace vlt
