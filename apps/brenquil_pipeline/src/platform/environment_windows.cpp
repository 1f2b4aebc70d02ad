#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "unicode/to_utf8.hpp"

namespace brenquil::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    // Lossy: a value is text to read, and an unpaired surrogate in it
    // becomes U+FFFD.
    if (n < buffer.size()) return unicode::to_utf8_lossy(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n counts the terminating NUL
  }
}

}  // namespace brenquil::platform
