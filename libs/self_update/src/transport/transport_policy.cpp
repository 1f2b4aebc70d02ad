// The transport policy for the locations the self-update is told to fetch
// (the feed's, an announcement's download URL): HTTPS, or plain HTTP to this
// machine only. The same hosts are the only plain-HTTP ones a redirect may
// reach (check_redirect in redirects.hpp).

#include <string_view>

#include "self_update/http_client.hpp"
#include "transport/url.hpp"

namespace self_update {
namespace {

// The policy as written, byte for byte.
bool url_text_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  constexpr std::string_view PLAIN = "http://";
  if (!url.starts_with(PLAIN)) return false;
  const std::string_view rest = url.substr(PLAIN.size());
  for (const std::string_view host : detail::LOOPBACK_HOSTS) {
    if (!rest.starts_with(host)) continue;
    const std::string_view after = rest.substr(host.size());
    if (after.empty() || std::string_view(":/?#").find(after.front()) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool download_url_allowed(std::string_view url) {
  if (!url_text_allowed(url)) return false;
  if (url.starts_with("https://")) return true;
  // "http://localhost:1@evil.example/" passes the text rule; the host that
  // the request would go to must be the loopback host as well.
  const auto host = host_of(url);
  return host && detail::is_loopback_host(*host);
}

}  // namespace self_update
