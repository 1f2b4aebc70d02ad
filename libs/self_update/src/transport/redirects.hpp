#pragma once

// The redirect loop of the request loop both HTTP clients share
// (request_loop.hpp), and the redirect rule it applies between hops: one
// hop per URL, each redirect resolved and checked before it is followed, and
// the stage of a failure. Free of any transport, so that it is tested and
// fuzzed on its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/error.hpp"
#include "transport/url.hpp"

namespace self_update::detail {

// How one hop ended when it did not fail.
struct HopOutcome {
  bool head_delivered = false;   // the final head reached the handler
  bool handler_stopped = false;  // the handler's own error ended the hop
  // The Location value of a redirect, as the server sent it; set only when
  // the response was a redirect, whose head and body the handler never sees.
  std::optional<std::string> location;
};

// Sends one request for `url` and reads its response, filling `outcome`
// (also when it fails: whether the head had been delivered by then).
using SendHop = std::function<Status(const UrlParts& url, HopOutcome& outcome)>;

// A client's `get` of `url` through its redirects. The URL is parsed first:
// one the parser refuses fails with the parser's message before anything is
// sent. Each redirect is resolved against the URL just fetched
// (resolve_location) and followed only when check_redirect allows it, so a
// refused target is never looked up or connected to; `send_hop` only ever
// sees URLs the parser accepted. At most `max_redirects` are followed in a
// row (TOO_MANY_REDIRECTS: "Maximum (<n>) redirects followed"); a hop that
// ends without a head and without a redirect fails with EMPTY_REPLY ("Empty
// reply from server").
//
// Returns success when the final response was read to its end; the
// handler's own error unchanged when it stopped the hop; any other error as
// a transport error marked with its stage (transport_error.hpp):
// ErrorKind::no_response before the final head reached the handler (a bad
// URL, a refused redirect included), ErrorKind::broken_response after.
[[nodiscard]] Status get_following_redirects(std::string_view url, int max_redirects,
                                             const SendHop& send_hop);

// The transport's redirect rule: whether a redirect from the URL `from`
// (one just fetched) to the absolute URL `to` may be followed, and if so the
// parts of `to`. `to` must pass parse_url ("Cannot follow redirect", with the
// parser's reason as the cause). From HTTPS only HTTPS is followed, whatever
// the host, a loopback one included, since the first hop's TLS would then
// have protected nothing ("Redirect from HTTPS to plain HTTP refused: <to>").
// Plain HTTP is for the loopback hosts alone (is_loopback_host): from one of
// them a redirect goes to HTTPS or to plain HTTP on a loopback host ("Redirect
// to plain HTTP on a host other than 127.0.0.1 or localhost refused: <to>"),
// and from plain HTTP on any other host none is followed ("Redirect from plain
// HTTP on a host other than 127.0.0.1 or localhost refused: <to>").
[[nodiscard]] Result<UrlParts> check_redirect(const UrlParts& from, std::string_view to);

}  // namespace self_update::detail
