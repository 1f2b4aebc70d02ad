#include <windows.h>

#include <climits>
#include <optional>
#include <string>

#include "console/terminal.hpp"

// A console gets UTF-16 through WriteConsoleW, so that the reports' symbols
// show whatever the console's code page; a pipe or a file gets the UTF-8
// bytes unchanged through WriteFile (no text-mode translation: "\n" stays
// "\n"). A console is told from a pipe, a file or NUL by GetConsoleMode.
namespace brenquil::console::terminal {
namespace {

struct StreamInfo {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
  DWORD mode = 0;  // the console's mode when probed
};

// Reads the handle and its console mode; changes nothing.
StreamInfo probe(DWORD which) {
  StreamInfo info;
  info.handle = ::GetStdHandle(which);
  info.console = info.handle != nullptr && info.handle != INVALID_HANDLE_VALUE &&
                 ::GetConsoleMode(info.handle, &info.mode) != 0;
  return info;
}

// Probed once per stream, at first use.
const StreamInfo& info_of(Stream stream) {
  if (stream == Stream::Stdout) {
    static const StreamInfo out = probe(STD_OUTPUT_HANDLE);
    return out;
  }
  static const StreamInfo err = probe(STD_ERROR_HANDLE);
  return err;
}

bool turn_on_virtual_terminal(const StreamInfo& info) {
  if (!info.console) return false;
  return (info.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(info.handle, info.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Strict UTF-8 to UTF-16; empty when `text` is not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int wide_size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            wide_size) != wide_size) {
    return std::nullopt;
  }
  return wide;
}

std::error_code write_console(HANDLE handle, std::wstring_view text) {
  while (!text.empty()) {
    // Consoles take at most a few thousand characters per call reliably.
    const auto chunk = static_cast<DWORD>(text.size() > 8192 ? 8192 : text.size());
    DWORD written = 0;
    if (::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) == 0) return last_error();
    if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
    text.remove_prefix(written);
  }
  return {};
}

std::error_code write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const auto chunk = static_cast<DWORD>(text.size() > 0x10000000 ? 0x10000000 : text.size());
    DWORD written = 0;
    if (::WriteFile(handle, text.data(), chunk, &written, nullptr) == 0) return last_error();
    if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace

bool is_terminal(Stream stream) { return info_of(stream).console; }

bool enable_virtual_terminal(Stream stream) {
  if (stream == Stream::Stdout) {
    static const bool out = turn_on_virtual_terminal(info_of(Stream::Stdout));
    return out;
  }
  static const bool err = turn_on_virtual_terminal(info_of(Stream::Stderr));
  return err;
}

std::error_code write_all(Stream stream, std::string_view text) {
  const StreamInfo& info = info_of(stream);
  enable_virtual_terminal(stream);
  if (info.handle == nullptr || info.handle == INVALID_HANDLE_VALUE) {
    return {ERROR_INVALID_HANDLE, std::system_category()};
  }
  if (info.console) {
    if (const auto wide = to_utf16(text)) return write_console(info.handle, *wide);
  }
  return write_bytes(info.handle, text);
}

void ignore_broken_pipe_signal() {}

}  // namespace brenquil::console::terminal
