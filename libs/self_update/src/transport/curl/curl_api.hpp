#pragma once

// The libcurl functions the client calls, and nothing else, loaded from the
// shared library at first use: a libcurl that lacks a function the client
// never calls still serves. The header supplies types and constants only;
// nothing here links against libcurl.

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <memory>
#include <string>

#include "self_update/error.hpp"

namespace self_update::detail {

// The name the system's loader opens libcurl by.
inline constexpr const char* CURL_LIBRARY = "libcurl.so.4";

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

// The loaded and globally initialised library, shared by every client. Loaded
// once per process on the first call (the outcome, success or failure, is
// kept); never unloaded. Thread-safe.
[[nodiscard]] Result<std::shared_ptr<const CurlApi>> curl_api();

// Sets the TLS defaults on a new easy handle: the built-in root certificates
// as the only trust anchors of the origin, never the system's store. A
// proxy's own certificate is left to libcurl's defaults (the CURLOPT_PROXY_CA*
// options are not touched).
CURLcode apply_tls_defaults(const CurlApi& api, CURL* easy);

}  // namespace self_update::detail
