#include <windows.h>

#include <cstring>
#include <string>

#include "curl_api.hpp"

namespace self_update::detail {

Result<void*> open_curl_library() {
  // Looked up next to the executable first, then on the usual DLL path.
  HMODULE library = ::LoadLibraryW(L"libcurl-x64.dll");
  if (library == nullptr) library = ::LoadLibraryW(L"libcurl.dll");
  if (library == nullptr) {
    return std::unexpected(
        Error("Cannot load libcurl.dll",
              std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  }
  return static_cast<void*>(library);
}

void* find_curl_symbol(void* library, const char* name) {
  FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library), name);
  void* address = nullptr;
  static_assert(sizeof symbol == sizeof address);
  std::memcpy(&address, &symbol, sizeof address);
  return address;
}

CURLcode apply_platform_tls_defaults(const CurlApi& api, CURL* easy) {
  // Trust the Windows certificate store (a no-op for the Schannel backend,
  // which uses it anyway).
  return api.easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace self_update::detail
