// Stands in for the libcurl transport, which the fuzz targets never reach:
// updater.cpp refers to make_http_client from code the targets do not call.

#include "self_update/http_client.hpp"

namespace self_update {

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions&) {
  return std::unexpected(Error("No HTTP transport in the fuzz build"));
}

}  // namespace self_update
