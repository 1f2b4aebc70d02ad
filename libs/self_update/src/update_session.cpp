// The run's update state: the start-up check through the record, the
// back-offs, the update lock, and the hand-off to the background agent at
// the end of the run.

#include "self_update/update_session.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "announcement/version.hpp"
#include "messages.hpp"
#include "self_update/feed.hpp"
#include "state/agent_process.hpp"
#include "state/agent_spawn.hpp"
#include "state/record_store.hpp"
#include "state/update_record.hpp"
#include "unicode/to_utf8.hpp"

namespace self_update {

std::optional<std::int64_t> parse_update_interval(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.size() > 7) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > UPDATE_INTERVAL_MAX) return std::nullopt;
  return value;
}

bool is_agent_argument(std::string_view argument) {
  return argument.starts_with("--brenquil-update-agent");
}

namespace {

// How the task of this run's announcement stands, as the hooks saw it.
enum class TaskState {
  none,         // nothing announced
  announced,    // accepted; the task has not reached its first request
  downloading,  // under way in this run, holding the update lock
  elsewhere,    // another process holds the lock
  backed_off,   // not tried: a recorded outcome holds
  abandoned,    // cut short by the end of the run, still holding the lock
  finished,     // ended with a result in this run
};

// Hands the update of `key` to a new agent, which inherits `lock`: the
// record names the announcement first, so that the agent finds it there.
bool start_agent(RecordStore& store, const std::filesystem::path& executable,
                 const AnnouncementKey& key, const std::string& feed_body, const UpdateLock& lock,
                 LineSink& lines) {
  auto log = store.folder().open_log(AGENT_LOG_NAME);
  if (!log) return false;
  const std::int64_t now = unix_time_now();
  const bool recorded = store.update(
      [&](UpdateRecord& record) {
        record.handed = feed_body;
        UpdateOutcome& outcome = record.upsert(key);
        outcome.kind = OutcomeKind::started;
        outcome.at = now;
        outcome.line.clear();
        outcome.shown = false;
        return true;
      },
      lines);
  // A feed body too large for the record is not handed on: the run's
  // download is then abandoned as without state.
  if (!recorded || store.record().handed != feed_body) return false;
  AgentLaunch launch;
  launch.executable = executable;
  launch.arguments = {std::string(AGENT_ARGUMENT), store.record_name(),
                      std::to_string(lock_handle_in_agent(lock.native_handle()))};
  launch.log = log->native_handle();
  launch.lock = lock.native_handle();
  launch.working_directory = store.folder().path();
  if (auto spawned = spawn_agent(launch); !spawned) {
    store.log_failure(msg::AGENT_NOT_STARTED, spawned.error());
    return false;
  }
  return true;
}

}  // namespace

struct UpdateSession::State {
  UpdateSettings settings;
  std::shared_ptr<LineSink> lines;
  std::int64_t interval = UPDATE_INTERVAL_DEFAULT;
  bool background_allowed = true;

  std::mutex mutex;
  std::optional<RecordStore> store;      // nullopt: no state is kept in this run
  std::optional<UpdateLock> lock;        // held while this run's download is under way
  std::optional<UpdateOutcome> pending;  // the last agent's outcome, to show after the report
  std::string feed_body;                 // the body the announcement came in
  std::optional<UpdateMetadata> candidate;
  TaskState task = TaskState::none;

  // The line that says the update goes on in the agent.
  std::string background_line(std::string_view version) const {
    return fmt::format(msg::BACKGROUND_LINE, version, store->log_path_text());
  }

  // The steps of the start-up check, each under `mutex`.
  void open_store(const Updater& updater, const std::string& url);
  void take_agent_outcome();
  bool use_recorded_fetch(std::int64_t now, std::optional<UpdateMetadata>& announcement);
  std::optional<UpdateMetadata> fetch_and_record(Updater& updater, const std::string& url,
                                                 std::int64_t now);
  // The steps of finish(), under `mutex`.
  std::optional<AnnouncementKey> show_pending();
  void hand_to_agent(const Updater& updater, const std::optional<AnnouncementKey>& shown);
};

// The record store of this executable and `url`, or none for this run,
// saying why when there is something to say.
void UpdateSession::State::open_store(const Updater& updater, const std::string& url) {
  auto opened = RecordStore::open(settings, updater.executable_path(), url);
  if (opened) {
    store.emplace(std::move(*opened));
  } else if (!opened.error().message().empty()) {
    lines->err(fmt::format(msg::STATE_NOT_USED_LINE, opened.error().message()));
  }
}

