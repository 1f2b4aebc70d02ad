#pragma once

#include <chrono>

namespace data_etl_engine {

using MonotonicClock = std::chrono::steady_clock;

// Seconds from `start` to `end` on the monotonic clock as a 64-bit float:
// whole seconds plus nanoseconds / 1e9. A negative difference counts as zero.
inline double elapsed_seconds(MonotonicClock::time_point start, MonotonicClock::time_point end) {
  const auto diff = end < start ? MonotonicClock::duration::zero() : end - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(diff);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(diff - secs);
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
}

// elapsed_seconds times 1000, never below `floor_ms`.
inline double elapsed_ms(MonotonicClock::time_point start, MonotonicClock::time_point end,
                         double floor_ms) {
  const double ms = elapsed_seconds(start, end) * 1000.0;
  return ms > floor_ms ? ms : floor_ms;
}

// Milliseconds elapsed since `start`, never below `floor_ms`.
inline double elapsed_ms(MonotonicClock::time_point start, double floor_ms) {
  return elapsed_ms(start, MonotonicClock::now(), floor_ms);
}

}  // namespace data_etl_engine
