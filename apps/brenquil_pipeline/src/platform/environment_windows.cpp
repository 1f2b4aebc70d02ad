/*
 * Reads an environment variable through the wide Windows API, growing the buffer until the value
 * fits, and converts exactly the returned characters to UTF-8.
 */
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace brenquil::platform {
namespace {

// UTF-16 to UTF-8; the system replaces each unpaired surrogate with U+FFFD.
std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    // Zero stands for both an unset variable and an empty value. The last error, cleared before
    // the call, tells them apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    // On success n leaves out the terminating NUL. A value of 300 characters first returns 301,
    // then fits the resized buffer and returns 300.
    if (n < buffer.size()) return to_utf8(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n counts the terminating NUL
  }
}

}  // namespace brenquil::platform
