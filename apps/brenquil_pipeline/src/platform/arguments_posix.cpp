/*
 * Copies each argument's bytes unchanged, so invalid UTF-8 still reaches the parser.
 */
#include "platform/arguments.hpp"

namespace brenquil::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace brenquil::platform
