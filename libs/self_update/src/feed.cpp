/*
 * Checks an update feed once and passes what it announces to on_update_announced. The URL check,
 * client, fetch, HTTP status and parse run in that order. The first to fail reports one line and
 * ends the check, so an announcement is passed on only after all of them succeed.
 */
#include "self_update/feed.hpp"

#include <fmt/format.h>

#include "self_update/download.hpp"

namespace self_update {

std::string_view builtin_feed_url() { return BRENQUIL_UPDATE_FEED_URL; }

// A set but empty env_value still wins over builtin; check_update_feed then returns at once, so an
// empty override turns the check off without a message.
std::string feed_url(std::optional<std::string_view> env_value, std::string_view builtin) {
  return std::string(env_value ? *env_value : builtin);
}

void run_startup_update_check(const std::shared_ptr<Updater>& updater,
                              std::optional<std::string_view> env_value) {
  check_update_feed(updater, feed_url(env_value, builtin_feed_url()));
}

void check_update_feed(const std::shared_ptr<Updater>& updater, std::string_view url) {
  if (url.empty()) return;
  // Once the updater is ending, a failure is dropped without a line.
  const auto failed = [&updater](std::string_view reason) {
    if (updater->ending()) return;
    updater->lines().err(fmt::format("[OTA UPDATER] Update check failed: {}", reason));
  };
  if (!download_url_allowed(url)) {
    failed(fmt::format(
        "Insecure update feed URL rejected. Update announcements must be fetched over HTTPS: {}",
        url));
    return;
  }
  auto client = updater->http_client();
  if (!client) {
    failed(client.error().message());
    return;
  }
  auto response = fetch_bounded(**client, url, FEED_CHECK_TIMEOUT, FEED_SIZE_LIMIT);
  if (!response) {
    failed(response.error().message());
    return;
  }
  if (response->status < 200 || response->status > 299) {
    failed(fmt::format("Update feed returned HTTP error: {}", http_status_text(response->status)));
    return;
  }
  auto announcement = parse_update_metadata(response->body);
  if (!announcement) {
    failed(announcement.error().message());
    return;
  }
  on_update_announced(updater, *announcement);
}

}  // namespace self_update
