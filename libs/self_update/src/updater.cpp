#include "self_update/updater.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <utility>

#include "announcement/version.hpp"
#include "download.hpp"
#include "install/swap.hpp"
#include "messages.hpp"

namespace self_update {

// The built-in verifying key (verifying_key.cpp).
std::string_view builtin_verifying_key_hex() noexcept;

namespace {

// The message of an exception that reached the edge of an update task.
std::string internal_error(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return fmt::format(msg::INTERNAL_ERROR, e.what());
  } catch (...) {
    return std::string(msg::INTERNAL_ERROR_UNKNOWN);
  }
}

// The part of an update task that is running: a failure is reported as this
// part's.
enum class Phase { download, swap };

// Reports an exception that reached the edge of an update task with the
// failure line of its phase. Never throws: a failure to report goes unreported.
void report_internal_error(Updater& u, Phase phase, const std::exception_ptr& exception) noexcept {
  try {
    if (phase == Phase::download && u.ending()) return;  // as any failure of the download
    const std::string message = internal_error(exception);
    u.lines().err(phase == Phase::download ? fmt::format(msg::DOWNLOAD_FAILED_LINE, message)
                                           : fmt::format(msg::SWAP_FAILED_LINE, message));
  } catch (...) {
  }
}

// Whether a download's failure holds for good for its announcement: a build
// that is not signed, marked or built for this platform, or is too large,
// stays so. Anything else (the network, the server, a digest that a broken
// transfer can explain) is worth another try.
bool refused_for_good(const Error& error) {
  const std::string& m = error.message();
  return m.starts_with(msg::SECURITY_TAG) || m == msg::DECLARED_TOO_LARGE ||
         m == msg::BODY_TOO_LARGE;
}

// How one task tells its end: the failure line, and the hooks.
class TaskReport {
 public:
  TaskReport(Updater& u, const UpdateMetadata& announcement)
      : u_(u), announcement_(announcement), hooks_(u.hooks()) {}

  void succeeded() const { end(TaskEnd::Kind::succeeded, {}, nullptr); }

  // Stopped without a result because the program is ending.
  void abandoned() const {
    if (hooks_ != nullptr) hooks_->abandoned(announcement_);
  }

  void download_failed(const Error& error, TaskEnd::Kind kind) const {
    if (u_.ending()) return abandoned();  // abandoned with the program: nothing to report
    std::string line = fmt::format(msg::DOWNLOAD_FAILED_LINE, error.message());
    u_.lines().err(line);
    end(kind, std::move(line), &error);
  }

  void swap_failed(const Error& error) const {
    if (error.kind() == ErrorKind::abandoned) return abandoned();
    std::string line = fmt::format(msg::SWAP_FAILED_LINE, error.message());
    u_.lines().err(line);
    end(TaskEnd::Kind::failed, std::move(line), &error);
  }

 private:
  void end(TaskEnd::Kind kind, std::string line, const Error* error) const {
    if (hooks_ != nullptr) hooks_->finished(announcement_, TaskEnd{kind, std::move(line), error});
  }

