/*
 * Describes, as lines of text, the standard handles, console, job and lock of a Windows process.
 * The lock handle comes in as a decimal number, since an inherited handle keeps its value in the
 * child. No state is kept between calls.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/agent_probe.hpp"
#include "unicode/to_utf8.hpp"

namespace agent_probe {
namespace {

std::string type_of(HANDLE handle) {
  // Both values occur: GetStdHandle gives null when there is no such handle and
  // INVALID_HANDLE_VALUE when it fails.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return "disk file";
    case FILE_TYPE_CHAR:
      return "character device";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "invalid";
  }
}

std::string value_of(HANDLE handle) {
  return std::to_string(reinterpret_cast<std::intptr_t>(handle));
}

// "held": the handle is a disk file and the lock file cannot be opened now.
std::string lock_state(const std::string& path, const std::string& value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(value)));
  if (::GetFileType(handle) != FILE_TYPE_DISK) return "the handle is no disk file";
  // The u8string makes the path convert from UTF-8; a plain narrow string would be read in the
  // process's code page.
  const std::filesystem::path lock_path(std::u8string(path.begin(), path.end()));
  // Share mode 0 makes this open conflict with any handle already reading or writing the file,
  // this process's inherited one included.
  const HANDLE fresh = ::CreateFileW(lock_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fresh != INVALID_HANDLE_VALUE) {
    ::CloseHandle(fresh);
    return "free";
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? "held" : "cannot be opened";
}

}  // namespace

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  // The wide command line keeps characters that argv's code page may lose. The array and its
  // strings are one block, so a single LocalFree releases them.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i)
    args.push_back(unicode::to_utf8_lossy(std::wstring_view(wide[i])));
  ::LocalFree(wide);
  return args;
}

std::vector<std::string> platform_report(const std::string& lock_path,
                                         const std::string& lock_handle) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD process = 0;
  // A console can exist without a window, so the process list is asked too. It returns 0 only on
  // failure, and a count above 1 still means a console although the buffer holds one entry.
  const bool console = ::GetConsoleWindow() != nullptr || ::GetConsoleProcessList(&process, 1) != 0;
  std::vector<std::string> lines = {
      "standard input type: " + type_of(input),
      "standard output handle: " + value_of(output) + " " + type_of(output),
      "standard error handle: " + value_of(error) + " " + type_of(error),
      std::string("console: ") + (console ? "attached" : "none")};
  BOOL in_job = FALSE;
  // A null job asks about membership in any job; if the call fails, the line is left out.
  if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job)) {
    lines.push_back(std::string("job: ") + (in_job ? "member" : "none"));
  }
  if (!lock_path.empty() && !lock_handle.empty()) {
    lines.push_back("lock: " + lock_state(lock_path, lock_handle));
  }
  return lines;
}

}  // namespace agent_probe
