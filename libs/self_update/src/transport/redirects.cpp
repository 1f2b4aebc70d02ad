/*
 * Runs one exchange per hop, feeding each redirect's resolved and checked target into the next,
 * until a hop fails, ends without a redirect or passes the limit. The two flags belong to
 * get_marking_stage, which reads them once the loop has returned.
 */
#include "transport/redirects.hpp"

#include <fmt/format.h>

#include <utility>

#include "transport/response_head.hpp"
#include "transport/transport_error.hpp"

namespace self_update::detail {

Status get_following_redirects(std::string_view url, int max_redirects, const Exchange& exchange) {
  return get_marking_stage([&](bool& head_delivered, bool& handler_stopped) -> Status {
    Result<UrlParts> current = parse_url(url);
    if (!current) return std::unexpected(std::move(current.error()));
    for (int redirects = 0;; ++redirects) {
      HopOutcome outcome;
      Status hop = exchange(*current, outcome);
      // Copied before the failure check, because a failed hop's flags decide how its error is
      // reported.
      head_delivered = outcome.head_delivered;
      handler_stopped = outcome.handler_stopped;
      if (!hop) return hop;
      if (!outcome.location) {
        if (!outcome.head_delivered) return std::unexpected(Error("Empty reply from server"));
        return {};
      }
      // With a limit of 2 the third redirect fails; with 0 the first does.
      if (redirects >= max_redirects) {
        return std::unexpected(
            Error(fmt::format("Maximum ({}) redirects followed", max_redirects)));
      }
      Result<UrlParts> next =
          check_redirect(*current, resolve_location(*current, *outcome.location));
      if (!next) return std::unexpected(std::move(next.error()));
      current = std::move(next);
    }
  });
}

}  // namespace self_update::detail
