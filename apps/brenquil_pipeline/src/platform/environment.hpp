#pragma once

#include <optional>
#include <string>

namespace brenquil::platform {

// The value of the environment variable `name` (ASCII), absent when it is not
// set; a variable that is set and empty is an empty string. On Windows the
// value is read from the wide (UTF-16) environment and returned as UTF-8, an
// unpaired surrogate becoming U+FFFD; elsewhere its bytes are returned as they
// are. Reads the process's environment as it is at the call; safe from any
// thread as long as nothing changes the environment meanwhile.
std::optional<std::string> environment_variable(const char* name);

}  // namespace brenquil::platform
