#pragma once

#include <cstdint>
#include <limits>

#include "base/fatal.hpp"

namespace data_etl_engine {

// Adds `b` to the counter `a`. Overflow of a counter is an internal fault,
// never a wrap-around: the process ends with a message on standard error.
inline void checked_add(std::uint64_t& a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) {
    base::fatal_internal_error("counter overflow");
  }
  a += b;
}

}  // namespace data_etl_engine
