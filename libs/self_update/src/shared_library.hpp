#pragma once

#include <initializer_list>

#include "self_update/error.hpp"

// Opening a shared library at first use, so that runs which never need it
// (most runs need no network and no signature check) do not pay for loading it.
namespace self_update::detail {

// Opens the first library of `names` that loads (names as the platform's
// loader takes them). Libraries stay loaded for the life of the process.
Result<void*> open_shared_library(std::initializer_list<const char*> names);

// The address of `name` in `library`, or nullptr.
void* find_symbol(void* library, const char* name);

}  // namespace self_update::detail
