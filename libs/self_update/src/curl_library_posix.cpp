#include <dlfcn.h>

#include <string>

#include "curl_api.hpp"

namespace self_update::detail {

Result<void*> open_curl_library() {
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(Error(std::string("Cannot load libcurl.so.4: ") +
                                 (reason != nullptr ? reason : "unknown reason")));
  }
  return library;
}

void* find_curl_symbol(void* library, const char* name) { return ::dlsym(library, name); }

CURLcode apply_platform_tls_defaults(const CurlApi& /*api*/, CURL* /*easy*/) {
  // The distribution's libcurl already points at the system's CA store.
  return CURLE_OK;
}

}  // namespace self_update::detail