// Agents no longer running are marked interrupted, and the last agent's
// outcome not shown yet is kept to show after the report. Most runs find
// nothing to change: no agent started, no outcome to show.
void UpdateSession::State::take_agent_outcome() {
  UpdateRecord look = store->record();
  const bool started = mark_interrupted_agents(look);
  if (!started && !take_unshown_outcome(look)) return;
  const bool agent_at_work = started && store->lock_is_held();
  store->update(
      [&](UpdateRecord& record) {
        const bool interrupted = !agent_at_work && mark_interrupted_agents(record);
        pending = take_unshown_outcome(record);
        return interrupted || pending.has_value();
      },
      *lines);
}

// Whether the recorded fetch is fresh enough to use; when it succeeded, its
// announcement. A recorded body that no longer parses is fetched again.
bool UpdateSession::State::use_recorded_fetch(std::int64_t now,
                                              std::optional<UpdateMetadata>& announcement) {
  const UpdateRecord& record = store->record();
  if (!record.fetch || !fetch_is_fresh(*record.fetch, now, interval)) return false;
  if (!record.fetch->ok) return true;
  auto parsed = parse_update_metadata(record.fetch->body);
  if (!parsed) return false;  // checked as a fetched one would be, and fetched again
  announcement = std::move(*parsed);
  feed_body = record.fetch->body;
  return true;
}

// Fetches the feed and records what came; a failure is printed and logged.
std::optional<UpdateMetadata> UpdateSession::State::fetch_and_record(Updater& updater,
                                                                     const std::string& url,
                                                                     std::int64_t now) {
  FeedCheck check = fetch_feed(updater, url);
  FeedFetch fetch;
  fetch.at = now;
  if (check.announcement) {
    fetch.ok = true;
    fetch.body = check.body;
    feed_body = std::move(check.body);
  } else {
    fetch.failure = check.failure_line;
    if (!updater.ending()) lines->err(check.failure_line);
    if (check.failure) store->log_failure(check.failure_line, *check.failure);
  }
  store->update(
      [&](UpdateRecord& r) {
        r.fetch = fetch;
        // A new look at the feed gives interrupted agents another chance.
        for (UpdateOutcome& outcome : r.outcomes) outcome.interrupted = 0;
        return true;
      },
      *lines);
  return std::move(check.announcement);
}

UpdateSession::UpdateSession(UpdateSettings settings, std::shared_ptr<LineSink> lines)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.settings = std::move(settings);
  s.lines = std::move(lines);
  if (s.settings.interval) {
    if (const auto interval = parse_update_interval(*s.settings.interval)) {
      s.interval = *interval;
    } else {
      s.lines->err(fmt::format(msg::INTERVAL_IGNORED_LINE, *s.settings.interval,
                               UPDATE_INTERVAL_MAX, UPDATE_INTERVAL_DEFAULT));
    }
  }
  const bool ci = s.settings.ci && !s.settings.ci->empty();
  const bool off = s.settings.background && *s.settings.background == "0";
  s.background_allowed = !ci && !off;
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::run_startup_check(const std::shared_ptr<Updater>& updater) {
  State& s = *state_;
  const std::string url = feed_url(s.settings.feed, builtin_feed_url());
  if (url.empty()) return;

  {
    const std::lock_guard guard(s.mutex);
    s.open_store(*updater, url);
  }
  if (!s.store) {
    check_update_feed(updater, url);
    return;
  }

  const std::int64_t now = unix_time_now();
  std::optional<UpdateMetadata> announcement;
  {
    const std::lock_guard guard(s.mutex);
    s.take_agent_outcome();
    if (!s.use_recorded_fetch(now, announcement)) {
      announcement = s.fetch_and_record(*updater, url, now);
    }
  }
  if (announcement) on_update_announced(updater, *announcement);
}

void UpdateSession::announced(const UpdateMetadata& announcement) {
  State& s = *state_;
  const std::lock_guard guard(s.mutex);
  if (s.candidate) return;  // the first announcement of the run is the one handed on
  s.candidate = announcement;
  s.task = TaskState::announced;
}

