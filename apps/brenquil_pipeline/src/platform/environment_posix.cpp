/*
 * Looks a variable up with getenv, keeping unset (nullopt) apart from set and empty.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace brenquil::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A copy, so later environment changes cannot alter it.
  return std::string(value);
}

}  // namespace brenquil::platform
