/*
 * Finds the running program's path and process ID through the Win32 API.
 */
#include <windows.h>

#include <string>

#include "self_update/file_system.hpp"

namespace self_update {

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A truncated name returns n equal to the buffer size, so only a smaller n is complete;
    // otherwise 260 characters grow to 520, then 1040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace self_update
