#pragma once

// The update record of one executable and feed in the state folder, with
// the update lock and the log beside it: what the run and the agent share.
// Every change is read-modify-write against the file as it is now, so that
// a run and an agent that both write lose neither's change but at the same
// instant.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/error.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/update_metadata.hpp"
#include "self_update/update_session.hpp"
#include "self_update/updater.hpp"
#include "state/state_folder.hpp"
#include "state/update_record.hpp"

namespace self_update {

// A record stamped more than this ahead of the clock counts as stale.
inline constexpr std::int64_t CLOCK_TOLERANCE_SECONDS = 5 * 60;
// The longest any recorded outcome holds back an update.
inline constexpr std::int64_t OUTCOME_HOLD_MAX_SECONDS = 7 * 24 * 60 * 60;
// The first back-off after a failure worth retrying; it doubles with each.
inline constexpr std::int64_t RETRY_BACKOFF_FIRST_SECONDS = 60;
// Agents ended without an outcome after which none is started for the same
// announcement until the feed is checked again.
inline constexpr std::uint32_t AGENT_INTERRUPTION_LIMIT = 3;
// The longest a change of the record waits for another's to end.
inline constexpr std::chrono::milliseconds RECORD_LOCK_PATIENCE{2000};
// The log's name in the state folder.
inline constexpr std::string_view AGENT_LOG_NAME = "agent.log";

// Seconds since the Unix epoch by the system clock.
std::int64_t unix_time_now();

// "2027-01-02T17:30:00Z [1234] ": what each log line begins with.
std::string log_line_prefix(std::int64_t unix_time, std::uint64_t process_id);

AnnouncementKey key_of(const UpdateMetadata& announcement);

// Whether `outcome` holds its announcement back at `now`: a refusal for
// OUTCOME_HOLD_MAX_SECONDS, a failure for RETRY_BACKOFF_FIRST_SECONDS
// doubled with each failure in a row, at most `interval` (and at most
// OUTCOME_HOLD_MAX_SECONDS). An outcome stamped in the future beyond the
// tolerance holds nothing back.
bool backed_off(const UpdateOutcome& outcome, std::int64_t now, std::int64_t interval);

// Whether a recorded fetch is used again at `now`: a successful one while
// younger than `interval`, a failed one while younger than an hour (or the
// interval, when shorter). One stamped in the future beyond the tolerance,
// or whose body was too large to keep, is fetched again.
bool fetch_is_fresh(const FeedFetch& fetch, std::int64_t now, std::int64_t interval);

// Outcomes of agents that are no longer running (`started`, while nobody
// holds the lock) become `interrupted`, counted. True when any changed.
bool mark_interrupted_agents(UpdateRecord& record);

// The newest outcome with a line that no run has shown yet, marked shown
// (and every older one with it); nullopt when there is none.
std::optional<UpdateOutcome> take_unshown_outcome(UpdateRecord& record);

// Records how a task for `key` ended: `success_line` is the line a run
// shows for a success (empty when the run printed it already).
void apply_outcome(UpdateRecord& record, const AnnouncementKey& key, const TaskEnd& end,
                   std::string success_line, bool shown, std::int64_t now);

class RecordStore {
 public:
  // The store of `executable` and `feed_url`: the state folder opened and
  // checked, the record read (a missing, malformed or foreign record counts
  // as empty and is replaced at the first change). An error whose message
  // is empty means there is no state to keep and nothing to say (no HOME or
  // LOCALAPPDATA, an executable path that is unknown or not Unicode);
  // otherwise the message names the path and the reason.
  [[nodiscard]] static Result<RecordStore> open(
      const UpdateSettings& settings, const std::optional<std::filesystem::path>& executable,
      std::string_view feed_url);

  // The agent's store: the record `record_name`, which must exist, be
  // well-formed and be the record of the executable and feed it names.
  // Errors, besides the state folder's and the record reader's:
  //   "No state folder: HOME or LOCALAPPDATA is not set"
  //   "No update record <record_name>"
  //   "Update record <record_name> names another executable or feed"
  [[nodiscard]] static Result<RecordStore> open_for_agent(const UpdateSettings& settings,
                                                          std::string_view record_name);

  const UpdateRecord& record() const { return record_; }
  const std::string& record_name() const { return record_name_; }
  const StateFolder& folder() const { return folder_; }

  // Applies `change` to the record as it is on disk now (or the one in
  // memory when the file is missing or unusable) and writes it when `change`
  // returns true. True when nothing needed writing or the write succeeded.
  // A failed write says, once per store, on `lines.err` (and each time in
  // the log, with the reason's causes):
  //   "[OTA UPDATER] Update state not saved: <reason>"
  bool update(const std::function<bool(UpdateRecord&)>& change, LineSink& lines);

  // The update lock of the executable, without waiting (nullopt: held).
  [[nodiscard]] Result<std::optional<UpdateLock>> try_lock() const;
  [[nodiscard]] Result<UpdateLock> adopt_lock(NativeHandle handle) const;
  // Whether some process holds the update lock now (an error counts as yes).
  bool lock_is_held() const;

  // Appends `line` to the log, escaped, after the log's prefix.
  void log(std::string_view line) const;
  // Logs `line` with its failure's whole chain in place of its last message.
  void log_failure(std::string_view line, const Error& error) const;
  // The log's path as shown in lines.
  std::string log_path_text() const;

 private:
  RecordStore(StateFolder folder, const UpdateSettings& settings, std::string executable,
              std::string feed_url);
  void read();

  StateFolder folder_;
  std::function<std::string(std::string_view)> escape_;
  std::string executable_;
  std::string feed_url_;
  std::string record_name_;
  std::string lock_name_;
  UpdateRecord record_;
  bool save_failure_reported_ = false;
};

}  // namespace self_update
