#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "console/terminal.hpp"

namespace brenquil::console::terminal {
namespace {

HANDLE handle_of(Stream stream) {
  return ::GetStdHandle(stream == Stream::Stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(Stream stream) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle_of(stream), &mode) == 0) return false;
  // Let the console interpret the colour escape sequences.
  ::SetConsoleMode(handle_of(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

std::error_code write_all(Stream stream, std::string_view text) {
  const HANDLE h = handle_of(stream);
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(text.size() > 0x10000000 ? 0x10000000 : text.size());
    if (::WriteFile(h, text.data(), chunk, &written, nullptr) == 0) {
      return {static_cast<int>(::GetLastError()), std::system_category()};
    }
    text.remove_prefix(written);
  }
  return {};
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ignore_broken_pipe_signal() {}

}  // namespace brenquil::console::terminal