  Updater& u_;
  const UpdateMetadata& announcement_;
  TaskHooks* hooks_;
};

// The pre-checks of the announcement itself; a failure is a refusal.
[[nodiscard]] Status check_announcement(const Updater& u, const UpdateMetadata& announcement) {
  if (!is_newer_version(u.current_version(), announcement.version_available)) {
    return std::unexpected(
        Error(fmt::format(msg::NOT_NEWER, announcement.version_available, u.current_version())));
  }
  if (!download_url_allowed(announcement.download_url)) {
    return std::unexpected(
        Error(fmt::format(msg::INSECURE_DOWNLOAD_URL, announcement.download_url)));
  }
  return {};
}

// The download with its checks, through the updater's client.
[[nodiscard]] Result<DownloadBuffer> download(Updater& u, const UpdateMetadata& announcement) {
  auto client = u.http_client();
  if (!client) {
    return std::unexpected(Error(std::string(msg::SEND_FAILED), std::move(client.error())));
  }
  return download_and_verify(**client, announcement, u.verifying_key_hex(), u.lines());
}

void run_update_task(Updater& u, const UpdateMetadata& announcement, Phase& phase) {
  const TaskReport report(u, announcement);
  u.mark_attempted(announcement.version_available);
  if (auto checked = check_announcement(u, announcement); !checked) {
    return report.download_failed(checked.error(), TaskEnd::Kind::refused);
  }

  const SwapContext context{u.executable_path(), u.process_id(), u.file_system(),
                            u.lines(),           u.swap_lock(),  &u.ending_flag()};
  // A build that could not be put in place is not worth downloading: the
  // swap's own failure, before any request.
  if (auto possible = check_swap_possible(context); !possible) {
    if (u.ending()) return report.abandoned();
    return report.swap_failed(possible.error());
  }
  if (TaskHooks* hooks = u.hooks();
      hooks != nullptr && hooks->begin_download(announcement) != TaskHooks::Begin::proceed) {
    return;
  }

  auto bytes = download(u, announcement);
  if (!bytes) {
    return report.download_failed(bytes.error(), refused_for_good(bytes.error())
                                                     ? TaskEnd::Kind::refused
                                                     : TaskEnd::Kind::failed);
  }
  phase = Phase::swap;
  const auto swapped =
      apply_binary_swap(*bytes, announcement.sha256, announcement.version_available, context);
  if (!swapped) return report.swap_failed(swapped.error());
  report.succeeded();
}

[[nodiscard]] Result<std::shared_ptr<HttpClient>> make_update_client() {
  auto client = make_http_client(HttpClientOptions{});
  if (client) return client;
  HttpClientOptions defaults;
  defaults.timeout = std::chrono::milliseconds(0);
  return make_http_client(defaults);
}

}  // namespace

UpdaterConfig default_updater_config(std::shared_ptr<LineSink> lines, TaskExecutor executor) {
  UpdaterConfig config;
  config.current_version = std::string(build_version());
  config.http_client_factory = make_update_client;
  config.executable_path = current_executable_path();
  config.process_id = current_process_id();
  config.file_system = &real_file_system();
  config.verifying_key_hex = std::string(builtin_verifying_key_hex());
  config.lines = std::move(lines);
  config.executor = std::move(executor);
  return config;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<std::shared_ptr<HttpClient>> Updater::http_client() {
  const std::lock_guard lock(client_mutex_);
  if (ending_.load()) return std::unexpected(Error(std::string(msg::PROGRAM_ENDING)));
  if (!client_) {
    auto created = config_.http_client_factory();
    if (!created) return std::unexpected(std::move(created.error()));
    client_ = std::move(*created);
  }
  return client_;
}

bool Updater::mark_attempted(std::string_view version) {
  const std::lock_guard lock(attempted_mutex_);
  return attempted_versions_.emplace(version).second;
}

bool Updater::was_attempted(std::string_view version) const {
  const std::lock_guard lock(attempted_mutex_);
  return attempted_versions_.find(version) != attempted_versions_.end();
}

void Updater::shutdown() {
  ending_.store(true);
  {
    const std::lock_guard lock(client_mutex_);
    if (client_) client_->cancel();
  }
  // A swap that has begun holds the lock to its end; later ones see ending_.
  const std::lock_guard wait_for_swap(swap_lock_);
}

void on_update_announced(const std::shared_ptr<Updater>& updater,
                         const UpdateMetadata& announcement) {
  if (!is_newer_version(updater->current_version(), announcement.version_available)) return;
  if (!updater->mark_attempted(announcement.version_available)) return;
  if (TaskHooks* hooks = updater->hooks()) hooks->announced(announcement);
  updater->lines().out(fmt::format(msg::NEW_VERSION_LINE, announcement.version_available,
                                   updater->current_version(), announcement.mandatory));
  updater->spawn([updater, announcement]() mutable {
    // update_task catches what its steps throw; this also covers passing the
    // arguments to it.
    try {
      update_task(updater, std::move(announcement));
    } catch (...) {
      report_internal_error(*updater, Phase::download, std::current_exception());
    }
  });
}

void update_task(std::shared_ptr<Updater> updater, UpdateMetadata announcement) {
  // The thread pool ends the program for an exception that leaves a task:
  // none may leave this one.
  Phase phase = Phase::download;
  try {
    run_update_task(*updater, announcement, phase);
  } catch (...) {
    report_internal_error(*updater, phase, std::current_exception());
  }
}

}  // namespace self_update
