/*
 * Works out the feed address, fetches and parses the feed, and passes a valid announcement to
 * on_update_announced. fetch_feed reports failure inside the FeedCheck it returns, leaving the
 * announcement unset, and check_update_feed branches on that.
 */
#include "self_update/feed.hpp"

#include <fmt/format.h>

#include "download.hpp"
#include "messages.hpp"

namespace self_update {

std::string_view builtin_feed_url() { return BRENQUIL_UPDATE_FEED_URL; }

// A variable that is set but empty still wins over the built-in address, and check_update_feed
// then returns without fetching.
std::string feed_url(std::optional<std::string_view> env_value, std::string_view builtin) {
  return std::string(env_value ? *env_value : builtin);
}

void run_startup_update_check(const std::shared_ptr<Updater>& updater,
                              std::optional<std::string_view> env_value) {
  check_update_feed(updater, feed_url(env_value, builtin_feed_url()));
}

FeedCheck fetch_feed(Updater& updater, std::string_view url) {
  FeedCheck check;
  const auto failed = [&check](const Error& error) {
    check.failure_line = fmt::format(msg::CHECK_FAILED_LINE, error.chain());
    check.failure = error;
    return check;
  };
  // Checked before the client is requested, so a refused address causes no fetch.
  if (!download_url_allowed(url)) {
    return failed(Error(fmt::format(msg::INSECURE_FEED_URL, url)));
  }
  auto client = updater.http_client();
  if (!client) return failed(client.error());
  auto response = fetch_bounded(**client, url, FEED_CHECK_TIMEOUT, FEED_SIZE_LIMIT);
  if (!response) return failed(response.error());
  if (response->status < 200 || response->status > 299) {
    return failed(Error(fmt::format(msg::FEED_HTTP_ERROR, http_status_text(response->status))));
  }
  auto announcement = parse_update_metadata(response->body);
  if (!announcement) return failed(announcement.error());
  // The body is moved out only after parsing has read it.
  check.body = std::move(response->body);
  check.announcement = std::move(*announcement);
  return check;
}

void check_update_feed(const std::shared_ptr<Updater>& updater, std::string_view url) {
  if (url.empty()) return;
  FeedCheck check = fetch_feed(*updater, url);
  if (!check.announcement) {
    // The failure line is dropped once the updater is ending.
    if (!updater->ending()) updater->lines().err(check.failure_line);
    return;
  }
  on_update_announced(updater, *check.announcement);
}

}  // namespace self_update
