/*
 * Gives the tests their POSIX platform calls: paths pass through unchanged, and variables are set,
 * overwritten or removed.
 */
#include <stdlib.h>

#include <string>

#include "support/route_server_info.hpp"

namespace self_update::test_support {

std::string host_path(const std::string& path) { return path; }

void set_environment(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

}  // namespace self_update::test_support
