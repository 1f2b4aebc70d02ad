#pragma once

// The end of the process at an internal fault that an interface has no way to
// report (a counter that would overflow, a system call that fails only when
// the system is broken): a line on standard error, then abort(), so that a
// debugger or a core dump shows where.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace base {

// Prints "internal error: <what>" and a line break to standard error and aborts.
[[noreturn]] inline void fatal_internal_error(std::string_view what) noexcept {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace base
