#pragma once

// The libcurl client on a given set of libcurl functions: the tests use it to
// run the client on a library that lacks some option.

#include <memory>

#include "self_update/http_client.hpp"
#include "transport/curl/curl_api.hpp"

namespace self_update::detail {

[[nodiscard]] Result<std::shared_ptr<HttpClient>> make_curl_http_client(
    std::shared_ptr<const CurlApi> api, const HttpClientOptions& options);

}  // namespace self_update::detail
