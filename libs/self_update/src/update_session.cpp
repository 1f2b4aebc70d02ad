// The run's update state: the start-up check through the record, the
// back-offs, the update lock, and the hand-off to the background agent at
// the end of the run.

#include "self_update/update_session.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "self_update/feed.hpp"
#include "self_update/version.hpp"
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
    store.log_failure("[OTA UPDATER] Background update agent not started", spawned.error());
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
    return fmt::format("[OTA UPDATER] Update to v{} continues in the background (log: {})", version,
                       store->log_path_text());
  }
};

UpdateSession::UpdateSession(UpdateSettings settings, std::shared_ptr<LineSink> lines)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.settings = std::move(settings);
  s.lines = std::move(lines);
  if (s.settings.interval) {
    if (const auto interval = parse_update_interval(*s.settings.interval)) {
      s.interval = *interval;
    } else {
      s.lines->err(fmt::format(
          "[OTA UPDATER] Ignoring BRENQUIL_UPDATE_INTERVAL '{}': not a whole number of seconds "
          "from 0 to {}; checking every {} seconds",
          *s.settings.interval, UPDATE_INTERVAL_MAX, UPDATE_INTERVAL_DEFAULT));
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
    auto store = RecordStore::open(s.settings, updater->executable_path(), url);
    if (!store) {
      if (!store.error().message().empty()) {
        s.lines->err(
            fmt::format("[OTA UPDATER] Update state not used: {}", store.error().message()));
      }
    } else {
      s.store.emplace(std::move(*store));
    }
  }
  if (!s.store) {
    check_update_feed(updater, url);
    return;
  }

  const std::int64_t now = unix_time_now();
  std::optional<UpdateMetadata> announcement;
  {
    const std::lock_guard guard(s.mutex);
    RecordStore& store = *s.store;
    // Most runs find nothing to change: no agent started, no outcome to show.
    UpdateRecord look = store.record();
    const bool started = mark_interrupted_agents(look);
    if (started || take_unshown_outcome(look)) {
      const bool agent_at_work = started && store.lock_is_held();
      store.update(
          [&](UpdateRecord& record) {
            const bool interrupted = !agent_at_work && mark_interrupted_agents(record);
            s.pending = take_unshown_outcome(record);
            return interrupted || s.pending.has_value();
          },
          *s.lines);
    }

    const UpdateRecord& record = store.record();
    bool fresh = record.fetch && fetch_is_fresh(*record.fetch, now, s.interval);
    if (fresh && record.fetch->ok) {
      auto parsed = parse_update_metadata(record.fetch->body);
      if (parsed) {
        announcement = std::move(*parsed);
        s.feed_body = record.fetch->body;
      } else {
        fresh = false;  // checked as a fetched one would be, and fetched again
      }
    }
    if (!fresh) {
      FeedCheck check = fetch_feed(*updater, url);
      FeedFetch fetch;
      fetch.at = now;
      if (check.announcement) {
        fetch.ok = true;
        fetch.body = check.body;
        s.feed_body = std::move(check.body);
        announcement = std::move(check.announcement);
      } else {
        fetch.failure = check.failure_line;
        if (!updater->ending()) s.lines->err(check.failure_line);
        if (check.failure) store.log_failure(check.failure_line, *check.failure);
      }
      store.update(
          [&](UpdateRecord& r) {
            r.fetch = fetch;
            // A new look at the feed gives interrupted agents another chance.
            for (UpdateOutcome& outcome : r.outcomes) outcome.interrupted = 0;
            return true;
          },
          *s.lines);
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
    s.store->log_failure("[OTA UPDATER] Update lock not used", lock.error());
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
  std::optional<AnnouncementKey> shown;
  if (s.pending) {
    if (s.pending->line_is_error) {
      s.lines->err(s.pending->line);
    } else {
      s.lines->out(s.pending->line);
    }
    shown = s.pending->key;
    s.pending.reset();
  }

  // A task that never began, or whose download the end of the run cut
  // short, goes on in the agent.
  const bool unfinished = s.task == TaskState::announced || s.task == TaskState::downloading ||
                          s.task == TaskState::abandoned;
  if (!unfinished || !s.store || !s.background_allowed || !s.candidate) return;
  const UpdateMetadata& announcement = *s.candidate;
  const AnnouncementKey key = key_of(announcement);
  if (const UpdateOutcome* outcome = s.store->record().find(key); outcome != nullptr) {
    // A task that never reached its first request meets its back-off here.
    if (s.task == TaskState::announced && backed_off(*outcome, unix_time_now(), s.interval)) {
      if (shown != key) s.lines->err(outcome->line);
      return;
    }
    if (outcome->interrupted >= AGENT_INTERRUPTION_LIMIT) return;
  }
  if (!s.lock) {
    auto lock = s.store->try_lock();
    if (!lock) return;
    if (!lock->has_value()) {
      s.lines->out(s.background_line(announcement.version_available));
      return;
    }
    s.lock = std::move(**lock);
  }
  const auto& executable = updater.executable_path();
  if (!executable) return;
  if (start_agent(*s.store, *executable, key, s.feed_body, *s.lock, *s.lines)) {
    s.lines->out(s.background_line(announcement.version_available));
  }
  s.lock.reset();  // the agent holds it now
}

}  // namespace self_update
