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

 protected:
  void advance(uint32_t n) const {
    count_.fetch_add(n, std::memory_order_release);
    count_.notify_all();
  }

  mutable std::atomic<uint32_t> count_{0};
};

// The process-wide source: a timer thread, started on first use, sets the
// count to the hundredths of a second elapsed on the monotonic clock. It is
// the same for every machine; machines only read it.
const tick_source& system_ticks();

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
