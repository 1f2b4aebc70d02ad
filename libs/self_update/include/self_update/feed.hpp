#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/updater.hpp"

namespace self_update {

// Whole time a start-up check may take (connection, TLS and body) and the
// largest announcement it reads.
inline constexpr std::chrono::milliseconds FEED_CHECK_TIMEOUT{2000};
inline constexpr std::size_t FEED_SIZE_LIMIT = 64 * 1024;

// The feed URL built into the program (empty when none).
std::string_view builtin_feed_url();

// The URL to check: the value of the BRENQUIL_UPDATE_FEED variable when it is
// set (an empty value turns the check off), otherwise `builtin`. Empty: no check.
std::string feed_url(std::optional<std::string_view> env_value, std::string_view builtin);

// The start-up update check. `env_value` is the BRENQUIL_UPDATE_FEED variable
// (nullopt when unset); with no URL from it or the built-in default this
// returns at once and loads nothing of the network stack. Otherwise fetches
// one announcement record (JSON, at most FEED_SIZE_LIMIT bytes, within
// FEED_CHECK_TIMEOUT in all) from a URL that obeys the download transport
// policy and hands a valid record to on_update_announced. Blocks the caller
// for at most about FEED_CHECK_TIMEOUT. Any failure prints one line to the
// err stream and returns:
//   "[OTA UPDATER] Update check failed: <reason>"
// <reason> being the failure's message with its causes ("Request failed:
// Timeout was reached"), the message one of:
//   "Insecure update feed URL rejected. Update announcements must be fetched over HTTPS: <url>"
//   "Update feed returned HTTP error: <code> <reason>"
//   "Invalid update announcement: <reason>"   (update_metadata.hpp)
//   fetch_bounded's errors (download.hpp), or why the HTTP client was not made
void run_startup_update_check(const std::shared_ptr<Updater>& updater,
                              std::optional<std::string_view> env_value);

// The outcome of one fetch of the feed, printed by nobody yet.
struct FeedCheck {
  std::optional<UpdateMetadata> announcement;  // a valid announcement was received
  std::string body;                            // ... in this body, as received
  std::string failure_line;  // otherwise "[OTA UPDATER] Update check failed: <reason>",
                             // the reason being the failure's whole chain of causes
  std::optional<Error> failure;
};

// Fetches the feed at `url` (non-empty) once, as the start-up check does,
// and parses what it sends. Prints nothing. Blocks for at most about
// FEED_CHECK_TIMEOUT.
[[nodiscard]] FeedCheck fetch_feed(Updater& updater, std::string_view url);

// As above with the feed URL given directly (empty: no check).
void check_update_feed(const std::shared_ptr<Updater>& updater, std::string_view url);

}  // namespace self_update
