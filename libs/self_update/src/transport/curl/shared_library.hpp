#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "self_update/error.hpp"

// Opening a shared library at first use rather than linking it: loading
// libcurl costs several milliseconds at every start, more than a whole report,
// and most runs need no network at all. Each caller names the library it
// opens.
namespace self_update::detail {

// Opens the first library of `names` that loads (names as the platform's
// loader takes them). Libraries stay loaded for the life of the process.
[[nodiscard]] Result<void*> open_shared_library(std::initializer_list<const char*> names);

// The address of `name` in `library`, or nullptr.
void* find_symbol(void* library, const char* name);

// Sets the function pointer `out` to the function `name` of `library`; when
// there is none, leaves `out` alone, appends the name to the comma-separated
// `missing` and returns false.
template <class Fn>
bool load_function(void* library, const char* name, Fn& out, std::string& missing) {
  static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
  void* symbol = find_symbol(library, name);
  if (symbol == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  static_assert(sizeof(Fn) == sizeof(void*));
  std::memcpy(&out, &symbol, sizeof out);
  return true;
}

}  // namespace self_update::detail
