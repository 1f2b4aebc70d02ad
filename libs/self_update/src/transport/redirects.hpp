#pragma once

// The request loop both HTTP clients share: one exchange per hop, the
// redirect rule of response_head.hpp between hops, and the stage of a
// failure. A client supplies only the exchange, the sending of one request
// to a URL the parser accepted and the reading of its response.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/error.hpp"
#include "transport/url.hpp"

namespace self_update::detail {

// How one exchange ended when it did not fail.
struct HopOutcome {
  bool head_delivered = false;   // the final head reached the handler
  bool handler_stopped = false;  // the handler's own error ended the exchange
  // The Location value of a redirect, as the server sent it; set only when
  // the response was a redirect, whose head and body the handler never sees.
  std::optional<std::string> location;
};

// Sends one request for `url` and reads its response, filling `outcome`
// (also when it fails: whether the head had been delivered by then).
using Exchange = std::function<Status(const UrlParts& url, HopOutcome& outcome)>;

// A client's `get` of `url` through its redirects. The URL is parsed first:
// one the parser refuses fails with the parser's message before anything is
// sent. Each redirect is resolved against the URL just fetched
// (resolve_location) and followed only when check_redirect allows it, so a
// refused target is never looked up or connected to; the exchange only
// ever sees URLs the parser accepted. At most `max_redirects` are followed in
// a row ("Maximum (<n>) redirects followed"); an exchange that ends without a
// head and without a redirect fails with "Empty reply from server".
//
// Returns success when the final response was read to its end; the
// handler's own error unchanged when it stopped the exchange; any other
// error as a transport error marked with its stage (transport_error.hpp):
// ErrorKind::no_response before the final head reached the handler (a bad
// URL, a refused redirect included), ErrorKind::broken_response after.
[[nodiscard]] Status get_following_redirects(std::string_view url, int max_redirects,
                                             const Exchange& exchange);

}  // namespace self_update::detail
