#include "curl_api.hpp"
#include "shared_library.hpp"

namespace self_update::detail {

Result<void*> open_curl_library() { return open_shared_library({"libcurl.so.4"}); }

void* find_curl_symbol(void* library, const char* name) { return find_symbol(library, name); }

CURLcode apply_platform_tls_defaults(const CurlApi& /*api*/, CURL* /*easy*/) {
  // The distribution's libcurl already points at the system's CA store.
  return CURLE_OK;
}

}  // namespace self_update::detail
