#pragma once

// One run's update work with the state kept between runs: the start-up check
// that fetches the feed at most once per interval, the update record of this
// executable and feed, and the hand-off of an unfinished update to the
// background agent when the run ends; and the agent itself, the same
// executable started again with AGENT_ARGUMENT.
//
// The state lives in a per-user folder (see state_folder_path), outside
// input: when it fails a check the run keeps no state at all, says so in one
// line, and updates as if every run were the first.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "self_update/line_sink.hpp"
#include "self_update/updater.hpp"

namespace self_update {

// What the environment says about updates; the program reads the variables,
// the library reads none.
struct UpdateSettings {
  std::optional<std::string> feed;            // BRENQUIL_UPDATE_FEED
  std::optional<std::string> interval;        // BRENQUIL_UPDATE_INTERVAL
  std::optional<std::string> ci;              // CI
  std::optional<std::string> background;      // BRENQUIL_UPDATE_BACKGROUND
  std::optional<std::string> xdg_state_home;  // XDG_STATE_HOME (POSIX)
  std::optional<std::string> home;            // HOME (POSIX)
  std::optional<std::string> local_app_data;  // LOCALAPPDATA (Windows)
  // Makes network text safe for one line of the log, as the console does.
  std::function<std::string(std::string_view)> escape;
};

// The check interval's default and bounds, in seconds.
inline constexpr std::int64_t UPDATE_INTERVAL_DEFAULT = 6 * 60 * 60;
inline constexpr std::int64_t UPDATE_INTERVAL_MAX = 7 * 24 * 60 * 60;

// The interval BRENQUIL_UPDATE_INTERVAL asks for: a whole number of seconds
// from 0 to UPDATE_INTERVAL_MAX. Anything else is nullopt (the caller says so
// and keeps the default).
std::optional<std::int64_t> parse_update_interval(std::string_view text);

// The first argument that makes the program the background agent. Private:
// it appears in no help, usage, manual page or completion.
inline constexpr std::string_view AGENT_ARGUMENT = "--brenquil-update-agent-v1";
// Whether `argument` (the first one) asks for an agent of any version.
bool is_agent_argument(std::string_view argument);

// The run's side. Create it before the Updater and pass it as the Updater's
// hooks (UpdaterConfig::hooks). Thread-safe. The lines it prints, besides
// those named below: a task held back by its recorded outcome prints that
// outcome's line (err); one whose update lock another process holds prints
// the "... continues in the background ..." line of finish() (out). Its log
// lines are those of the record store (state/record_store.hpp) and
//   "[OTA UPDATER] Update lock not used: <reason>"             the run updates without state
//   "[OTA UPDATER] Background update agent not started: <reason>"
class UpdateSession final : public TaskHooks {
 public:
  // Prints, when settings.interval is not a valid interval (err):
  //   "[OTA UPDATER] Ignoring BRENQUIL_UPDATE_INTERVAL '<value>': not a whole number of
  //    seconds from 0 to 604800; checking every 21600 seconds"
  UpdateSession(UpdateSettings settings, std::shared_ptr<LineSink> lines);
  ~UpdateSession() override;
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // The start-up check. With no feed URL (BRENQUIL_UPDATE_FEED, else the
  // built-in one) it returns at once and touches nothing. Otherwise, when the
  // record of this executable and feed holds a fetch younger than the
  // interval (a failed one: than an hour, or the interval if shorter), uses
  // it without a request; else fetches the feed as check_update_feed does
  // and records what came. A valid announcement goes to on_update_announced.
  // Lines (err):
  //   "[OTA UPDATER] Update state not used: <reason>"   the state folder or record refused
  //   "[OTA UPDATER] Update check failed: <reason>"     as check_update_feed (feed.hpp)
  void run_startup_check(const std::shared_ptr<Updater>& updater);

  // At the end of the run, after the report: ends the updater's work
  // (Updater::shutdown), lets `wait_for_tasks` return once no task runs,
  // then prints the last agent's outcome not shown yet (its line as the
  // agent recorded it), and when the run's update did not finish (its
  // download cut short, or not yet begun) starts the background agent for it
  // and prints (out)
  //   "[OTA UPDATER] Update to v<version> continues in the background (log: <log path>)"
  // Never waits for the agent.
  void finish(Updater& updater, const std::function<void()>& wait_for_tasks);

  void announced(const UpdateMetadata& announcement) override;
  Begin begin_download(const UpdateMetadata& announcement) override;
  void finished(const UpdateMetadata& announcement, const TaskEnd& end) override;
  void abandoned(const UpdateMetadata& announcement) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The background agent: `arguments` are the process's arguments after the
// program's name, the first being AGENT_ARGUMENT. Finishes the update that a
// run handed over in its record, writing its lines to the log, records the
// outcome and returns the exit status. Lines:
//   "brenquil-pipeline: malformed update agent invocation"   err; returns 2, changes nothing
//   "[OTA UPDATER] Background update agent: <reason>"        err; returns 1 (the record store
//                                                             not opened; <reason> with causes)
// and in the log (after each line's time and process id, network text
// escaped), besides the update task's own lines:
//   "[OTA UPDATER] Background update agent: no update lock: <reason>"        returns 1
//   "[OTA UPDATER] Background update agent: <announcement's error>"          returns 1
//   "[OTA UPDATER] Background update agent: nothing handed over"             returns 0
//   "[OTA UPDATER] Background update agent: the handed update is no longer pending"
//                                                                             returns 0
int run_update_agent(std::span<const std::string> arguments, const UpdateSettings& settings,
                     LineSink& lines);

}  // namespace self_update
