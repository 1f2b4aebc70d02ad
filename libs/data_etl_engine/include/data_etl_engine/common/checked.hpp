#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace data_etl_engine {

// Adds `b` to the counter `a`. Overflow of a counter is an internal fault,
// never a wrap-around: the process ends with a message on standard error.
inline void checked_add(std::uint64_t& a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) {
    std::fputs("internal error: counter overflow\n", stderr);
    std::abort();
  }
  a += b;
}

}  // namespace data_etl_engine
