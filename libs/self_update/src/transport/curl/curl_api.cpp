/*
 * Loads libcurl at run time into a table of function pointers, checks that it is usable, and
 * initialises it once for the whole process. Callers get the table from curl_api and pass it to
 * apply_tls_defaults for each new easy handle, so that trust rests on the built-in roots alone.
 */
#include "transport/curl/curl_api.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "transport/curl/shared_library.hpp"
#include "transport/root_certificates.hpp"

namespace self_update::detail {
namespace {

// libcurl 7.85 brought CURLOPT_PROTOCOLS_STR, the newest option used here.
constexpr unsigned MIN_CURL_VERSION = 0x075500;

[[nodiscard]] Result<std::shared_ptr<const CurlApi>> load() {
  Result<void*> library = open_shared_library({CURL_LIBRARY});
  if (!library) return std::unexpected(std::move(library.error()));
  void* lib = *library;

  // Stays writable only while being filled; callers receive it as const and can share it without a
  // lock.
  auto api = std::make_shared<CurlApi>();
  std::string missing;
  load_function(lib, "curl_global_init", api->global_init, missing);
  load_function(lib, "curl_version_info", api->version_info, missing);
  load_function(lib, "curl_easy_init", api->easy_init, missing);
  load_function(lib, "curl_easy_cleanup", api->easy_cleanup, missing);
  load_function(lib, "curl_easy_setopt", api->easy_setopt, missing);
  load_function(lib, "curl_easy_getinfo", api->easy_getinfo, missing);
  load_function(lib, "curl_easy_strerror", api->easy_strerror, missing);
  load_function(lib, "curl_multi_init", api->multi_init, missing);
  load_function(lib, "curl_multi_cleanup", api->multi_cleanup, missing);
  load_function(lib, "curl_multi_add_handle", api->multi_add_handle, missing);
  load_function(lib, "curl_multi_remove_handle", api->multi_remove_handle, missing);
  load_function(lib, "curl_multi_perform", api->multi_perform, missing);
  load_function(lib, "curl_multi_poll", api->multi_poll, missing);
  load_function(lib, "curl_multi_wakeup", api->multi_wakeup, missing);
  load_function(lib, "curl_multi_info_read", api->multi_info_read, missing);
  load_function(lib, "curl_multi_strerror", api->multi_strerror, missing);
  // Tested after all the lookups and before the first call through the table, since an unresolved
  // entry cannot be called.
  if (!missing.empty()) {
    return std::unexpected(Error(fmt::format("libcurl lacks required functions: {}", missing)));
  }

  const curl_version_info_data* info = api->version_info(CURLVERSION_NOW);
  // The version packs one byte per part: 0x075500 is 7.85.0, so 7.84.0 (0x075400) is refused.
  if (info == nullptr || info->version_num < MIN_CURL_VERSION) {
    return std::unexpected(Error(fmt::format("libcurl {} is too old (7.85.0 or newer needed)",
                                             info != nullptr ? info->version : "?")));
  }
  // Runs after the version check, so a library that is too old is never initialised, and before
  // any caller can create a handle.
  const CURLcode init = api->global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return std::unexpected(
        Error(fmt::format("libcurl initialisation failed: {}", api->easy_strerror(init))));
  }
  return std::shared_ptr<const CurlApi>(std::move(api));
}

}  // namespace

Result<std::shared_ptr<const CurlApi>> curl_api() {
  // Initialising a local static makes concurrent first callers wait for a single load. A returned
  // error is kept as well, so later calls do not retry; only an exception leaves the next call to
  // load again.
  static const Result<std::shared_ptr<const CurlApi>> loaded = load();
  return loaded;
}

CURLcode apply_tls_defaults(const CurlApi& api, CURL* easy) {
  // The built-in roots only: the distribution's libcurl would otherwise read
  // the system's store (its default file and folder are cleared here).
  const std::string_view pem = built_in_root_certificates_pem();
  // The struct may be local because libcurl keeps the pointer to the PEM data, not to the struct.
  curl_blob blob{};
  blob.data = const_cast<char*>(pem.data());  // never written to
  blob.len = pem.size();
  blob.flags = CURL_BLOB_NOCOPY;  // static storage, outlives every handle
  // Each step runs only if the one before succeeded, and the first failure is returned; the handle
  // may then be partly configured and should not be used.
  CURLcode rc = api.easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  if (rc == CURLE_OK) rc = api.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (rc == CURLE_OK) rc = api.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  return rc;
}

}  // namespace self_update::detail
