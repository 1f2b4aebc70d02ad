#include "curl_api.hpp"
#include "shared_library.hpp"

namespace self_update::detail {

Result<void*> open_curl_library() {
  return open_shared_library({"libcurl-x64.dll", "libcurl.dll"});
}

void* find_curl_symbol(void* library, const char* name) { return find_symbol(library, name); }

CURLcode apply_platform_tls_defaults(const CurlApi& api, CURL* easy) {
  // Trust the Windows certificate store (a no-op for the Schannel backend,
  // which uses it anyway).
  return api.easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace self_update::detail
