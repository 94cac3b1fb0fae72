// The process-wide tick source (a timer thread over the monotonic clock), and the polled source.
#include "interpreter/ticks.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include <mutex>
#include <thread>

namespace vlt {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)

const tick_source& system_ticks() {
  static const polled_ticks* const source = new polled_ticks(emscripten_get_now);
  return *source;
}

#else

namespace {

class timer_ticks : public tick_source {
 public:
  // Every hundredth of a second, the count becomes the hundredths elapsed
  // since the timer started; between readings the count stays as it was.
  [[noreturn]] void run() const {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec next = start;
    for (;;) {
      next.tv_nsec += 10000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec++;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      uint32_t h = hundredths_between(start, now);
      uint32_t seen = count_.load(std::memory_order_relaxed);
      if (h != seen) advance(h - seen);
      if (now.tv_sec > next.tv_sec + 1) next = now;  // after a long stall, do not race to catch up
    }
  }
};

}  // namespace

const tick_source& system_ticks() {
  // Never destroyed: the timer thread reads it until the process ends.
  static const timer_ticks* const source = new timer_ticks;
  static std::once_flag started;
  std::call_once(started, [] { std::thread([] { source->run(); }).detach(); });
  return *source;
}

#endif

// ---- polled ----

polled_ticks::polled_ticks(double (*now_ms)()) : tick_source(true), now_ms_(now_ms), start_(now_ms()) {}

void polled_ticks::read() const {
  until_reading_ = polls_per_reading;
  double ms = now_ms_() - start_;
  uint32_t h = ms > 0 ? uint32_t(ms / 10) : 0;
  uint32_t seen = count_.load(std::memory_order_relaxed);
  if (h > seen) advance(h - seen);
}

void polled_ticks::poll() const {
  if (--until_reading_ <= 0) read();
}

void polled_ticks::wait(uint32_t seen) const {
  do read();
  while (count_.load(std::memory_order_relaxed) == seen);
}

uint32_t hundredths_between(const timespec& start, const timespec& now) {
  long long ns = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
  return ns > 0 ? uint32_t(ns / 10000000) : 0;
}

}  // namespace vlt
