#pragma once

// Processor time of the benchmark process, for the drivers that report it
// beside wall time: on a shared machine it stays meaningful when wall time
// does not, and its system part is mostly the kernel handing out fresh memory.
// A Linux benchmark helper.

#include <sys/resource.h>

namespace bench {

// Processor time of this process so far, in user and in system mode (ms).
struct CpuTimes {
  double user_ms = 0.0;
  double system_ms = 0.0;
};

inline CpuTimes cpu_now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

}  // namespace bench
