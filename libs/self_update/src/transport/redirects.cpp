/*
 * Fetches a URL hop by hop until a response is not a redirect, and vets each redirect target
 * before the next request goes out. The loop holds the URL just fetched, resolves the Location
 * text against it and takes the checked parts as its next URL. Each hop's flags go to the stage
 * marker around the loop, which sorts the errors.
 */
#include "transport/redirects.hpp"

#include <fmt/format.h>

#include <utility>

#include "transport/response_head.hpp"
#include "transport/transport_error.hpp"

namespace self_update::detail {

Status get_following_redirects(std::string_view url, int max_redirects, const SendHop& send_hop) {
  return get_marking_stage([&](bool& head_delivered, bool& handler_stopped) -> Status {
    Result<UrlParts> current = parse_url(url);
    if (!current) return std::unexpected(std::move(current.error()));
    for (int redirects = 0;; ++redirects) {
      HopOutcome outcome;
      Status hop = send_hop(*current, outcome);
      // Copied before the hop's error is looked at: a failed hop reports its progress too.
      head_delivered = outcome.head_delivered;
      handler_stopped = outcome.handler_stopped;
      if (!hop) return hop;
      if (!outcome.location) {
        if (!outcome.head_delivered) return std::unexpected(Error(EMPTY_REPLY));
        return {};
      }
      // With a limit of 2, the third redirect finds the counter at 2 and fails, after three
      // requests.
      if (redirects >= max_redirects) {
        return std::unexpected(Error(fmt::format(TOO_MANY_REDIRECTS, max_redirects)));
      }
      Result<UrlParts> next =
          check_redirect(*current, resolve_location(*current, *outcome.location));
      if (!next) return std::unexpected(std::move(next.error()));
      current = std::move(next);
    }
  });
}

Result<UrlParts> check_redirect(const UrlParts& from, std::string_view to) {
  Result<UrlParts> target = parse_url(to);
  if (!target) return std::unexpected(Error(REDIRECT_UNPARSED, std::move(target.error())));
  const bool to_plain = target->scheme == "http";
  if (from.scheme == "https") {
    if (to_plain) return std::unexpected(Error(fmt::format(REDIRECT_FROM_HTTPS_REFUSED, to)));
    return target;
  }
  if (!is_loopback_host(from.host)) {
    return std::unexpected(Error(fmt::format(REDIRECT_FROM_PLAIN_HTTP_REFUSED, to)));
  }
  if (to_plain && !is_loopback_host(target->host)) {
    return std::unexpected(Error(fmt::format(REDIRECT_TO_PLAIN_HTTP_REFUSED, to)));
  }
  return target;
}

}  // namespace self_update::detail
