/*
 * Wraps the Windows loader: tries library names in order, keeps the first that loads, and looks up
 * symbols in it.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "shared_library.hpp"

namespace self_update::detail {

Result<void*> open_shared_library(std::initializer_list<const char*> names) {
  DWORD last_error = 0;
  for (const char* name : names) {
    // Looked up next to the executable first, then on the usual DLL path.
    if (HMODULE library = ::LoadLibraryA(name)) return static_cast<void*>(library);
    last_error = ::GetLastError();
  }
  // Names the first candidate but carries the last one's error code; names must not be empty.
  return std::unexpected(
      Error("Cannot load " + std::string(*names.begin()),
            std::error_code(static_cast<int>(last_error), std::system_category())));
}

void* find_symbol(void* library, const char* name) {
  FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library), name);
  void* address = nullptr;
  // Copying the bytes avoids casting a function pointer to an object pointer; null stays null.
  static_assert(sizeof symbol == sizeof address);
  std::memcpy(&address, &symbol, sizeof address);
  return address;
}

}  // namespace self_update::detail
