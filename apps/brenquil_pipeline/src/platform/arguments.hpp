#pragma once

#include <string>
#include <vector>

namespace brenquil::platform {

// The process arguments after the program path, as the operating system
// delivers them, in UTF-8 where they are valid. An argument that is not valid
// Unicode keeps bytes that are not valid UTF-8, so the parser can refuse it.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace brenquil::platform
