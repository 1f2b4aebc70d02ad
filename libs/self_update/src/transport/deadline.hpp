#pragma once

// The end of a request's total time (HttpClientOptions::timeout), fixed when
// the request starts and the same for all of its hops. A back end ends a hop
// at the deadline itself; a timer of its library's, where it sets one, only
// backs that up, LIBRARY_TIMER_MARGIN later, so that the deadline always
// comes first and ends the request with TIMED_OUT whatever the stage.

#include <chrono>
#include <optional>

#include "self_update/http_client.hpp"

namespace self_update::detail {

using Clock = std::chrono::steady_clock;

// How much later than the deadline a library's own timer is set.
inline constexpr std::chrono::milliseconds LIBRARY_TIMER_MARGIN{1000};

// A value; cheap to copy. Reads the monotonic clock only.
class Deadline {
 public:
  // None: no limit.
  Deadline() = default;
  explicit Deadline(Clock::time_point at) : at_(at) {}

  // The deadline of a request starting now: its own timeout, or the
  // client's where that is zero; none when the timeout that applies is zero
  // or less.
  static Deadline for_request(const HttpClientOptions& client, const RequestOptions& request) {
    const std::chrono::milliseconds timeout =
        request.timeout.count() != 0 ? request.timeout : client.timeout;
    if (timeout.count() <= 0) return Deadline();
    return Deadline(Clock::now() + timeout);
  }

  // When it is; nullopt when there is no limit.
  const std::optional<Clock::time_point>& at() const { return at_; }

  // Whether the time is up; never without a limit.
  bool passed() const { return at_ && Clock::now() >= *at_; }

  // The time left in whole milliseconds, rounded down: zero or less from
  // the last millisecond on. Only for a deadline with a limit.
  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*at_ - Clock::now());
  }

 private:
  std::optional<Clock::time_point> at_;
};

}  // namespace self_update::detail
