#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cwchar>

#include "platform/arguments.hpp"

namespace brenquil::platform {
namespace {

// Strict UTF-16 to UTF-8. An argument with an unpaired surrogate has no UTF-8
// form: it becomes the byte 0xFF, which is never valid UTF-8, so that the
// command-line parser refuses it with its invalid-UTF-8 message.
std::string to_utf8(const wchar_t* wide) {
  const std::size_t length = std::wcslen(wide);
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, size, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) return std::string(1, '\xFF');
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, size, out.data(), bytes, nullptr,
                            nullptr) != bytes) {
    return std::string(1, '\xFF');
  }
  return out;
}

}  // namespace

std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace brenquil::platform
