// The update record with its folder, lock and log, as the run and the agent
// use them; the rules of back-off and interruption over the record.

#include "state/record_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "messages.hpp"
#include "self_update/file_system.hpp"
#include "unicode/to_utf8.hpp"

namespace self_update {

std::int64_t unix_time_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string log_line_prefix(std::int64_t unix_time, std::uint64_t process_id) {
  using namespace std::chrono;
  const sys_seconds time{seconds(unix_time)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format(msg::LOG_LINE_PREFIX, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     process_id);
}

AnnouncementKey key_of(const UpdateMetadata& announcement) {
  return AnnouncementKey{announcement.version_available, announcement.download_url,
                         announcement.sha256, announcement.signature_hex.value_or("")};
}

bool backed_off(const UpdateOutcome& outcome, std::int64_t now, std::int64_t interval) {
  if (outcome.at > now + CLOCK_TOLERANCE_SECONDS) return false;
  std::int64_t hold = 0;
  switch (outcome.kind) {
    case OutcomeKind::refused:
      hold = OUTCOME_HOLD_MAX_SECONDS;
      break;
    case OutcomeKind::failed: {
      const std::uint32_t doublings =
          std::min<std::uint32_t>(outcome.failures == 0 ? 0 : outcome.failures - 1, 20);
      hold = std::min(RETRY_BACKOFF_FIRST_SECONDS << doublings, interval);
      break;
    }
    case OutcomeKind::started:
    case OutcomeKind::interrupted:
    case OutcomeKind::succeeded:
      return false;
  }
  hold = std::min(hold, OUTCOME_HOLD_MAX_SECONDS);
  return now - outcome.at < hold;
}

bool fetch_is_fresh(const FeedFetch& fetch, std::int64_t now, std::int64_t interval) {
  if (!fetch.ok && fetch.failure.empty()) return false;
  if (fetch.at > now + CLOCK_TOLERANCE_SECONDS) return false;
  const std::int64_t max_age = fetch.ok ? interval : std::min<std::int64_t>(interval, 3600);
  return now - fetch.at < max_age;
}

bool mark_interrupted_agents(UpdateRecord& record) {
  bool changed = false;
  for (UpdateOutcome& outcome : record.outcomes) {
    if (outcome.kind != OutcomeKind::started) continue;
    outcome.kind = OutcomeKind::interrupted;
    ++outcome.interrupted;
    changed = true;
  }
  return changed;
}

std::optional<UpdateOutcome> take_unshown_outcome(UpdateRecord& record) {
  std::optional<UpdateOutcome> newest;
  for (UpdateOutcome& outcome : record.outcomes) {
    if (outcome.shown || outcome.line.empty()) continue;
    const bool ended = outcome.kind == OutcomeKind::succeeded ||
                       outcome.kind == OutcomeKind::refused || outcome.kind == OutcomeKind::failed;
    if (!ended) continue;
    outcome.shown = true;
    if (!newest || outcome.at >= newest->at) newest = outcome;
  }
  return newest;
}

void apply_outcome(UpdateRecord& record, const AnnouncementKey& key, const TaskEnd& end,
                   std::string success_line, bool shown, std::int64_t now) {
  UpdateOutcome& outcome = record.upsert(key);
  const bool succeeded = end.kind == TaskEnd::Kind::succeeded;
  outcome.kind = succeeded                            ? OutcomeKind::succeeded
                 : end.kind == TaskEnd::Kind::refused ? OutcomeKind::refused
                                                      : OutcomeKind::failed;
  outcome.line = succeeded ? std::move(success_line) : end.line;
  outcome.line_is_error = !succeeded;
  // Only failures in a row count towards the back-off.
  if (end.kind != TaskEnd::Kind::failed) {
    outcome.failures = 0;
  } else if (outcome.failures < 1000) {
    ++outcome.failures;
  }
  outcome.at = now;
  outcome.shown = shown || outcome.line.empty();
  outcome.interrupted = 0;
}

RecordStore::RecordStore(StateFolder folder, const UpdateSettings& settings, std::string executable,
                         std::string feed_url)
    : folder_(std::move(folder)),
      escape_(settings.escape),
      executable_(std::move(executable)),
      feed_url_(std::move(feed_url)),
      record_name_(record_file_name(executable_, feed_url_)),
      lock_name_(lock_file_name(executable_)) {
  record_.executable = executable_;
  record_.feed_url = feed_url_;
}

namespace {

[[nodiscard]] Result<StateFolder> open_folder(const UpdateSettings& settings) {
  StateEnvironment env{settings.xdg_state_home, settings.home, settings.local_app_data};
  auto path = state_folder_path(env);
  // No home to keep state in: nothing to keep, and nothing to say about it.
  if (!path) return std::unexpected(Error(""));
  return StateFolder::open(*path);
}

}  // namespace

Result<RecordStore> RecordStore::open(const UpdateSettings& settings,
                                      const std::optional<std::filesystem::path>& executable,
                                      std::string_view feed_url) {
  if (!executable) return std::unexpected(Error(""));
  auto executable_text = unicode::path_to_utf8_strict(*executable);
  if (!executable_text) return std::unexpected(Error(""));
  auto folder = open_folder(settings);
  if (!folder) return std::unexpected(std::move(folder.error()));
  RecordStore store(std::move(*folder), settings, std::move(*executable_text),
                    std::string(feed_url));
  // The record file itself must pass the folder's checks: a link, another
  // owner or another mode means no state at all.
  auto text = store.folder_.read_file(store.record_name_, RECORD_SIZE_LIMIT);
  if (!text) {
    // Too large is a malformed record (replaced), anything else a refusal.
    if (text.error().os_error() == std::errc::file_too_large) {
      return store;
    }
    return std::unexpected(std::move(text.error()));
  }
  if (*text) {
    auto parsed = parse_update_record(**text);
    if (parsed && parsed->executable == store.executable_ && parsed->feed_url == store.feed_url_) {
      store.record_ = std::move(*parsed);
    }
  }
  return store;
}

Result<RecordStore> RecordStore::open_for_agent(const UpdateSettings& settings,
                                                std::string_view record_name) {
  auto folder = open_folder(settings);
  if (!folder) {
    if (folder.error().message().empty()) {
      return std::unexpected(Error(std::string(msg::NO_STATE_FOLDER)));
    }
    return std::unexpected(std::move(folder.error()));
  }
  auto text = folder->read_file(record_name, RECORD_SIZE_LIMIT);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::unexpected(Error(fmt::format(msg::NO_RECORD, record_name)));
  auto parsed = parse_update_record(**text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (record_file_name(parsed->executable, parsed->feed_url) != record_name) {
    return std::unexpected(Error(fmt::format(msg::FOREIGN_RECORD, record_name)));
  }
  RecordStore store(std::move(*folder), settings, parsed->executable, parsed->feed_url);
  store.record_ = std::move(*parsed);
  return store;
}

void RecordStore::read() {
  auto text = folder_.read_file(record_name_, RECORD_SIZE_LIMIT);
  if (!text || !*text) return;
  auto parsed = parse_update_record(**text);
  if (parsed && parsed->executable == executable_ && parsed->feed_url == feed_url_) {
    record_ = std::move(*parsed);
  }
}

bool RecordStore::update(const std::function<bool(UpdateRecord&)>& change, LineSink& lines) {
  // Runs and agents change one record at the same time (two runs at once,
  // a run beside its agent): each change holds the record's write lock from
  // reading the file to replacing it, so that none is lost.
  auto written = [&]() -> Status {
    auto lock = folder_.lock_waiting(record_name_ + ".lock", RECORD_LOCK_PATIENCE);
    if (!lock) return std::unexpected(std::move(lock.error()));
    read();
    if (!change(record_)) return {};
    record_.executable = executable_;
    record_.feed_url = feed_url_;
    return folder_.replace_file(record_name_, serialize_update_record(record_));
  }();
  if (written) return true;
  if (!save_failure_reported_) {
    save_failure_reported_ = true;
    lines.err(fmt::format("{}: {}", msg::STATE_NOT_SAVED, written.error().message()));
  }
  log_failure(msg::STATE_NOT_SAVED, written.error());
  return false;
}

Result<std::optional<UpdateLock>> RecordStore::try_lock() const {
  return folder_.try_lock(lock_name_);
}

Result<UpdateLock> RecordStore::adopt_lock(NativeHandle handle) const {
  return folder_.adopt_lock(lock_name_, handle);
}

bool RecordStore::lock_is_held() const {
  auto lock = try_lock();
  return !lock || !lock->has_value();
}

void RecordStore::log(std::string_view line) const {
  auto file = folder_.open_log(AGENT_LOG_NAME);
  if (!file) return;
  const std::string text = escape_ ? escape_(line) : std::string(line);
  file->append_line(log_line_prefix(unix_time_now(), current_process_id()) + text);
}

void RecordStore::log_failure(std::string_view line, const Error& error) const {
  std::string text(line);
  if (text.ends_with(error.message())) {
    text.resize(text.size() - error.message().size());
    text += error.chain();
  } else {
    text += ": " + error.chain();
  }
  log(text);
}

std::string RecordStore::log_path_text() const {
  return unicode::path_to_utf8_lossy(folder_.path() / std::string(AGENT_LOG_NAME));
}

}  // namespace self_update
