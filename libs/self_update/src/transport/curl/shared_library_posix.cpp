/*
 * Tries the candidate names in order until dlopen loads one, gathering the loader's reason for
 * each failure, so that the error names the first candidate but explains them all.
 */
#include <dlfcn.h>

#include <string>

#include "transport/curl/shared_library.hpp"

namespace self_update::detail {

Result<void*> open_shared_library(std::initializer_list<const char*> names) {
  std::string reasons;
  for (const char* name : names) {
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* reason = ::dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += reason != nullptr ? reason : name;
  }
  // Reading the first name needs a list with at least one entry.
  return std::unexpected(Error("Cannot load " + std::string(*names.begin()) + ": " + reasons));
}

void* find_symbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace self_update::detail