TaskHooks::Begin UpdateSession::begin_download(const UpdateMetadata& announcement) {
  State& s = *state_;
  const std::lock_guard guard(s.mutex);
  const bool ours = s.candidate && s.candidate->version_available == announcement.version_available;
  if (!s.store || !ours) return Begin::proceed;

  const AnnouncementKey key = key_of(announcement);
  if (const UpdateOutcome* outcome = s.store->record().find(key);
      outcome != nullptr && backed_off(*outcome, unix_time_now(), s.interval)) {
    s.lines->err(outcome->line);
    if (s.pending && s.pending->key == key) s.pending.reset();  // shown now
    s.task = TaskState::backed_off;
    return Begin::backed_off;
  }
  auto lock = s.store->try_lock();
  if (!lock) {
    // The lock cannot be had at all: update as if no state were kept.
    s.store->log_failure(msg::LOCK_NOT_USED, lock.error());
    s.store.reset();
    s.task = TaskState::downloading;
    return Begin::proceed;
  }
  if (!lock->has_value()) {
    s.lines->out(s.background_line(announcement.version_available));
    s.task = TaskState::elsewhere;
    return Begin::elsewhere;
  }
  s.lock = std::move(**lock);
  s.task = TaskState::downloading;
  return Begin::proceed;
}

void UpdateSession::finished(const UpdateMetadata& announcement, const TaskEnd& end) {
  State& s = *state_;
  const std::lock_guard guard(s.mutex);
  const bool ours = s.candidate && s.candidate->version_available == announcement.version_available;
  if (!ours) return;
  s.task = TaskState::finished;
  if (s.store) {
    if (end.error != nullptr) s.store->log_failure(end.line, *end.error);
    const std::int64_t now = unix_time_now();
    s.store->update(
        [&](UpdateRecord& record) {
          apply_outcome(record, key_of(announcement), end, {}, /*shown=*/true, now);
          return true;
        },
        *s.lines);
  }
  s.lock.reset();
}

void UpdateSession::abandoned(const UpdateMetadata& announcement) {
  State& s = *state_;
  const std::lock_guard guard(s.mutex);
  const bool ours = s.candidate && s.candidate->version_available == announcement.version_available;
  if (ours && (s.task == TaskState::announced || s.task == TaskState::downloading)) {
    s.task = TaskState::abandoned;
  }
}

void UpdateSession::finish(Updater& updater, const std::function<void()>& wait_for_tasks) {
  updater.shutdown();
  wait_for_tasks();

  State& s = *state_;
  const std::lock_guard guard(s.mutex);
  const std::optional<AnnouncementKey> shown = s.show_pending();
  // A task that never began, or whose download the end of the run cut
  // short, goes on in the agent.
  const bool unfinished = s.task == TaskState::announced || s.task == TaskState::downloading ||
                          s.task == TaskState::abandoned;
  if (!unfinished || !s.store || !s.background_allowed || !s.candidate) return;
  s.hand_to_agent(updater, shown);
}

// Prints the last agent's outcome not shown yet; returns its key.
std::optional<AnnouncementKey> UpdateSession::State::show_pending() {
  if (!pending) return std::nullopt;
  if (pending->line_is_error) {
    lines->err(pending->line);
  } else {
    lines->out(pending->line);
  }
  std::optional<AnnouncementKey> shown = pending->key;
  pending.reset();
  return shown;
}

// Starts the agent for the run's unfinished update, unless its recorded
// outcome holds it back or another process has the update lock.
void UpdateSession::State::hand_to_agent(const Updater& updater,
                                         const std::optional<AnnouncementKey>& shown) {
  const UpdateMetadata& announcement = *candidate;
  const AnnouncementKey key = key_of(announcement);
  if (const UpdateOutcome* outcome = store->record().find(key); outcome != nullptr) {
    // A task that never reached its first request meets its back-off here.
    if (task == TaskState::announced && backed_off(*outcome, unix_time_now(), interval)) {
      if (shown != key) lines->err(outcome->line);
      return;
    }
    if (outcome->interrupted >= AGENT_INTERRUPTION_LIMIT) return;
  }
  if (!lock) {
    auto taken = store->try_lock();
    if (!taken) return;
    if (!taken->has_value()) {
      lines->out(background_line(announcement.version_available));
      return;
    }
    lock = std::move(**taken);
  }
  const auto& executable = updater.executable_path();
  if (!executable) return;
  if (start_agent(*store, *executable, key, feed_body, *lock, *lines)) {
    lines->out(background_line(announcement.version_available));
  }
  lock.reset();  // the agent holds it now
}

}  // namespace self_update
