// The background agent: the same executable started again by a run that
// ended before its update did. It finishes that one update exactly as the
// run would have (the same task, checks and swap), writes its lines to the
// log, records the outcome for the next run to show, and exits. Its life is
// bounded, and a stop signal ends it as the end of a run ends update work.

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <thread>

#include "self_update/update_session.hpp"
#include "self_update/version.hpp"
#include "state/agent_process.hpp"
#include "state/record_store.hpp"
#include "unicode/to_utf8.hpp"

namespace self_update {
namespace {

// The agent's whole life: the download's own bound (120 s) and the swap fit
// well within it; past it the update work is ended as at the end of a run.
constexpr std::chrono::seconds AGENT_LIFETIME{150};

// The agent's lines: into the log, each with the time and the process id,
// network text escaped. Remembers the last progress line, which is the
// swap's success line when the update ends well.
class LogLineSink final : public LineSink {
 public:
  explicit LogLineSink(const RecordStore& store) : store_(store) {}
  void out(std::string_view line) override {
    {
      const std::lock_guard guard(mutex_);
      last_out_ = line;
    }
    store_.log(line);
  }
  void err(std::string_view line) override { store_.log(line); }
  std::string last_out() const {
    const std::lock_guard guard(mutex_);
    return last_out_;
  }

 private:
  const RecordStore& store_;
  mutable std::mutex mutex_;
  std::string last_out_;
};

// Records the outcome for the next run to show; the lock stays held to the
// agent's end.
class AgentHooks final : public TaskHooks {
 public:
  AgentHooks(RecordStore& store, LogLineSink& lines) : store_(store), lines_(lines) {}
  void announced(const UpdateMetadata& /*announcement*/) override {}
  Begin begin_download(const UpdateMetadata& /*announcement*/) override { return Begin::proceed; }
  void finished(const UpdateMetadata& announcement, const TaskEnd& end) override {
    if (end.error != nullptr && end.error->chain() != end.error->message()) {
      store_.log_failure(end.line, *end.error);
    }
    const std::int64_t now = unix_time_now();
    const std::string success = end.kind == TaskEnd::Kind::succeeded ? lines_.last_out() : "";
    store_.update(
        [&](UpdateRecord& record) {
          apply_outcome(record, key_of(announcement), end, success, /*shown=*/false, now);
          return true;
        },
        lines_);
  }
  // Ended with the agent (a stop signal, its time up): the outcome stays
  // "started", which the next run counts as an interrupted agent.
  void abandoned(const UpdateMetadata& /*announcement*/) override {}

 private:
  RecordStore& store_;
  LogLineSink& lines_;
};

// Calls updater->shutdown() once its time is up, unless released first.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<Updater> updater, std::chrono::seconds lifetime)
      : thread_([this, updater = std::move(updater), lifetime] {
          std::unique_lock guard(mutex_);
          if (!released_.wait_for(guard, lifetime, [this] { return done_; })) {
            guard.unlock();
            updater->shutdown();
          }
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard guard(mutex_);
      done_ = true;
    }
    released_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread thread_;
};

std::optional<NativeHandle> parse_handle(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return static_cast<NativeHandle>(value);
}

}  // namespace

int run_update_agent(std::span<const std::string> arguments, const UpdateSettings& settings,
                     LineSink& lines) {
  constexpr std::string_view MALFORMED = "brenquil-pipeline: malformed update agent invocation";
  if (arguments.size() != 3 || arguments[0] != AGENT_ARGUMENT ||
      !is_record_file_name(arguments[1])) {
    lines.err(MALFORMED);
    return 2;
  }
  const auto handle = parse_handle(arguments[2]);
  if (!handle) {
    lines.err(MALFORMED);
    return 2;
  }

  make_new_files_private();
  std::shared_ptr<Updater> updater;
  std::mutex updater_mutex;
  bool stopped = false;
  // Before any other thread: the threads to come inherit the blocked signals.
  const StopSignals stop_signals([&] {
    const std::lock_guard guard(updater_mutex);
    stopped = true;
    if (updater) updater->shutdown();
  });

  auto store = RecordStore::open_for_agent(settings, arguments[1]);
  if (!store) {
    lines.err(fmt::format("[OTA UPDATER] Background update agent: {}", store.error().chain()));
    return 1;
  }
  const UpdateRecord& record = store->record();
  auto lock = store->adopt_lock(*handle);
  if (!lock) {
    store->log_failure("[OTA UPDATER] Background update agent: no update lock", lock.error());
    return 1;
  }
  if (!record.handed) {
    store->log("[OTA UPDATER] Background update agent: nothing handed over");
    return 0;
  }
  auto announcement = parse_update_metadata(*record.handed);
  if (!announcement) {
    store->log_failure("[OTA UPDATER] Background update agent: " + announcement.error().message(),
                       announcement.error());
    return 1;
  }
  const UpdateOutcome* outcome = record.find(key_of(*announcement));
  if (outcome == nullptr || outcome->kind != OutcomeKind::started) {
    store->log("[OTA UPDATER] Background update agent: the handed update is no longer pending");
    return 0;
  }

  LogLineSink log_lines(*store);
  UpdaterConfig config =
      default_updater_config(std::shared_ptr<LineSink>(&log_lines, [](LineSink*) {}),
                             [](std::function<void()> task) { task(); });
  // The run's own executable path, never this image's: after another
  // instance's swap that would name a deleted file.
  config.executable_path =
      std::filesystem::path(std::u8string(record.executable.begin(), record.executable.end()));
  config.hooks = std::make_shared<AgentHooks>(*store, log_lines);
  {
    const std::lock_guard guard(updater_mutex);
    updater = std::make_shared<Updater>(std::move(config));
    if (stopped) updater->shutdown();
  }
  if (!updater->mark_attempted(announcement->version_available)) return 0;
  {
    const Watchdog watchdog(updater, AGENT_LIFETIME);
    update_task(updater, *announcement);
    updater->shutdown();
  }
  return 0;
}

}  // namespace self_update
