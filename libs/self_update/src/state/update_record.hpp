#pragma once

// The update record: what the self-update keeps between runs for one pair of
// executable path and feed URL. A JSON document of our own (format 1), read
// through one strict parser: it is outside input, so every member is checked
// for its type and range, unknown members are refused, and nothing in it is
// trusted more than a freshly fetched announcement would be.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/error.hpp"

namespace self_update {

// Largest record read, in bytes.
inline constexpr std::size_t RECORD_SIZE_LIMIT = 64 * 1024;

// Outcomes kept per record: the oldest beyond this are dropped.
inline constexpr std::size_t RECORD_OUTCOME_LIMIT = 8;

// The last fetch of the feed. A record keeps a body only when it is valid
// UTF-8 (JSON holds text): a fetch whose body is not, or whose body would
// make the record too long, is written as `ok` false with an empty failure,
// which means "fetched at `at`, nothing kept".
struct FeedFetch {
  std::int64_t at = 0;  // seconds since the Unix epoch (system clock), not negative
  bool ok = false;      // a 2xx response was received whole
  std::string body;     // ok: the response body as received (<= 64 KiB); !ok: empty
  std::string failure;  // !ok: the failure line as it was printed; ok: empty
  friend bool operator==(const FeedFetch&, const FeedFetch&) = default;
};

// What identifies an announcement: an outcome holds only for the very same
// announced build.
struct AnnouncementKey {
  std::string version;    // version_available as received
  std::string url;        // download_url
  std::string sha256;     // sha256 as received
  std::string signature;  // signature_hex as received ("" when absent)
  friend bool operator==(const AnnouncementKey&, const AnnouncementKey&) = default;
};

enum class OutcomeKind {
  started,      // an agent was started and has recorded nothing yet
  interrupted,  // an agent ended without recording an outcome (killed); see `interrupted`
  succeeded,    // the build was swapped in (or was already in place)
  refused,      // refused for good: signature, marker, platform or size
  failed,       // worth retrying after a back-off: digest, transport, swap
};

struct UpdateOutcome {
  AnnouncementKey key;
  OutcomeKind kind = OutcomeKind::started;
  std::int64_t at = 0;            // when it was recorded (seconds since the epoch), not negative
  std::string line;               // the line a run prints for it (success or failure line)
  bool line_is_error = false;     // the line belongs on standard error
  bool shown = false;             // a run has printed `line` already
  std::uint32_t failures = 0;     // failed outcomes in a row (the back-off doubles with each)
  std::uint32_t interrupted = 0;  // agents that ended without recording an outcome
  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

struct UpdateRecord {
  std::string executable;  // the executable path this record is for (UTF-8)
  std::string feed_url;    // the feed URL this record is for
  std::optional<FeedFetch> fetch;
  // The announcement handed to the background agent: the feed body it came
  // from, verbatim (parsed again by the agent as a fetched one would be).
  std::optional<std::string> handed;
  std::vector<UpdateOutcome> outcomes;  // at most RECORD_OUTCOME_LIMIT, oldest first

  friend bool operator==(const UpdateRecord&, const UpdateRecord&) = default;

  // The (first) outcome recorded for `key`, or nullptr.
  UpdateOutcome* find(const AnnouncementKey& key);
  const UpdateOutcome* find(const AnnouncementKey& key) const;
  // The outcome for `key`; when missing, a new one (kind started, all else
  // zero) appended as the newest, and the oldest dropped beyond
  // RECORD_OUTCOME_LIMIT. The reference lasts until `outcomes` changes.
  UpdateOutcome& upsert(const AnnouncementKey& key);
};

// The text, one line of JSON with the members in this order (all of them
// always present; S a string, I an integer):
//   {"format":1,"executable":S,"feed_url":S,
//    "fetch":null or {"at":I,"ok":true|false,"body":S,"failure":S},
//    "handed":null or S,
//    "outcomes":[{"version":S,"url":S,"sha256":S,"signature":S,
//                 "kind":"started"|"interrupted"|"succeeded"|"refused"|"failed",
//                 "at":I,"line":S,
//                 "line_is_error":true|false,"shown":true|false,
//                 "failures":I,"interrupted":I}, ...]}
// Times are integers from 0 to 2^63-1, counts from 0 to 2^32-1 (no fraction
// or exponent); `outcomes` holds at most RECORD_OUTCOME_LIMIT; in `fetch`,
// `ok` true goes with an empty failure and `ok` false with an empty body.

// Parses a record, checked in this order, the first fault found giving its
// message (exactly; <name> is a member's path such as 'fetch.at' or
// 'outcomes[2].kind'):
//   "Update record exceeds 65536 bytes"
//   "Update record is not valid JSON" (also strings that are not UTF-8,
//       unpaired surrogate escapes, numbers out of the double's range)
//   "Update record member '<name>' occurs more than once" (in any object)
//   "Update record is not of format 1" (not an object, or no integer
//       member "format" equal to 1)
//   "Update record has an unexpected member '<name>'"
//   "Update record lacks member '<name>'"
//   "Update record member '<name>' has the wrong type or value"
// Members are checked in the order the format lists them, an object's
// unexpected members (the first in byte order of names) before its own.
// Throws nothing but std::bad_alloc.
[[nodiscard]] Result<UpdateRecord> parse_update_record(std::string_view text);

// The record as text that parse_update_record reads back: a record it could
// have returned comes back equal when the text fits. Any other is written as
// the nearest one it could return: a text that is not UTF-8 with each
// ill-formed part as U+FFFD, except a fetch body (dropped: `ok` false, empty
// failure) and `handed` (null); a negative time as 0; only the newest
// RECORD_OUTCOME_LIMIT outcomes; `ok` true with an empty failure, `ok` false
// with an empty body. Never longer than RECORD_SIZE_LIMIT: while the text is
// too long, in turn, the fetch body is dropped as above, `handed` becomes
// null, the failure line and every outcome's line are cut (at a character's
// start) to the same length, halved each time down to empty, the oldest
// outcomes are dropped one at a time, and the executable path and feed URL
// are cut the same way as the lines (so a record that long no longer matches
// its pair). Throws nothing but std::bad_alloc.
std::string serialize_update_record(const UpdateRecord& record);

// The record file's name for a pair of executable path and feed URL:
// "record-", the first 16 lower-case hexadecimal digits of the SHA-256 of
// the path, a NUL byte and the URL, and ".json". The lock of an executable:
// "lock-" and the first 16 digits of the SHA-256 of its path.
std::string record_file_name(std::string_view executable, std::string_view feed_url);
std::string lock_file_name(std::string_view executable);
// Whether `name` has the form record_file_name gives (the agent's argument).
bool is_record_file_name(std::string_view name);

}  // namespace self_update
