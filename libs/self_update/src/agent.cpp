// The background agent: the same executable started again by a run that
// ended before its update did. It finishes that one update exactly as the
// run would have (the same task, checks and swap), writes its lines to the
// log, records the outcome for the next run to show, and exits. Its life is
// bounded, and a stop signal ends it as the end of a run ends update work.

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <expected>
#include <thread>

#include "announcement/version.hpp"
#include "messages.hpp"
#include "self_update/update_session.hpp"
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

// The update lock's handle the agent was given: the invocation must be
// AGENT_ARGUMENT, a record's file name and the handle, nothing else.
std::optional<NativeHandle> invocation_handle(std::span<const std::string> arguments) {
  if (arguments.size() != 3 || arguments[0] != AGENT_ARGUMENT ||
      !is_record_file_name(arguments[1])) {
    return std::nullopt;
  }
  return parse_handle(arguments[2]);
}

// The agent's updater, which a stop signal may shut down at any time, even
// before it exists.
class StoppableUpdater {
 public:
  void stop() {
    const std::lock_guard guard(mutex_);
    stopped_ = true;
    if (updater_) updater_->shutdown();
  }
  // Keeps `updater`, shut down at once when a stop came first.
  std::shared_ptr<Updater> keep(std::shared_ptr<Updater> updater) {
    const std::lock_guard guard(mutex_);
    updater_ = std::move(updater);
    if (stopped_) updater_->shutdown();
    return updater_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Updater> updater_;
  bool stopped_ = false;
};

// The update handed over in the record, while it is still pending; otherwise
// the exit status, having logged why.
[[nodiscard]] std::expected<UpdateMetadata, int> handed_update(const RecordStore& store) {
  const UpdateRecord& record = store.record();
  if (!record.handed) {
    store.log(msg::AGENT_NOTHING_HANDED);
    return std::unexpected(0);
  }
  auto announcement = parse_update_metadata(*record.handed);
  if (!announcement) {
    store.log_failure(fmt::format(msg::AGENT_FAILED, announcement.error().message()),
                      announcement.error());
    return std::unexpected(1);
  }
  const UpdateOutcome* outcome = record.find(key_of(*announcement));
  if (outcome == nullptr || outcome->kind != OutcomeKind::started) {
    store.log(msg::AGENT_NOT_PENDING);
    return std::unexpected(0);
  }
  return std::move(*announcement);
}

// Runs the update task for `announcement` as a run would, its lines into the
// log, within the agent's lifetime.
int finish_update(RecordStore& store, const UpdateMetadata& announcement,
                  StoppableUpdater& stoppable) {
  LogLineSink log_lines(store);
  UpdaterConfig config =
      default_updater_config(std::shared_ptr<LineSink>(&log_lines, [](LineSink*) {}),
                             [](std::function<void()> task) { task(); });
  // The run's own executable path, never this image's: after another
  // instance's swap that would name a deleted file.
  const std::string& executable = store.record().executable;
  config.executable_path =
      std::filesystem::path(std::u8string(executable.begin(), executable.end()));
  config.hooks = std::make_shared<AgentHooks>(store, log_lines);
  const std::shared_ptr<Updater> updater =
      stoppable.keep(std::make_shared<Updater>(std::move(config)));
  if (!updater->mark_attempted(announcement.version_available)) return 0;
  {
    const Watchdog watchdog(updater, AGENT_LIFETIME);
    update_task(updater, announcement);
    updater->shutdown();
  }
  return 0;
}

}  // namespace

int run_update_agent(std::span<const std::string> arguments, const UpdateSettings& settings,
                     LineSink& lines) {
  const auto handle = invocation_handle(arguments);
  if (!handle) {
    lines.err(msg::AGENT_MALFORMED);
    return 2;
  }

  make_new_files_private();
  StoppableUpdater updater;
  // Before any other thread: the threads to come inherit the blocked signals.
  const StopSignals stop_signals([&] { updater.stop(); });

  auto store = RecordStore::open_for_agent(settings, arguments[1]);
  if (!store) {
    lines.err(fmt::format(msg::AGENT_FAILED, store.error().chain()));
    return 1;
  }
  const auto lock = store->adopt_lock(*handle);  // held to the agent's end
  if (!lock) {
    store->log_failure(msg::AGENT_NO_LOCK, lock.error());
    return 1;
  }
  auto announcement = handed_update(*store);
  if (!announcement) return announcement.error();
  return finish_update(*store, *announcement, updater);
}

}  // namespace self_update
