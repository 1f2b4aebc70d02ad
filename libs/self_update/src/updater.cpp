#include "self_update/updater.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <utility>

#include "self_update/download.hpp"
#include "self_update/swap.hpp"
#include "self_update/version.hpp"

namespace self_update {

// The built-in verifying key (verifying_key.cpp).
std::string_view builtin_verifying_key_hex() noexcept;

namespace {

// The message of an exception that reached the edge of an update task.
std::string internal_error(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return fmt::format("internal error: {}", e.what());
  } catch (...) {
    return "internal error: unknown exception";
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
    const std::string_view prefix = phase == Phase::download
                                        ? "[OTA UPDATER] Background download failed: "
                                        : "[OTA UPDATER] Failed to apply binary swap: ";
    u.lines().err(std::string(prefix) + internal_error(exception));
  } catch (...) {
  }
}

// Whether a download's failure holds for good for its announcement: a build
// that is not signed, marked or built for this platform, or is too large,
// stays so. Anything else (the network, the server, a digest that a broken
// transfer can explain) is worth another try.
bool refused_for_good(const Error& error) {
  const std::string& m = error.message();
  return m.starts_with("[OTA SECURITY]") ||
         m == "Update payload exceeds maximum allowed limit (150 MB)" ||
         m == "Update binary download exceeded 150 MB safety threshold. Download aborted.";
}

void run_update_task(Updater& u, const UpdateMetadata& announcement, Phase& phase) {
  TaskHooks* hooks = u.hooks();
  const auto end = [&](TaskEnd::Kind kind, std::string line, const Error* error) {
    if (hooks != nullptr) hooks->finished(announcement, TaskEnd{kind, std::move(line), error});
  };
  const auto abandoned = [&] {
    if (hooks != nullptr) hooks->abandoned(announcement);
  };
  const auto download_failed = [&](const Error& error, TaskEnd::Kind kind) {
    if (u.ending()) return abandoned();  // abandoned with the program: nothing to report
    std::string line = fmt::format("[OTA UPDATER] Background download failed: {}", error.message());
    u.lines().err(line);
    end(kind, std::move(line), &error);
  };
  const auto swap_failed = [&](const Error& error) {
    if (error.kind() == ErrorKind::abandoned) return abandoned();
    std::string line =
        fmt::format("[OTA UPDATER] Failed to apply binary swap: {}", error.message());
    u.lines().err(line);
    end(TaskEnd::Kind::failed, std::move(line), &error);
  };

  u.mark_attempted(announcement.version_available);
  if (!is_newer_version(u.current_version(), announcement.version_available)) {
    download_failed(Error(fmt::format("Available version '{}' is not newer than current '{}'",
                                      announcement.version_available, u.current_version())),
                    TaskEnd::Kind::refused);
    return;
  }
  if (!download_url_allowed(announcement.download_url)) {
    download_failed(
        Error(fmt::format(
            "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: {}",
            announcement.download_url)),
        TaskEnd::Kind::refused);
    return;
  }

  const SwapContext context{u.executable_path(), u.process_id(), u.file_system(),
                            u.lines(),           u.swap_lock(),  &u.ending_flag()};
  // A build that could not be put in place is not worth downloading: the
  // swap's own failure, before any request.
  if (auto possible = check_swap_possible(context); !possible) {
    if (u.ending()) return abandoned();
    swap_failed(possible.error());
    return;
  }
  if (hooks != nullptr && hooks->begin_download(announcement) != TaskHooks::Begin::proceed) return;

  auto client = u.http_client();
  if (!client) {
    download_failed(Error("Failed to send update download request", std::move(client.error())),
                    TaskEnd::Kind::failed);
    return;
  }
  auto bytes = download_and_verify(**client, announcement, u.verifying_key_hex(), u.lines());
  if (!bytes) {
    download_failed(bytes.error(), refused_for_good(bytes.error()) ? TaskEnd::Kind::refused
                                                                   : TaskEnd::Kind::failed);
    return;
  }

  phase = Phase::swap;
  const auto swapped =
      apply_binary_swap(*bytes, announcement.sha256, announcement.version_available, context);
  if (!swapped) {
    swap_failed(swapped.error());
    return;
  }
  end(TaskEnd::Kind::succeeded, {}, nullptr);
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
  if (ending_.load()) return std::unexpected(Error("The program is ending"));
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
  updater->lines().out(fmt::format(
      "[OTA UPDATER] New version available: v{} (Current: v{}) | "
      "Mandatory: {}",
      announcement.version_available, updater->current_version(), announcement.mandatory));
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
