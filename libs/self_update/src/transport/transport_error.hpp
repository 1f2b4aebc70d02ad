#pragma once

// A client's own failures: the texts every back end shares, and the stage a
// failure happened in.

#include "self_update/error.hpp"

namespace self_update::detail {

// A request ended by the end of its total time, or by a cancellation,
// whatever the stage (http_client.hpp).
inline constexpr const char* TIMED_OUT = "Timeout was reached";
inline constexpr const char* TRANSFER_CANCELLED = "Transfer cancelled";
// A connection that ended without a response: neither a head nor a
// redirect.
inline constexpr const char* EMPTY_REPLY = "Empty reply from server";
// A body that broke off, or ended before its declared length.
inline constexpr const char* BODY_CUT_SHORT = "Connection lost while reading the body";

// The refusals of the redirect loop and of the redirect rule
// (redirects.hpp), in the order they are checked.
// {} the limit, HttpClientOptions::max_redirects.
inline constexpr const char* TOO_MANY_REDIRECTS = "Maximum ({}) redirects followed";
// A target the URL parser refuses; its reason is the cause.
inline constexpr const char* REDIRECT_UNPARSED = "Cannot follow redirect";
// {} the target, as resolved against the URL just fetched.
inline constexpr const char* REDIRECT_FROM_HTTPS_REFUSED =
    "Redirect from HTTPS to plain HTTP refused: {}";
// {} the target.
inline constexpr const char* REDIRECT_FROM_PLAIN_HTTP_REFUSED =
    "Redirect from plain HTTP on a host other than 127.0.0.1 or localhost refused: {}";
// {} the target.
inline constexpr const char* REDIRECT_TO_PLAIN_HTTP_REFUSED =
    "Redirect to plain HTTP on a host other than 127.0.0.1 or localhost refused: {}";

// A client's own failure, marked with the stage it happened in: before any
// response head was delivered, or while the body arrived.
inline Error transport_error(Error error, bool head_delivered) {
  return std::move(error).with_kind(head_delivered ? ErrorKind::broken_response
                                                   : ErrorKind::no_response);
}

// A client's `get`: runs `hops(head_delivered, handler_stopped)`, the request
// through its redirects, which says whether the final head reached the
// handler and whether the handler's own error ended it; that error comes back
// unchanged, any other is marked with its stage.
template <class Hops>
[[nodiscard]] Status get_marking_stage(Hops&& hops) {
  bool head_delivered = false;
  bool handler_stopped = false;
  Status result = hops(head_delivered, handler_stopped);
  if (result || handler_stopped) return result;
  return std::unexpected(transport_error(std::move(result.error()), head_delivered));
}

}  // namespace self_update::detail
