// The strict URL parser and the transport policy. Properties: an accepted URL
// rebuilt as scheme://host[:port]target parses again to the same parts;
// download_url_allowed accepts only "https://" or "http://" URLs, and an
// accepted "http://" URL parses to a loopback host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "self_update/http_client.hpp"
#include "transport/url.hpp"

namespace {

bool same_parts(const self_update::detail::UrlParts& a, const self_update::detail::UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.target == b.target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  namespace detail = self_update::detail;

  const auto parts = detail::parse_url(url);
  if (parts) {
    if (parts->scheme != "http" && parts->scheme != "https") __builtin_trap();
    if (parts->host.empty() || parts->target.empty()) __builtin_trap();
    std::string rebuilt = parts->scheme + "://" + parts->host;
    if (parts->port) rebuilt += ":" + std::to_string(*parts->port);
    rebuilt += parts->target;
    const auto again = detail::parse_url(rebuilt);
    if (!again || !same_parts(*parts, *again)) __builtin_trap();
  } else if (!parts.error().message().starts_with("URL ")) {
    __builtin_trap();
  }

  if (self_update::download_url_allowed(url)) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) __builtin_trap();
    if (url.starts_with("http://") && !(parts && detail::is_loopback_host(parts->host))) {
      __builtin_trap();
    }
  }
  return 0;
}
