#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/arguments.hpp"
#include "platform/arguments_windows.hpp"
#include "unicode/to_utf8.hpp"

namespace brenquil::platform {

// Strict: an argument is input the parser must be able to refuse.
std::string argument_to_utf8(std::wstring_view argument) {
  return unicode::to_utf8_strict(argument).value_or(std::string(1, '\xFF'));
}

std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(argument_to_utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace brenquil::platform
